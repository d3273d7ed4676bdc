// The Diagnostics page in Debian's Chromium against the scripted desktop back end: the four
// categories with their devices and problem codes, the three read-only checks with their default
// routes, endpoints and displays, the exports, a failed check, and the web preview. Walked in two
// languages; a missing text key or a console error fails it. Photographs go to build/screenshots/.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { BUILT_COMMANDS, emptyStatus, installFakeHost, inventory } from './fake-host.mjs';
import { browserForFile, screenshot } from './harness.mjs';

const SHOTS = fileURLToPath(new URL('../../../build/screenshots/', import.meta.url));
const NO_SETTINGS = { ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] };
const COMMANDS = [...new Set([...BUILT_COMMANDS, 'export_offline_inventory'])];

const device = (id, name, deviceClass, problemCode = 0, present = true, driverVersion = '1.2.3.4') => ({
  id, name, class: deviceClass, manufacturer: 'Contoso', hardwareIds: [`PCI\\VEN_${id}`], driverVersion, driverDate: null,
  provider: 'Contoso', inf: 'oem1.inf', signed: true, present, problemCode,
});
const PC = [
  device('wifi', 'Contoso Wi-Fi 7', 'Net'),
  device('lan', 'Contoso 2.5GbE', 'Net', 10),
  device('codec', 'Contoso HD Audio', 'MEDIA', 0, true, null),
  device('gpu', 'Contoso Graphics', 'Display'),
  device('dock', 'Contoso Dock', 'USB', 45, false),
  device('camera', 'Contoso Camera', 'Camera', 22),
];

const finding = (code, severity, title, detail) => ({ code, severity, title, detail });
const NETWORK = {
  checkedAt: 1_781_000_000,
  summary: 'Read-only adapter and routing configuration from Windows. Internet access and DNS resolution were not tested.',
  routing: {
    status: 'observed', ipv4DefaultRouteCount: 0, ipv6DefaultRouteCount: 0, matchedUpAdapterCount: 1,
    detail: 'Counts cover distinct non-loopback default routes with a nonzero reported lifetime. Matched adapters were reported Up in both surrounding snapshots. A route is configuration evidence, not a connectivity test or driver diagnosis; VPN-specific and local-only routes can work without a default route.',
  },
  adapters: [
    {
      name: 'Wi-Fi', kind: 'wifi', linkState: 'up', ipv4AddressCount: 1, ipv6AddressCount: 2, gatewayCount: 1, dnsServerCount: 1,
      findings: [finding('configured', 'info', 'Address, gateway and DNS configuration reported',
        'These are local Windows settings, not proof that the gateway, DNS server or Internet is reachable. Driver compatibility and Internet access have not been tested.')],
    },
    {
      name: 'Unnamed adapter', kind: 'ethernet', linkState: 'down', ipv4AddressCount: 0, ipv6AddressCount: 0, gatewayCount: 0,
      dnsServerCount: 0,
      findings: [finding('linkDown', 'attention', 'Link is not reported as up',
        'An unplugged cable, disconnected Wi-Fi, disabled interface or virtual adapter can explain this state. Reconnect if this is the interface you intend to use; a newer driver is not automatically required.')],
    },
  ],
};
const NETWORK_UNVERIFIED = {
  ...NETWORK, routing: { status: 'unavailable', ipv4DefaultRouteCount: null, ipv6DefaultRouteCount: null, matchedUpAdapterCount: null, detail: '' },
};
const AUDIO_LIMITS = [
  'No audio was played or recorded. Sound quality, microphone access, application routing, per-session mute and physical hardware were not tested.',
  'This is a session-local snapshot. Devices and settings can change while it is collected; missing values mean unavailable, not disabled or zero.',
];
const AUDIO = {
  checkedAt: 1_781_000_000,
  summary: 'Read-only Windows audio endpoints, default roles and endpoint volume controls.',
  findings: [finding('noDefaultPlayback', 'attention', 'A default playback role has no endpoint',
    'Windows returned no device for at least one playback role. Connecting or enabling the intended output may help; this does not establish that an audio driver needs replacement.')],
  defaults: [
    { flow: 'render', role: 'console', status: 'available', endpointIndex: 0 },
    { flow: 'render', role: 'communications', status: 'noDevice', endpointIndex: null },
    { flow: 'capture', role: 'multimedia', status: 'available', endpointIndex: 9 },
  ],
  endpoints: [
    {
      name: 'Speakers (Contoso HD Audio)', flow: 'render', state: 'active', defaultRoles: ['console', 'multimedia'], muted: false,
      volumePercent: 99.96, limitations: [AUDIO_LIMITS[1]],
      findings: [finding('active', 'info', 'Endpoint is active',
        'Windows reports this endpoint available. No sound or recording was tested; active does not prove that speakers, microphones or application audio work.')],
    },
    {
      name: 'Dock headphones', flow: 'render', state: 'unplugged', defaultRoles: [], muted: null, volumePercent: null, limitations: [],
      findings: [finding('unplugged', 'info', 'Endpoint is unplugged',
        'Windows reports no connection for this endpoint. A cable, switched-off monitor or disconnected headset may explain it; this is not proof of a faulty driver.')],
    },
  ],
  limitations: AUDIO_LIMITS,
};
const DISPLAY = {
  checkedAt: 1_781_000_000,
  summary: 'Read-only active display paths, desktop resolution, configured refresh and Windows color state.',
  findings: [],
  displays: [
    {
      name: 'Velmora 32U', targetAvailable: true, width: 3840, height: 2160, refreshHz: 143.998, hdrSupported: true, hdrEnabled: true,
      hdrActive: false, advancedColorEnabled: null, colorEvidence: 'hdr', limitations: [],
      findings: [finding('hdrNotActive', 'info', 'HDR is enabled by the user but not currently active',
        'Windows reports the HDR preference enabled and a different active color mode. System policy or the current display configuration may be involved; this does not identify a driver failure.')],
    },
    {
      name: 'Projector', targetAvailable: false, width: 1920, height: null, refreshHz: 0, hdrSupported: null, hdrEnabled: null,
      hdrActive: null, advancedColorEnabled: true, colorEvidence: 'advancedColor', findings: [],
      limitations: ['A valid desktop source mode was not available for this path. Resolution is unknown.'],
    },
  ],
  limitations: ['Only active paths visible to this Windows session are listed. Remote, virtual or non-WDDM sessions may not expose this information.'],
};
const ANSWERS = {
  network_diagnostics: NETWORK, audio_diagnostics: AUDIO, display_diagnostics: DISPLAY,
  export_diagnostics: 'C:\\Users\\Ada\\Documents\\quillet-diagnostics.json',
  export_offline_inventory: 'C:\\Users\\Ada\\Documents\\quillet-device-request.json',
};

