// The unified driver results of the Scan screen and the unified download dialog in Debian's
// Chromium against a scripted desktop back end: a scan that brings standard offers, a catalog
// candidate and a device Windows reports a problem for; then the whole selection downloaded
// group by group, in English and in Italian. Screenshots go to build/screenshots/.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { BUILT_COMMANDS, emptyStatus, freshFor, installFakeHost, inventory, offer, SCANNED_AT } from './fake-host.mjs';
import { browserForFile, newWatchedPage, screenshot } from './harness.mjs';

const SHOTS = fileURLToPath(new URL('../../../build/screenshots/', import.meta.url));
const COMMANDS = [
  ...BUILT_COMMANDS, 'catalog_resolution_state', 'prepare_install', 'execute_plan', 'prepare_vendor_download',
  'execute_vendor_download',
];
const NO_SETTINGS = { ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] };
const CATALOG_UPDATE = '0f6a1c2e-3b4d-4e5f-8a9b-0c1d2e3f4a5b';

const device = (id, name, extra = {}) => ({
  id, name, class: 'System', manufacturer: 'Contoso', hardwareIds: [`PCI\\${id}`], driverVersion: '1.0.0.1', driverDate: null,
  provider: 'Contoso', inf: 'oem1.inf', signed: true, present: true, problemCode: 0, ...extra,
});
const DEVICES = [
  device('WIFI', 'Intel Wi-Fi 6 AX211', { class: 'Net' }),
  device('LAN', 'Intel Ethernet I219-V', { class: 'Net', problemCode: 43 }),
  device('GPU', 'NVIDIA GeForce RTX 4070', { class: 'Display' }),
  device('AUDIO', 'Realtek High Definition Audio', { class: 'MEDIA', driverVersion: '6.0.9800.1' }),
  device('BOARD', 'Risorse scheda madre', { manufacturer: 'Microsoft', provider: 'Microsoft' }),
];
const OFFERS = [
  offer('wu-wifi', ['WIFI']),
  offer('wu-lan', ['LAN']),
  offer('nv-gpu', ['GPU'], { source: 'nvidia-official', provider: 'NVIDIA', version: '32.0.15.8000' }),
];
const CATALOG = {
  inventoryScannedAt: SCANNED_AT, deviceCount: 5, routedDeviceCount: 1, queryCount: 1, completedQueryCount: 1, failedQueryCount: 0,
  running: false, cancelled: false,
  queries: [{
    id: 'q-audio', hardwareId: 'PCI\\AUDIO', deviceIndices: [3], status: 'checked', hasMore: false, error: null,
    rows: [{ updateId: CATALOG_UPDATE, title: 'Realtek Audio 6.0.9900.1', products: 'Windows 11', classification: 'Drivers',
      version: '6.0.9900.1', bytes: 5_242_880, lastUpdated: '2026-05-14' }],
  }],
  routes: [0, 1, 2, 3, 4].map((index) => ({
    inventoryIndex: index, status: index === 3 ? 'catalogSearch' : 'osManaged', queryIds: index === 3 ? ['q-audio'] : [],
    deferredHardwareIdCount: 0,
  })),
};
const RESOLUTION = {
  inventoryScannedAt: SCANNED_AT, total: 1, completed: 1, pending: 0, failed: 0, reviewable: 1, running: false, cancelled: false,
  candidates: [{
    updateId: CATALOG_UPDATE, queryId: 'q-audio', status: 'reviewable', title: 'Realtek Audio 6.0.9900.1', message: '',
    packageSha256: null,
    devices: [{
      deviceId: 'AUDIO', name: 'Realtek High Definition Audio', exactHardwareIds: ['PCI\\AUDIO'], compatibleModelIds: [],
      classMatches: true, classReviewRequired: false, installedVersion: '6.0.9800.1', candidateVersion: '6.0.9900.1',
      installedProvider: 'Realtek', candidateProvider: 'Realtek', providerMatches: true, status: 'newer',
    }],
  }],
};
const later = () => Math.floor(Date.now() / 1000) + 600;
const planUpdate = (id, name, source, eulaText = null) => ({
  id, name, deviceNames: [name], currentVersion: '1.0.0.1', targetVersion: '2.0.0.1', source, canInstall: false, eulaText,
  sizeBytes: 10_485_760,
});
const answers = () => ({
  search_hardware_catalog_all: CATALOG,
  hardware_catalog_state: CATALOG,
  catalog_resolution_state: RESOLUTION,
  prepare_install: {
    id: 'plan-wu', createdAt: 0, expiresAt: later(), requiresAdmin: false, warnings: [], queuedJobId: null,
    updates: [planUpdate('wu-wifi', 'Intel Wi-Fi 6 AX211', 'windows-update'), planUpdate('wu-lan', 'Intel Ethernet I219-V', 'windows-update')],
  },
  execute_plan: {
    outcome: 'success', message: 'The selected drivers were downloaded.', rebootRequired: false,
    updates: [{ id: 'wu-wifi', title: 'Intel Wi-Fi 6 AX211', result: 'downloaded' }, { id: 'wu-lan', title: 'Intel Ethernet I219-V', result: 'downloaded' }],
  },
  prepare_vendor_download: {
    id: 'plan-nv', createdAt: 0, expiresAt: later(), requiresAdmin: false, warnings: [], queuedJobId: null,
    updates: [planUpdate('nv-gpu', 'NVIDIA GeForce RTX 4070', 'nvidia-official', 'NVIDIA licence terms.')],
  },
  execute_vendor_download: {
    outcome: 'success', message: null, rebootRequired: false,
    updates: [{ id: 'nv-gpu', title: 'NVIDIA GeForce RTX 4070', result: 'downloaded' }],
  },
  prepare_catalog_packages: {
    id: 'review-catalog', expiresAt: later(), totalBytes: 5_242_880, skipped: [],
    packages: [{ updateId: CATALOG_UPDATE, title: 'Realtek Audio 6.0.9900.1', version: '6.0.9900.1', bytes: 5_242_880,
      deviceNames: ['Realtek High Definition Audio'], sha256: 'a'.repeat(64) }],
  },
  execute_catalog_packages: {
    cancelled: false,
    packages: [{ updateId: CATALOG_UPDATE, title: 'Realtek Audio 6.0.9900.1', status: 'metadataVerified', message: '' }],
  },
});

