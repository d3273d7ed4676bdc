// The Recovery, Activity and Settings pages, the restart notice and the sidebar's support and
// sibling controls in Debian's Chromium against the scripted desktop back end. Each page is walked
// in two languages; a missing text key fails the page. Photographs go to build/screenshots/.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { BUILT_COMMANDS, devices, emptyStatus, installFakeHost, inventory } from './fake-host.mjs';
import { browserForFile, screenshot } from './harness.mjs';

const SHOTS = fileURLToPath(new URL('../../../build/screenshots/', import.meta.url));
const NO_SETTINGS = { ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] };
const RECOVERY_COMMANDS = ['get_recovery', 'inspect_recovery', 'recovery_targets', 'prepare_restoration',
  'execute_restoration', 'restoration_results', 'reconcile_restoration', 'open_support', 'export_offline_inventory',
  'prepare_offline_kit', 'export_offline_kit', 'inspect_offline_kit', 'stage_offline_kit'];
const COMMANDS = [...BUILT_COMMANDS, ...RECOVERY_COMMANDS];
const PC = devices(4);
const now = () => Math.floor(Date.now() / 1000);

const browser = browserForFile();

async function openPage({ status = emptyStatus(), settings = NO_SETTINGS, answers = {}, language = 'en', commands = COMMANDS } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  await page.addInitScript((code) => localStorage.setItem('harnel-language', code), language);
  await page.addInitScript(installFakeHost, { status, settings, answers, commands });
  await page.goto(`${browser.origin}/`);
  await page.locator('nav[aria-label]').waitFor();
  await page.waitForFunction(() => window.backEnd.sent('get_settings').length > 0);
  return { page, errors };
}

const visit = (page, id) => page.click(`button[data-nav="${id}"]`);
const sent = (page, command) => page.evaluate((name) => window.backEnd.sent(name), command);
const fail = (page, command, text) => page.evaluate(([name, v]) => { window.backEnd.failures[name] = v; }, [command, text]);
const shoot = (page, name) => screenshot(page, { path: `${SHOTS}${name}.png`, fullPage: true });

const HISTORY = [
  { id: 'h3', time: 1_781_000_300, kind: 'download', title: 'Intel Ethernet driver', detail: 'Downloaded and verified.', outcome: 'success' },
  { id: 'h2', time: 1_781_000_200, kind: 'search', title: 'Update search', detail: 'Two sources answered.', outcome: 'partial' },
  { id: 'h1', time: 1_781_000_100, kind: 'restore-point', title: 'Windows restore point', detail: 'Windows skipped it.', outcome: 'blocked' },
];

const RECORD = {
  id: '6f1c2d3e-4b5a-4c6d-8e7f-901a2b3c4d5e', createdAt: 1_781_000_000, status: 'Backup prepared', deviceNames: [PC[1].name],
  backupCount: 1, rebootRequired: true, message: 'One driver package was exported before installation.', canRestore: true,
};

const FULL_ANSWERS = () => ({
  get_history: HISTORY,
  get_recovery: [RECORD],
  inspect_recovery: [{
    deviceId: PC[1].id, currentVersion: '2.0.0.0', previousVersion: null, candidateCount: 1,
    blockers: ['targetPackageNotStaged', 'somethingNew'], packageAssessment: null, packageAssessmentError: null,
    message: 'The previous package was recorded.',
  }],
  get_schedule: {
    preferences: { enabled: true, intervalDays: 3, idleMinutes: 10, allowOnBattery: false, allowMetered: false, pauseFullscreen: true,
      runWhenClosed: false },
    nextDue: 1_781_100_000, retryAfter: 1_781_090_000, status: 'deferred', message: 'Waiting for the PC to be idle.',
    lastScan: { checkedAt: 1_781_000_000, offers: 2, sourcesChecked: 5, sourceCount: 6 }, running: false,
  },
  get_catalog_status: {
    status: 'ready', message: 'The signed catalog is valid.', packageCount: 1200, expiresAt: 1_790_000_000, sequence: 42,
    keyConfigured: false, canRefresh: false, feed: { status: 'unconfigured', message: 'No online catalog is configured.' },
    lastFeedCheck: null,
  },
  get_companion_status: { status: 'not-installed', message: 'PC Morrowby is not installed.' },
});