const browser = browserForFile();

async function openPage({ language = 'en', host = true, commands = COMMANDS } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 900 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  await page.addInitScript((code) => localStorage.setItem('harnel-language', code), language);
  if (host) {
    const status = { ...emptyStatus(), inventory: inventory(PC) };
    await page.addInitScript(installFakeHost, { status, settings: NO_SETTINGS, answers: ANSWERS, commands });
  }
  await page.goto(`${browser.origin}/`);
  await page.locator('nav[aria-label]').waitFor();
  if (host) await page.waitForFunction(() => window.backEnd.sent('get_settings').length > 0);
  return { page, errors };
}

const visit = (page, id) => page.click(`button[data-nav="${id}"]`);
const category = (page, id) => page.click(`button[data-category="${id}"]`);
const panel = (page) => page.locator('[data-diagnostic]');
const sent = (page, command) => page.evaluate((name) => window.backEnd.sent(name), command);
const hold = (page, command) => page.evaluate((name) => window.backEnd.hold(name), command);
const release = (page, command) => page.evaluate((name) => window.backEnd.release(name), command);
const answerWith = (page, command, value) => page.evaluate(([name, v]) => { window.backEnd.answers[name] = v; }, [command, value]);
const shoot = (page, name) => screenshot(page, { path: `${SHOTS}${name}.png`, fullPage: true });