const browser = browserForFile();

// Opens the Scan page in `language`, scans, and waits for `ready`; `changes` replaces answers.
async function openScanned(language, { changes = {}, commands = COMMANDS, ready = 'li[data-key^="catalog:"]' } = {}) {
  const { page, errors } = await newWatchedPage(browser, language);
  const status = {
    ...emptyStatus(), inventory: inventory(DEVICES), updateFreshness: freshFor(3600),
    search: { updates: OFFERS, sources: [] },
  };
  await page.addInitScript(installFakeHost, { status, settings: NO_SETTINGS, answers: { ...answers(), ...changes }, commands });
  await page.goto(`${browser.origin}/`);
  await page.locator('section.unified-results').waitFor();
  // A scan brings the catalog search and the compatibility review's answer.
  await page.locator('.results-head button.primary').click();
  await page.locator(ready).first().waitFor({ state: 'attached' });
  return { page, errors };
}

const sent = (page, command) => page.evaluate((name) => window.backEnd.sent(name), command);
const shot = (page, name) => screenshot(page, { path: `${SHOTS}${name}.png` });

test('the unified results download a whole selection group by group', async () => {
  const { page, errors } = await openScanned('en');
  const list = page.locator('section.unified-results');
  await list.getByText('Supported: 4 of 4 devices', { exact: false }).waitFor();
  await list.getByText('Motherboard resources').waitFor();
  await list.getByText('Possible repair: this driver may get the device working again.', { exact: false }).waitFor();
  await shot(page, 'unified-results-en');

  await list.getByRole('button', { name: 'Download all' }).click();
  const dialog = page.locator('dialog.unified-download-dialog');
  await dialog.getByText('Batch 1 of 3').waitFor();
  await dialog.getByText('0 of 3 groups processed').waitFor();
  assert.deepEqual(await sent(page, 'prepare_install'), [{ ids: ['wu-wifi', 'wu-lan'] }]);
  await shot(page, 'unified-download-review-en');

  // The first group runs on the user's press; the next stops at its licence.
  await page.evaluate(() => window.backEnd.hold('execute_plan'));
  await dialog.getByRole('button', { name: 'Download selection' }).click();
  await dialog.getByText('Downloading and checking files…').waitFor();
  await shot(page, 'unified-download-progress-en');
  await page.evaluate(() => window.backEnd.release('execute_plan'));
  await dialog.getByText('Confirmation needed to continue your selection.').waitFor();
  assert.deepEqual(await sent(page, 'execute_plan'), [{ planId: 'plan-wu', action: 'download', acceptEula: false }]);
  assert.equal(await dialog.getByRole('button', { name: 'Download selection' }).isDisabled(), true);
  await dialog.getByLabel('I have read and accept the license terms shown above.').check();
  await dialog.getByRole('button', { name: 'Download selection' }).click();

  // The catalog group always waits for its approval.
  await dialog.getByText('Batch 3 of 3').waitFor();
  assert.deepEqual(await sent(page, 'execute_vendor_download'), [{ planId: 'plan-nv', acceptEula: true }]);
  assert.deepEqual(await sent(page, 'prepare_catalog_packages'),
    [{ selections: [{ queryId: 'q-audio', updateId: '0f6a1c2e-3b4d-4e5f-8a9b-0c1d2e3f4a5b' }] }]);
  await dialog.getByLabel('Download the reviewed catalog files for verification.', { exact: false }).check();
  await dialog.getByRole('button', { name: 'Download selection' }).click();
  await dialog.getByText('3 of 3 groups processed').waitFor();
  await dialog.getByText('Download results').waitFor();
  await shot(page, 'unified-download-result-en');
  await dialog.getByRole('button', { name: 'Close' }).last().click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('in Italian the results and a custom selection read in Italian', async () => {
  const { page, errors } = await openScanned('it');
  const list = page.locator('section.unified-results');
  await list.getByText('Risorse scheda madre').waitFor();
  await list.getByRole('button', { name: 'Personalizzata' }).click();
  await list.getByRole('checkbox', { name: 'nv-gpu driver update' }).check();
  await list.getByText('1 di 4 selezionati').waitFor();
  await list.getByRole('button', { name: 'Richiede attenzione (1)' }).click();
  await list.getByText('Pacchetti selezionati nascosti dai filtri: 1.', { exact: false }).waitFor();
  await shot(page, 'unified-results-custom-it');
  await list.getByRole('button', { name: 'Controlla selezionati (1)' }).click();
  const dialog = page.locator('dialog.unified-download-dialog');
  await dialog.getByText('Controlla i tuoi download').waitFor();
  await dialog.getByText('Gruppo 1 di 1').waitFor();
  assert.deepEqual(await sent(page, 'prepare_vendor_download'), [{ id: 'nv-gpu' }]);
  await dialog.getByText('Condizioni di licenza per', { exact: false }).waitFor();
  await shot(page, 'unified-download-review-it');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a compatibility review continued after the scan adds its package to the results', async () => {
  const pending = { ...RESOLUTION, completed: 0, pending: 1, reviewable: 0, candidates: [{ ...RESOLUTION.candidates[0], status: 'pending' }] };
  const { page, errors } = await openScanned('en', {
    changes: { catalog_resolution_state: pending, resolve_catalog_candidates: RESOLUTION },
    commands: [...COMMANDS, 'resolve_catalog_candidates'], ready: '[data-panel="compatibility-review"]',
  });
  const list = page.locator('section.unified-results');
  await list.locator('li[data-key="device:audio"]', { hasText: 'Check incomplete' }).waitFor();
  assert.equal(await list.locator('li[data-key^="catalog:"]').count(), 0);
  await page.locator('details.scan-details > summary').click();
  const panel = page.locator('[data-panel="compatibility-review"]');
  await panel.locator('.resolution-evidence > summary').click();
  await panel.getByRole('button', { name: 'Find reviewable packages' }).click();
  await list.locator(`li[data-key="catalog:${CATALOG_UPDATE}"]`).waitFor();
  assert.deepEqual(await sent(page, 'resolve_catalog_candidates'), [{ confirmed: true }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the web preview lists its sample results without offering a download', async () => {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  await page.addInitScript(() => localStorage.setItem('harnel-language', 'en'));
  await page.goto(`${browser.origin}/`);
  await page.click('button[data-nav="drivers"]');
  await page.getByRole('button', { name: 'Explore preview' }).click();
  const list = page.locator('section.unified-results');
  await list.getByText('Manufacturer driver alternative — compatibility review required', { exact: false }).waitFor();
  await list.getByText('Separate firmware check required').waitFor();
  assert.equal(await list.getByRole('button', { name: 'Download all' }).isDisabled(), true);
  await screenshot(page, { path: `${SHOTS}unified-results-preview-en.png`, fullPage: true });
  assert.deepEqual(errors, []);
  await page.close();
});