test('every page of this build opens in two languages without a missing text', async (t) => {
  for (const language of ['en', 'de']) {
    await t.test(language, async () => {
      const status = { ...emptyStatus(), inventory: inventory(PC),
        restartStatus: { state: 'required', message: '', operationIds: ['a'], installerBusy: false } };
      const settings = { ...NO_SETTINGS, ignoredDevices: [PC[0].id, 'PCI\\GONE'],
        ignoredUpdates: [{ key: 'k', source: 'windows-update', title: 'Realtek Audio', version: null, deviceIds: ['a', 'b'] }] };
      const { page, errors } = await openPage({ status, settings, answers: FULL_ANSWERS(), language });
      await page.locator('[data-restart="required"]').waitFor();
      const ids = await page.evaluate(() => [...document.querySelectorAll('button[data-nav]')].map((button) => button.dataset.nav));
      for (const id of ids) {
        await visit(page, id);
        await page.locator(`main[data-page="${id}"] [data-screen]`).waitFor();
        if (id === 'recovery') await page.locator('[data-record]').waitFor();
        await shoot(page, `page-${id}-${language}`);
      }
      assert.deepEqual(await page.evaluate(() => window.backEnd.unbuilt), []);
      assert.deepEqual(errors, []);
    });
  }
});

test('Activity page', async (t) => {
  await t.test('exports, clears with a review and undoes the clear', async () => {
    const answers = {
      get_history: HISTORY,
      export_activity_report: { status: 'saved', path: 'C:\\Users\\Ada\\activity.json', entryCount: 3, exportedAt: 1_781_000_400,
        bytes: 2048, redactedFieldCount: 4 },
      clear_history: { events: [], clearedCount: 3, undoToken: 'undo-1' },
      undo_clear_history: { events: HISTORY, restoredCount: 3 },
    };
    const { page, errors } = await openPage({ answers });
    await visit(page, 'activity');
    await page.getByText('Partial coverage').waitFor();
    await page.getByText('Not created').waitFor();
    await page.getByRole('button', { name: 'Export activity' }).click();
    await page.getByText('Saved 3 activity entries · 2 KB').waitFor();
    assert.deepEqual(await sent(page, 'export_activity_report'), [{ language: 'en' }]);

    await page.getByRole('button', { name: 'Clear activity' }).click();
    await page.getByText('Clear 3 activity entries?').waitFor();
    await shoot(page, 'activity-clear-review');
    await page.getByRole('button', { name: 'Clear entries' }).click();
    await page.getByText('Cleared 3 activity entries.').waitFor();
    await page.getByText('Your activity will appear here').waitFor();
    assert.deepEqual(await sent(page, 'clear_history'), [{ expectedEntryIds: ['h3', 'h2', 'h1'] }]);

    await page.getByRole('button', { name: 'Undo clear' }).click();
    await page.getByText('Restored 3 activity entries.').waitFor();
    assert.deepEqual(await sent(page, 'undo_clear_history'), [{ undoToken: 'undo-1' }]);
    assert.deepEqual(errors, []);
  });

  await t.test('rejects an export answer outside its limits and says why', async () => {
    const answers = {
      get_history: HISTORY,
      export_activity_report: { status: 'saved', path: 'C:\\a.json', entryCount: 3, exportedAt: 1, bytes: 2_097_153, redactedFieldCount: 0 },
    };
    const { page, errors } = await openPage({ answers });
    await visit(page, 'activity');
    await page.getByRole('button', { name: 'Export activity' }).click();
    await page.getByText('Activity could not be exported: The activity export returned an invalid result.').waitFor();
    await shoot(page, 'activity-export-invalid');
    assert.deepEqual(errors, []);
  });
});