test('the Diagnostics page in English', async (t) => {
  const { page, errors } = await openPage();
  await visit(page, 'diagnostics');

  await t.test('the network category: placeholder, default routes, adapters and a rerun that keeps the result', async () => {
    await panel(page).getByRole('heading', { name: 'Check the connection path' }).waitFor();
    await panel(page).getByText('Read-only checks. No adapter resets, network changes or traffic tests are performed.').waitFor();
    await panel(page).locator('[data-device="wifi"]', { hasText: 'No device error' }).waitFor();
    await panel(page).locator('[data-device="lan"]', { hasText: 'Code 10' }).waitFor();

    await page.getByRole('button', { name: 'Run network checks' }).click();
    const routes = panel(page).locator('.diagnostic-routes');
    await routes.getByText('Local configuration').waitFor();
    await routes.getByText('No default route was observed. A local network or a VPN with more specific routes may still work.').waitFor();
    assert.equal(await routes.getByText('none matched an active adapter', { exact: false }).count(), 0);
    await panel(page).locator('[data-adapter="Wi-Fi"]', { hasText: '1 IPv4 / 2 IPv6 · 1 gateway · 1 DNS server' }).waitFor();
    await panel(page).locator('[data-adapter="Unnamed adapter"] .diagnostic-finding.attention', { hasText: 'Link is not reported as up' })
      .waitFor();
    await panel(page).getByText('· Internet and DNS reachability not tested', { exact: false }).waitFor();
    await shoot(page, 'diagnostics-network-en');

    await answerWith(page, 'network_diagnostics', NETWORK_UNVERIFIED);
    await hold(page, 'network_diagnostics');
    await page.getByRole('button', { name: 'Run network checks' }).click();
    await page.getByRole('button', { name: 'Run network checks', disabled: true }).waitFor();
    await routes.getByText('Local configuration').waitFor();
    await release(page, 'network_diagnostics');
    await routes.getByText('Not verified').waitFor();
    await routes.getByText('Route counts are unknown. Adapter observations below remain separate.').waitFor();
    await routes.getByText('Routing information was not returned. Run the network check again for a new observation.').waitFor();
  });

  await t.test('the audio category: defaults, the inactive endpoints behind their checkbox, and a rerun that clears first', async () => {
    await category(page, 'audio');
    await panel(page).getByText('Run the check to read current Windows configuration.', { exact: false }).waitFor();
    await panel(page).locator('[data-device="codec"]', { hasText: 'Contoso · Version not reported' }).waitFor();
    await page.getByRole('button', { name: 'Run audio checks' }).click();
    const result = panel(page).locator('[data-result="audio"]');
    await result.getByText('Playback · System: Speakers (Contoso HD Audio)').waitFor();
    await result.getByText('Playback · Calls: No default device').waitFor();
    await result.getByText('Recording · Media: Configured endpoint not listed').waitFor();
    const speakers = result.locator('[data-endpoint="Speakers (Contoso HD Audio)"]');
    await speakers.getByText('100%').waitFor();
    await speakers.getByText('System, Media').waitFor();
    assert.equal(await result.locator('[data-endpoint="Dock headphones"]').count(), 0);
    await result.getByLabel('Show 1 inactive endpoint').check();
    await result.locator('[data-endpoint="Dock headphones"]', { hasText: 'UnpluggedEndpoint muteNot reported' }).waitFor();
    await result.locator('details.diagnostic-limitations').last().locator('summary').click();
    await shoot(page, 'diagnostics-audio-en');

    await hold(page, 'audio_diagnostics');
    await page.getByRole('button', { name: 'Run audio checks' }).click();
    await panel(page).locator('[data-result="audio"]').waitFor({ state: 'detached' });
    await release(page, 'audio_diagnostics');
    await panel(page).locator('[data-result="audio"]').waitFor();
  });

  await t.test('the graphics category: resolution, refresh, colour state and the advanced-colour note', async () => {
    await category(page, 'graphics');
    await page.getByRole('button', { name: 'Run display checks' }).click();
    const shown = panel(page).locator('[data-display="Velmora 32U"]');
    await shown.getByText('3840 × 2160').waitFor();
    await shown.getByText('144 Hz').waitFor();
    await shown.locator('.device-fields', { hasText: 'HDR preferenceOn' }).waitFor();
    await shown.locator('.device-fields', { hasText: 'HDR output nowInactive' }).waitFor();
    const projector = panel(page).locator('[data-display="Projector"]');
    await projector.getByText('Display target unavailable').waitFor();
    await projector.locator('.device-fields', { hasText: 'Desktop resolutionNot reportedConfigured refreshNot reported' }).waitFor();
    await projector.getByText('Windows reported advanced color without separate HDR evidence.', { exact: false }).waitFor();
    await shoot(page, 'diagnostics-graphics-en');
  });

  await t.test('the devices category: every problem code, a disconnected device before its code', async () => {
    await category(page, 'devices');
    assert.equal(await page.getByRole('button', { name: /^Run / }).count(), 0);
    const dock = panel(page).locator('[data-device="dock"]');
    await dock.getByText('Disconnected', { exact: true }).waitFor();
    await dock.getByText('Windows reports this device as disconnected. This does not identify a driver defect.').waitFor();
    const camera = panel(page).locator('[data-device="camera"]');
    await camera.locator('.badge.tone-neutral', { hasText: 'Code 22' }).waitFor();
    await camera.getByText('This device is disabled. A driver update is not evidence that it should be enabled.').waitFor();
    await panel(page).locator('[data-device="lan"] .badge.tone-warning', { hasText: 'Code 10' }).waitFor();
    assert.equal(await panel(page).locator('[data-device="wifi"]').count(), 0);
    await shoot(page, 'diagnostics-devices-en');
  });

  await t.test('the exports say where they saved, a failed check shows in the error box, and results survive a page change', async () => {
    await page.getByRole('button', { name: 'Export app summary' }).click();
    await page.getByText('Diagnostics saved locally: C:\\Users\\Ada\\Documents\\quillet-diagnostics.json.', { exact: false }).waitFor();
    await page.getByRole('button', { name: 'Export device request' }).click();
    await page.getByText('Device request saved: C:\\Users\\Ada\\Documents\\quillet-device-request.json.', { exact: false }).waitFor();

    await category(page, 'graphics');
    await page.evaluate(() => { window.backEnd.failures.display_diagnostics = 'Display diagnostics require Windows.'; });
    await page.getByRole('button', { name: 'Run display checks' }).click();
    await page.locator('.error-box', { hasText: 'Display diagnostics require Windows.' }).waitFor();
    assert.equal(await panel(page).locator('[data-result="display"]').count(), 0);

    await visit(page, 'settings');
    await visit(page, 'diagnostics');
    await panel(page).getByRole('heading', { name: 'Check the connection path' }).waitFor();
    await panel(page).locator('[data-result="network"]').waitFor();
    await page.getByRole('button', { name: 'View recovery records' }).click();
    await page.locator('main[data-page="recovery"]').waitFor();
    assert.deepEqual(await sent(page, 'export_offline_inventory'), [{}]);
    assert.deepEqual(await page.evaluate(() => window.backEnd.unbuilt), []);
    assert.deepEqual(errors, []);
  });
  await page.close();
});

test('the Diagnostics page in Italian, and in a build without the device request', async () => {
  const { page, errors } = await openPage({ language: 'it', commands: COMMANDS.filter((name) => name !== 'export_offline_inventory') });
  await visit(page, 'diagnostics');
  await page.getByRole('button', { name: 'Esegui i controlli di rete' }).click();
  await panel(page).getByText('Non è stata osservata alcuna route predefinita', { exact: false }).waitFor();
  await panel(page).locator('[data-adapter="Unnamed adapter"]', { hasText: 'Adattatore senza nome' }).waitFor();
  await panel(page).getByText('Il collegamento non risulta attivo').waitFor();
  await shoot(page, 'diagnostics-network-it');
  await category(page, 'audio');
  await page.getByRole('button', { name: 'Esegui i controlli audio' }).click();
  await panel(page).getByText('Riproduzione · Chiamate: Nessun dispositivo predefinito').waitFor();
  await panel(page).getByText('Un ruolo di riproduzione predefinito non ha un endpoint').waitFor();
  await category(page, 'graphics');
  await page.getByRole('button', { name: 'Esegui i controlli dello schermo' }).click();
  await panel(page).getByText('Destinazione dello schermo non disponibile').waitFor();
  await category(page, 'devices');
  await panel(page).getByText('Questo dispositivo è disabilitato.', { exact: false }).waitFor();
  await page.locator('[data-panel="device-request"] .not-built-note').waitFor();
  await shoot(page, 'diagnostics-devices-it');
  assert.deepEqual(await page.evaluate(() => window.backEnd.unbuilt), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the Diagnostics page of the web preview shows the sample devices and runs nothing', async () => {
  const { page, errors } = await openPage({ language: 'en', host: false });
  await visit(page, 'diagnostics');
  await panel(page).getByText('Network checks require the Windows app. Sample devices below demonstrate the inspection view.').waitFor();
  await panel(page).getByText('Scan devices to begin').waitFor();
  await visit(page, 'drivers');
  await page.getByRole('button', { name: 'Explore preview' }).click();
  await page.locator('.device-chip', { hasText: 'Studio PC' }).waitFor();
  await visit(page, 'diagnostics');
  await panel(page).locator('[data-device="wifi"]').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Run network checks' }).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Export app summary' }).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Export device request' }).isDisabled(), true);
  await category(page, 'graphics');
  await panel(page).getByText('These checks require the Windows app. Interface previews do not read your devices.').waitFor();
  await category(page, 'devices');
  await panel(page).locator('[data-device="dock-audio"]', { hasText: 'Disconnected' }).waitFor();
  await page.getByText('Sample inventory.', { exact: false }).waitFor();
  await shoot(page, 'diagnostics-preview-en');
  assert.deepEqual(errors, []);
  await page.close();
});