test('Settings page and sidebar', async (t) => {
  await t.test('saves a changed schedule, reads exclusions and opens the sibling web page from the card', async () => {
    const { page, errors } = await openPage({
      status: { ...emptyStatus(), inventory: inventory(PC) },
      settings: { ...NO_SETTINGS, ignoredDevices: [PC[0].id, 'PCI\\GONE'],
        ignoredUpdates: [{ key: 'k', source: 'windows-update', title: 'Realtek Audio', version: null, deviceIds: ['a', 'b'] }] },
      answers: { ...FULL_ANSWERS(), open_companion: { message: 'The PC Morrowby page opened in your browser.' } },
    });
    await visit(page, 'settings');
    await page.getByText('Waiting for your conditions').waitFor();
    await page.getByText('Previously excluded device').waitFor();
    await page.getByText('Exact update only · 2 devices · Windows Update').waitFor();
    const save = page.getByRole('button', { name: 'Save schedule' });
    assert.equal(await save.isDisabled(), true);
    await page.getByLabel('Allow scans on battery power').check();
    assert.equal(await save.isDisabled(), false);
    await page.getByLabel('Allow scans on battery power').uncheck();
    assert.equal(await save.isDisabled(), true);
    await page.getByLabel('Enable scheduled scans').uncheck();
    await save.click();
    await page.waitForFunction(() => window.backEnd.sent('configure_schedule').length === 1);
    const [{ preferences }] = await sent(page, 'configure_schedule');
    assert.deepEqual(preferences, { enabled: false, intervalDays: 3, idleMinutes: 10, allowOnBattery: false, allowMetered: false,
      pauseFullscreen: true, runWhenClosed: false });
    assert.equal(await page.getByRole('button', { name: 'Check catalog online' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Import signed catalog' }).isDisabled(), true);
    await shoot(page, 'settings');

    await page.locator('.companion-open').click();
    await page.getByText('The PC Morrowby page opened in your browser.').waitFor();
    assert.deepEqual(await sent(page, 'open_companion'), [{ website: true }]);
    assert.deepEqual(errors, []);
  });

  await t.test('the support button says where to write, beside the button, on a page scrolled to its end', async () => {
    const { page, errors } = await openPage({ answers: { open_support: false } });
    await visit(page, 'settings');
    await page.locator('[data-panel="about"]').scrollIntoViewIfNeeded();
    assert.ok(await page.evaluate(() => document.querySelector('main').scrollTop) > 0, 'the Settings page is scrolled');
    await page.locator('.sidebar-support').click();
    const note = page.getByText('No email app is set up, so the Quillet Driver page opened in your browser. Write to quillet-support@velmora.com and include your app version.');
    await note.waitFor();
    const [box, button] = [await note.boundingBox(), await page.locator('.sidebar-support').boundingBox()];
    assert.ok(box.y >= 0 && box.y + box.height <= 800, `the note is in view: ${JSON.stringify([box, button])}`);
    assert.ok(Math.abs(box.y - (button.y + button.height)) < 40, 'the note follows the button that asked');
    assert.equal(await page.locator('main .notice').count(), 0);
    assert.deepEqual(errors, []);
  });

  await t.test('a page opens at its top, wherever the last page was scrolled', async () => {
    const { page, errors } = await openPage({ status: { ...emptyStatus(), inventory: inventory(PC) } });
    await visit(page, 'settings');
    await page.locator('[data-panel="about"]').scrollIntoViewIfNeeded();
    assert.ok(await page.evaluate(() => document.querySelector('main').scrollTop) > 0, 'the Settings page is scrolled');
    for (const id of ['updates', 'activity', 'settings']) {
      await visit(page, id);
      await page.locator(`main[data-page="${id}"]`).waitFor();
      assert.equal(await page.evaluate(() => document.querySelector('main').scrollTop), 0, id);
      await page.evaluate(() => { const main = document.querySelector('main'); main.scrollTop = main.scrollHeight; });
    }
    assert.deepEqual(errors, []);
  });
});

test('Restart notice and review', async (t) => {
  await t.test('postpones, reviews with consent, and keeps the request once made', async () => {
    const restartStatus = { state: 'required', message: '', operationIds: ['op-1'], installerBusy: false };
    const answers = { prepare_restart: { id: 'r-1', createdAt: now(), expiresAt: now() + 90, warnings: ['Two installations wait for this restart.'] },
      restart_windows: { requested: true } };
    const { page, errors } = await openPage({ status: { ...emptyStatus(), restartStatus }, answers });
    await page.getByText('A Windows restart is needed').waitFor();
    await page.getByRole('button', { name: 'Later' }).click();
    await page.getByText('Restart postponed').waitFor();
    await page.getByRole('button', { name: 'Restart now…' }).click();
    const dialog = page.locator('dialog.restart-dialog');
    await dialog.getByText('Two installations wait for this restart.').waitFor();
    const confirm = dialog.getByRole('button', { name: 'Restart Windows' });
    assert.equal(await confirm.isDisabled(), true);
    await shoot(page, 'restart-review');
    await dialog.getByLabel('I have saved my work and want to restart this PC.').check();
    await confirm.click();
    await page.getByText('Restart requested from Windows. The session has not yet been confirmed closed.').waitFor();
    assert.deepEqual(await sent(page, 'restart_windows'), [{ planId: 'r-1', confirmed: true }]);
    assert.equal(await page.getByRole('button', { name: 'Restart requested' }).isDisabled(), true);
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(errors, []);
  });

  await t.test('an undetermined state asks for a check', async () => {
    const restartStatus = { state: 'unknown', message: 'Windows restart state could not be read.', operationIds: [] };
    const { page, errors } = await openPage({ status: { ...emptyStatus(), restartStatus } });
    await page.getByText('Restart status needs a check').waitFor();
    await page.getByRole('button', { name: 'Check status' }).click();
    await page.waitForFunction(() => window.backEnd.sent('get_restart_status').length >= 2);
    assert.equal(await page.getByRole('button', { name: 'Restart now…' }).count(), 0);
    assert.deepEqual(errors, []);
  });
});

test('Recovery page', async (t) => {
  await t.test('creates a restore point once from a valid review', async () => {
    const created = now();
    const answers = {
      ...FULL_ANSWERS(),
      prepare_restore_point: {
        plan: { id: 'rp-1', createdAt: created, expiresAt: created + 300, description: 'Quillet Driver manual restore point',
          requiresAdmin: true, requiresSignedBuild: true, message: 'A restore point is not a backup of personal files.', warnings: ['Point warning.'] },
        creationAvailable: true, blocker: null,
      },
      create_restore_point: {
        outcome: { operationId: 'op-9', status: 'created', createdAt: created, restorePointId: 1234, message: 'Created.', mayHaveCreated: true },
        historyWarning: null,
      },
    };
    const { page, errors } = await openPage({ status: { ...emptyStatus(), inventory: inventory(PC) }, answers });
    await visit(page, 'recovery');
    await page.getByRole('button', { name: 'Create restore point' }).click();
    await page.getByText('Point warning.').waitFor();
    const confirm = page.getByRole('button', { name: 'Confirm and create' });
    assert.equal(await confirm.isDisabled(), true);
    await page.getByLabel('I have reviewed the limits and want to request this restore point with administrator approval.').check();
    await confirm.click();
    await page.getByText('Restore point created and verified').waitFor();
    await page.getByText('1234', { exact: true }).waitFor();
    assert.deepEqual(await sent(page, 'create_restore_point'), [{ planId: 'rp-1', confirmed: true }]);
    assert.equal(await confirm.count(), 0);
    await shoot(page, 'recovery-point-created');
    assert.deepEqual(errors, []);
  });

  await t.test('inspects a record, reviews a restoration and shows a failed restoration in its panel', async () => {
    const created = now();
    const answers = {
      ...FULL_ANSWERS(),
      recovery_targets: [{ key: 't-1', deviceName: PC[1].name, currentVersion: '2.0.0.0', previousVersion: '1.9.0.0', canReview: true,
        message: 'The recorded package is staged.' }],
      prepare_restoration: { id: 'plan-1', target: { key: 't-1', deviceName: PC[1].name, currentVersion: '2.0.0.0', previousVersion: '1.9.0.0' },
        createdAt: created, expiresAt: created + 300, catalogSigner: 'Microsoft Windows Hardware Compatibility Publisher',
        authenticatedFileCount: 3, warnings: [] },
    };
    const { page, errors } = await openPage({ status: { ...emptyStatus(), inventory: inventory(PC) }, answers });
    await fail(page, 'execute_restoration', 'Automatic driver restoration is not enabled in this build.');
    await visit(page, 'recovery');
    await page.getByRole('button', { name: 'Inspect previous drivers' }).click();
    await page.getByText('The previous package is no longer in the Windows Driver Store.').waitFor();
    await page.getByText('An additional recovery condition requires verification.').waitFor();
    await page.getByText('Current: 2.0.0.0 · Previous: Unknown · Exact candidates: 1').waitFor();
    await page.getByRole('button', { name: 'Review restoration targets' }).click();
    await page.getByRole('button', { name: 'Verify previous driver' }).click();
    await page.getByText('RESTORATION REVIEW').waitFor();
    await page.getByLabel('I reviewed this exact device and previous version, saved my work and want to restore it.').check();
    await shoot(page, 'recovery-restoration-review');
    await page.getByRole('button', { name: 'Restore this driver' }).click();
    await page.locator('[data-panel="restoration"] [role="alert"]',
      { hasText: 'Automatic driver restoration is not enabled in this build.' }).waitFor();
    assert.deepEqual(await sent(page, 'execute_restoration'), [{ planId: 'plan-1', confirmed: true }]);
    assert.equal(await page.getByText('RESTORATION REVIEW').count(), 0);
    assert.equal(await page.locator('.error-box').count(), 0);
    assert.deepEqual(errors, []);
  });
});

test('Offline page', async (t) => {
  await t.test('exports the request, downloads a reviewed selection once, and shows a refused kit import', async () => {
    const created = now();
    const candidate = (n, sizeBytes) => ({ packageId: `pkg-${n}`, name: `Package ${n}`, vendor: 'Intel', version: `1.0.${n}`,
      sizeBytes, deviceNames: [PC[n].name] });
    const answers = {
      export_offline_inventory: 'E:\\quillet-device-request.json',
      prepare_offline_kit: { id: 'kit-review', createdAt: created, expiresAt: created + 600, targetModel: 'Velmora Tower 7',
        targetOs: 'Windows 11 24H2', architecture: 'x64', catalogSequence: 42, catalogExpiresAt: created + 86_400, deviceCount: 4,
        matchedDeviceCount: 2, candidates: [candidate(1, 4_194_304), candidate(2, 1_048_576)], warnings: ['Catalog offers are signed.'] },
      export_offline_kit: { directory: 'E:\\QuilletKit', checkedAt: created, targetModel: 'Velmora Tower 7', catalogExpiresAt: created + 86_400,
        packages: [{ packageId: 'pkg-2', name: 'Package 2', vendor: 'Intel', version: '1.0.2' }], totalBytes: 1_048_576,
        status: 'exported-inert', warnings: [] },
    };
    const { page, errors } = await openPage({ answers });
    await fail(page, 'inspect_offline_kit', 'The manufacturer catalog is not available in this version of Quillet Driver.');
    await visit(page, 'offline');
    await page.getByRole('button', { name: 'Export this PC\'s request' }).click();
    await page.getByText('Device request saved: E:\\quillet-device-request.json', { exact: true }).waitFor();

    await page.getByRole('tab', { name: /Prepare a kit/ }).click();
    await page.getByRole('button', { name: 'Import a device request' }).click();
    await page.getByText('2 of 4 devices have a newer compatible catalog offer.', { exact: false }).waitFor();
    const download = page.getByRole('button', { name: 'Download selected' });
    await page.getByRole('checkbox', { name: 'Package 2' }).check();
    assert.equal(await download.isDisabled(), true);
    await page.getByLabel('I reviewed this target and selection. Download these packages into a portable kit.').check();
    await shoot(page, 'offline-kit-review');
    await download.click();
    await page.getByText('Portable kit created').waitFor();
    assert.deepEqual(await sent(page, 'export_offline_kit'), [{ planId: 'kit-review', ids: ['pkg-2'], confirmed: true }]);
    assert.equal(await download.count(), 0);

    await page.getByRole('tab', { name: /Verify the kit/ }).click();
    await page.getByRole('button', { name: 'Import and verify a kit' }).click();
    await page.locator('[role="alert"]', { hasText: 'The manufacturer catalog is not available in this version of Quillet Driver.' }).waitFor();
    assert.equal(await page.locator('.error-box').count(), 0);
    await shoot(page, 'offline-kit-refused');
    assert.deepEqual(errors, []);
  });
});

test('Offline page failures', async (t) => {
  const CANCELLED = 'Offline inventory export cancelled or the file picker was unavailable.';
  const INTEL = 'The Intel Ethernet request does not name an adapter this kit can serve.';
  const ETHERNET = ['review_ethernet_kit', 'export_ethernet_kit', 'verify_ethernet_kit'];

  await t.test('the user\'s own cancel of the save dialog is no failure; a picker that would not open is one', async () => {
    const { page, errors } = await openPage();
    await visit(page, 'offline');
    const exportButton = page.getByRole('button', { name: 'Export this PC\'s request' });
    await fail(page, 'export_offline_inventory', { text: CANCELLED, kind: 'cancelled' });
    await exportButton.click();
    await page.locator('[role="status"]', { hasText: CANCELLED }).waitFor();
    assert.equal(await page.locator('.panel-failure, [role="alert"], .error-box').count(), 0);
    await fail(page, 'export_offline_inventory', { text: CANCELLED, kind: 'unavailable' });
    await exportButton.click();
    await page.locator('.panel-failure[role="alert"]', { hasText: CANCELLED }).waitFor();
    await visit(page, 'scan');
    assert.equal(await page.locator('.error-box').count(), 0, 'the panel\'s failure does not follow to Scan');
    assert.deepEqual(errors, []);
  });

  await t.test('in French the back end\'s sentences stand as marked English detail', async () => {
    const { page, errors } = await openPage({ language: 'fr', commands: [...COMMANDS, ...ETHERNET] });
    await visit(page, 'offline');
    await fail(page, 'export_offline_inventory', { text: CANCELLED, kind: 'cancelled' });
    await page.getByRole('button', { name: 'Exporter la demande de ce PC' }).click();
    await page.locator('[data-detail][lang="en"]', { hasText: CANCELLED }).waitFor();
    await fail(page, 'review_ethernet_kit', INTEL);
    await page.getByRole('tab').nth(1).click();
    await page.getByRole('button', { name: 'Vérifier la compatibilité Ethernet' }).click();
    await page.locator('[role="alert"] [data-detail][lang="en"]', { hasText: INTEL }).waitFor();
    assert.deepEqual(errors, []);
  });
});

test('Application update card', async (t) => {
  const updater = ['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart'];
  const OFFER = { rid: 7, currentVersion: '2.0.4', version: '2.1.0', date: '2026-12-01T00:00:00Z', body: 'Signed release.' };
  const push = (page, payload) => page.evaluate((value) => window.backEnd.push('update-download', value), payload);

  await t.test('follows the download events, and an application ending for its installer is no failure', async () => {
    const { page, errors } = await openPage({ commands: [...COMMANDS, ...updater], answers: { 'plugin:updater|check': OFFER } });
    await page.evaluate(() => window.backEnd.hold('plugin:updater|download_and_install'));
    await fail(page, 'plugin:process|restart', 'The window is closing.');
    await page.getByRole('button', { name: 'Update now' }).click();
    await page.getByText('Starting secure download…').waitFor();
    await push(page, { event: 'Started', data: { contentLength: 2_000 } });
    await push(page, { event: 'Progress', data: { chunkLength: 500 } });
    await page.getByText('Downloading 25%').waitFor();
    await push(page, { event: 'Progress', data: { chunkLength: 1_500 } });
    await page.getByText('Downloading 99%').waitFor();
    await push(page, { event: 'Finished' });
    await page.getByText('Installing update…').waitFor();
    await shoot(page, 'update-card-installing');
    await page.evaluate(() => window.backEnd.release('plugin:updater|download_and_install'));
    await page.waitForFunction(() => window.backEnd.sent('plugin:process|restart').length === 1);
    await page.getByText('Installing update…').waitFor();
    assert.equal(await page.getByText('The update could not be installed. Please retry.').count(), 0);
    assert.deepEqual(await sent(page, 'plugin:updater|download_and_install'), [{ rid: 7, timeout: 120_000 }]);
    assert.deepEqual(errors, []);
  });


  await t.test('offers a found update everywhere, keeps a failed install in the card, and hides after Later', async () => {
    const { page, errors } = await openPage({ commands: [...COMMANDS, ...updater], answers: { 'plugin:updater|check': OFFER } });
    await fail(page, 'plugin:updater|download_and_install', 'The signature of the release does not match the configured key.');
    await page.getByText('Quillet Driver 2.1.0 is ready').waitFor();
    await page.getByText('Quillet Driver will close, install the signed update and reopen. Your other apps stay open.').waitFor();
    await shoot(page, 'update-card-ready');
    await page.getByRole('button', { name: 'Update now' }).click();
    await page.getByText('The update could not be installed. Please retry.').waitFor();
    assert.equal(await page.locator('.error-box').count(), 0);
    assert.deepEqual(await sent(page, 'plugin:updater|download_and_install'), [{ rid: 7, timeout: 120_000 }]);
    assert.deepEqual(await sent(page, 'plugin:process|restart'), []);
    await page.getByRole('button', { name: 'Later' }).click();
    assert.equal(await page.locator('[data-card="update"]').count(), 0);
    await visit(page, 'settings');
    await page.getByRole('button', { name: 'Check for updates' }).waitFor();
    assert.deepEqual(errors, []);
  });

  await t.test('is not shown without an update away from Settings, and not at all in a build without the updater', async () => {
    const { page, errors } = await openPage({ commands: [...COMMANDS, ...updater], answers: { 'plugin:updater|check': null } });
    await visit(page, 'settings');
    await page.getByText('You’re using the latest version').waitFor();
    assert.equal(await page.getByText('Application updates are not configured in this build.').count(), 0);
    await visit(page, 'activity');
    assert.equal(await page.locator('[data-card="update"]').count(), 0);
    const without = await openPage();
    await visit(without.page, 'settings');
    await without.page.locator('[data-panel="schedule"]').waitFor();
    assert.equal(await without.page.locator('[data-card="update"]').count(), 0);
    await without.page.getByText('Application updates are not configured in this build.').waitFor();
    assert.deepEqual(await sent(without.page, 'plugin:updater|check'), []);
    assert.deepEqual([...errors, ...without.errors], []);
  });
});
