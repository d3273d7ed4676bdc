// The Scan, Devices and Updates screens in Debian's Chromium against a scripted desktop back end.
// Each state is also photographed at two window sizes in the light and a dark theme, into
// build/screenshots/ of the repository, for a person to look at.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  BUILT_COMMANDS, devices, emptyStatus, freshFor, installFakeHost, inventory, offer, SCANNED_AT,
} from './fake-host.mjs';
import { browserForFile, expectAttribute, expectFocus } from './harness.mjs';

const SHOTS = fileURLToPath(new URL('../../../build/screenshots/', import.meta.url));
const SIZES = [[1280, 800], [900, 700]];
const THEMES = ['plum_light', 'graphite_ember'];
const NO_SETTINGS = { ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] };

const browser = browserForFile(SHOTS);

// A fresh page on the fake back end; `errors` collects the page's own failures and console errors.
async function openPage(status, settings = NO_SETTINGS, answers = {}, commands = BUILT_COMMANDS, language = 'en') {
  const page = await browser.context.newPage();
  // The browser profile keeps the language between pages; each page starts in its own.
  await page.addInitScript((code) => localStorage.setItem('harnel-language', code), language);
  await page.setViewportSize({ width: 1280, height: 800 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  await page.addInitScript(installFakeHost, { status, settings, answers, commands });
  await page.goto(`${browser.origin}/`);
  await page.locator('nav[aria-label]').first().waitFor();
  await page.waitForFunction(() => window.backEnd.sent('get_settings').length > 0);
  return { page, errors };
}

async function photograph(page, name) {
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    for (const theme of THEMES) {
      await page.evaluate((code) => { document.documentElement.dataset.theme = code; }, theme);
      await page.screenshot({ path: `${SHOTS}${name}-${width}x${height}-${theme}.png` });
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.evaluate(() => { document.documentElement.dataset.theme = 'plum_light'; });
}

// Steering the fake back end from the test.
const hold = (page, command) => page.evaluate((name) => window.backEnd.hold(name), command);
const release = (page, command) => page.evaluate((name) => window.backEnd.release(name), command);
const update = (page, patch) => page.evaluate((value) => window.backEnd.update(value), patch);
const answer = (page, command, value) => page.evaluate(([name, v]) => { window.backEnd.answers[name] = v; }, [command, value]);
const fail = (page, command, text) => page.evaluate(([name, v]) => { window.backEnd.failures[name] = v; }, [command, text]);
const sent = (page, command) => page.evaluate((name) => window.backEnd.sent(name), command);

const PC = devices(12);
const FOUND = [
  { deviceId: PC[1].id, name: PC[1].name, version: '23.1.0.4' },
  { deviceId: PC[2].id.toLowerCase(), name: PC[2].name, version: '6.0.1.2' },
  { deviceId: 'PCI\\NOT_ON_THIS_PC', name: 'Elsewhere', version: '1.0' },
];
const RUNNING = {
  operation: { kind: 'search', label: 'Checking Windows Update', completedBytes: 0, totalBytes: 0, canCancel: true, found: FOUND },
  scanProgress: { stage: 'windowsUpdate', completedChecks: 1, totalChecks: 6, state: 'running' },
};
const REPORT = {
  inventoryScannedAt: SCANNED_AT, queryCount: 4, completedQueryCount: 4, failedQueryCount: 0, running: false,
  cancelled: false, queries: [],
};

async function startRunningScan(page) {
  await hold(page, 'search_hardware_catalog_all');
  await page.getByRole('button', { name: 'Start scan' }).click();
  await update(page, RUNNING);
  await page.getByRole('heading', { name: 'Checking update sources' }).waitFor();
}

test('Scan screen', async (t) => {
  await t.test('follows a running scan: estimated progress, devices found live, the sidebar badge and a stop', async () => {
    const { page, errors } = await openPage({ ...emptyStatus(), inventory: inventory(PC) });
    await startRunningScan(page);
    const ring = page.getByRole('progressbar', { name: 'Driver scan' });
    await page.waitForFunction(() => /^Approximately \d+%\. Checking driver sources$/
      .test(document.querySelector('[role="progressbar"]')?.getAttribute('aria-valuetext') ?? ''));
    assert.ok(Number(await ring.getAttribute('aria-valuenow')) >= 17);
    await page.getByText('Found so far: 2 devices with update options').waitFor();
    await page.locator('.nav-badge[aria-label="2 devices with update options to review"]').waitFor();
    await photograph(page, 'scan-running');

    // Stopping after the current check keeps what was found.
    {
      await page.getByRole('button', { name: 'Stop scan' }).click();
      await page.getByRole('button', { name: 'Stopping…' }).waitFor();
      assert.deepEqual(await sent(page, 'cancel_operation'), [{ scanOnly: true }]);
      await answer(page, 'search_hardware_catalog_all', { ...REPORT, cancelled: true });
      await update(page, {
        operation: null, lastError: 'Scan stopped. Remaining sources were not checked.',
        scanProgress: { stage: 'windowsUpdate', completedChecks: 1, totalChecks: 6, state: 'failed' },
        search: { updates: [], sources: [] },
      });
      await release(page, 'search_hardware_catalog_all');
      await page.getByRole('heading', { name: 'Scan stopped' }).waitFor();
      await page.getByText('Scan stopped. Completed results are retained; unchecked devices are not marked up to date.').waitFor();
      await page.getByRole('button', { name: 'Resume' }).waitFor();
      assert.equal(await page.getByText('Remaining sources were not checked.').count(), 0);
      assert.deepEqual(await sent(page, 'save_last_scan'), []);
      await photograph(page, 'scan-stopped');
    }
    assert.deepEqual(errors, []);
  });

  await t.test('shows the results of a finished scan, saves them and names the sources that failed', async () => {
    const { page, errors } = await openPage({ ...emptyStatus(), inventory: inventory(PC) });
    await startRunningScan(page);
    await answer(page, 'search_hardware_catalog_all', REPORT);
    await update(page, {
      operation: null,
      scanProgress: { stage: 'results', completedChecks: 6, totalChecks: 6, state: 'completed' },
      updateFreshness: freshFor(3600),
      scanCoverage: {
        presentDevices: 12, distinctDriverPackages: 9, devicesWithoutVendorVersionCheck: 3,
        gaps: [{ id: 'directAmd', reason: 'unsupported', affectedDevices: 1 }, { id: 'oemPacks' }],
      },
      search: {
        updates: [offer('wu:a:1', [PC[1].id]), offer('wu:b:1', [PC[2].id], { driverClass: 'MEDIA' })],
        sources: [
          { id: 'windows-update', name: 'Windows Update', status: 'checked', message: null },
          { id: 'intel-official', name: 'Intel official', status: 'error', message: 'The Intel source did not answer.' },
        ],
      },
    });
    await release(page, 'search_hardware_catalog_all');
    await page.getByRole('heading', { name: 'Scan results' }).waitFor();
    await page.getByText('The following sources could not complete their checks: Intel official.').waitFor();
    await page.getByRole('heading', { name: '2 drivers available' }).waitFor();
    await page.waitForFunction(() => window.backEnd.sent('save_last_scan').length === 1);
    assert.deepEqual(await sent(page, 'save_last_scan'), [{ includesCatalog: true }]);
    await page.getByText('Details').click();
    await page.getByText('12 devices inspected · 9 distinct installed driver packages').waitFor();
    await page.getByText('Not supported for this PC').waitFor();
    await photograph(page, 'scan-finished');
    assert.deepEqual(errors, []);
  });

  await t.test('shows the failure of a scan and starts nothing more', async () => {
    const { page, errors } = await openPage({ ...emptyStatus(), inventory: inventory(PC) });
    await fail(page, 'search_hardware_catalog_all', 'The update service could not be reached.');
    await page.getByRole('button', { name: 'Start scan' }).click();
    await page.locator('.error-box', { hasText: 'The update service could not be reached.' }).waitFor();
    await page.getByRole('heading', { name: 'Driver scan' }).waitFor();
    await page.getByRole('button', { name: 'Start scan' }).waitFor();
    assert.deepEqual(await sent(page, 'save_last_scan'), []);
    await photograph(page, 'scan-failed');
    assert.deepEqual(errors, []);
  });

  await t.test('shows what was found while the catalog is still searched', async () => {
    const { page, errors } = await openPage({ ...emptyStatus(), inventory: inventory(PC) });
    await startRunningScan(page);
    await update(page, {
      operation: {
        kind: 'hardware-catalog', label: 'Searching Microsoft Catalog by component Hardware ID', completedBytes: 0,
        totalBytes: 0, canCancel: true, found: FOUND,
      },
      updateFreshness: freshFor(3600),
      search: { updates: [offer('wu:a:1', [PC[1].id]), offer('wu:b:1', [PC[2].id])], sources: [] },
    });
    await page.getByRole('heading', { name: 'Results so far' }).waitFor();
    await page.getByText('Microsoft Update Catalog is still being searched.', { exact: false }).waitFor();
    await page.getByRole('heading', { name: '2 drivers available' }).waitFor();
    await photograph(page, 'scan-results-so-far');
    assert.deepEqual(errors, []);
  });

  await t.test('offers the saved last scan before any result, opens its offers and checks one', async () => {
    const summary = { recordKey: 'rk-1', scannedAt: SCANNED_AT, includesCatalog: true, deviceCount: 12, updateCount: 2 };
    const { page, errors } = await openPage(emptyStatus(), NO_SETTINGS, { last_scan_summary: summary });
    await page.getByRole('heading', { name: 'Last scan' }).waitFor();
    await page.locator('.last-scan-facts', { hasText: 'Devices checked12' }).waitFor();
    await photograph(page, 'scan-last-scan');

    await answer(page, 'restore_last_scan', {
      summary,
      offers: [
        { key: 'k1', title: 'Intel Ethernet driver', source: 'windows-update', version: '23.1.0.4', deviceNames: [PC[1].name, PC[7].name], canReview: true },
        { key: 'k2', title: 'Realtek audio driver', source: 'msi-realtek-official', version: null, deviceNames: [PC[2].name], canReview: false },
      ],
    });
    await page.getByRole('button', { name: 'Resume last scan' }).click();
    await page.getByRole('heading', { name: 'Saved results' }).waitFor();
    await expectFocus(page, 'Saved results');
    await page.getByText('Windows Update · 23.1.0.4').waitFor();
    await page.getByText(`${PC[1].name}, ${PC[7].name}`).waitFor();
    await page.getByText('Requires a new scan').waitFor();

    await fail(page, 'prepare_last_scan_download', 'LAST_SCAN_CHANGED');
    await page.getByRole('button', { name: 'Check compatibility' }).click();
    await page.getByText('This offer no longer matches the saved driver and devices. Run a new scan for current offers.').waitFor();
    assert.deepEqual(await sent(page, 'prepare_last_scan_download'), [{ key: 'k1' }]);
    await photograph(page, 'scan-last-scan-offers');

    await page.getByRole('button', { name: 'Last scan' }).click();
    await page.getByRole('button', { name: 'Resume last scan' }).waitFor();
    await expectFocus(page, 'Resume last scan');
    assert.deepEqual(errors, []);
  });

  await t.test('reviews a saved catalog offer and downloads it once its licence is accepted', async () => {
    const summary = { recordKey: 'rk-3', scannedAt: SCANNED_AT, includesCatalog: true, deviceCount: 12, updateCount: 1 };
    const now = Math.floor(Date.now() / 1000);
    const review = {
      id: 'a3c1e2f4-5b6d-4e7f-8091-a2b3c4d5e6f7', createdAt: now, expiresAt: now + 300, requiresAdmin: false,
      backupPolicy: 'Download and verification only. No driver is installed.', warnings: [], queuedJobId: null,
      updates: [{ id: 'cat:1', name: 'Catalog Ethernet driver', deviceNames: [PC[1].name], currentVersion: '1.0', targetVersion: '2.0',
        source: 'microsoft-catalog', canInstall: false, eulaText: 'Catalog licence terms.', sizeBytes: 2048 }],
    };
    const { page, errors } = await openPage(emptyStatus(), NO_SETTINGS, {
      last_scan_summary: summary,
      restore_last_scan: { summary, offers: [
        { key: 'c1', title: 'Catalog Ethernet driver', source: 'microsoft-catalog', version: '2.0', deviceNames: [PC[1].name], canReview: true },
      ] },
      prepare_last_scan_download: review,
      execute_last_scan_download: { operationId: 'o', outcome: 'downloaded', message: 'The package was downloaded and verified.',
        rebootRequired: false, updates: [], backupId: null },
    });
    await page.getByRole('button', { name: 'Resume last scan' }).click();
    await page.getByRole('button', { name: 'Check compatibility' }).click();
    // The review is the shared modal dialog; the card behind it waits.
    const dialog = page.locator('dialog[data-panel="plan"]');
    await dialog.locator('.review-license summary').click();
    await dialog.getByText('Catalog licence terms.').waitFor();
    assert.equal(await page.locator('.last-scan-card').getByRole('button', { name: 'Start a new scan' }).isDisabled(), true);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(await sent(page, 'execute_last_scan_download'), []);

    await page.getByRole('button', { name: 'Check compatibility' }).click();
    await dialog.locator('.review-license summary').click();
    const confirm = dialog.getByRole('button', { name: 'Confirm download' });
    assert.equal(await confirm.isDisabled(), true);
    await photograph(page, 'scan-last-scan-review');
    await dialog.getByLabel('I have read and accept the license terms shown above.').check();
    await confirm.click();
    const result = page.getByRole('status', { name: 'Operation result' });
    await result.getByText('The package was downloaded and verified.').waitFor();
    assert.deepEqual(await sent(page, 'execute_last_scan_download'), [{ planId: review.id, confirmed: true, acceptEula: true }]);
    assert.deepEqual(await sent(page, 'prepare_last_scan_download'), [{ key: 'c1' }, { key: 'c1' }]);
    assert.equal(await dialog.count(), 0);
    await result.getByRole('button', { name: 'Dismiss operation result' }).click();
    assert.equal(await result.count(), 0);
    assert.deepEqual(errors, []);
  });

  await t.test('reviews a saved device-maker offer and shows its own refusal of the download in the review', async () => {
    const summary = { recordKey: 'rk-4', scannedAt: SCANNED_AT, includesCatalog: false, deviceCount: 12, updateCount: 1 };
    const now = Math.floor(Date.now() / 1000);
    const review = {
      id: 'b4d2f3a5-6c7e-4f80-9102-b3c4d5e6f708', createdAt: now, expiresAt: now + 600, requiresAdmin: false,
      backupPolicy: 'Download only. The Intel installer is kept as an inert file; no driver is installed and no restart is requested.',
      warnings: ['Intel publishes this package for the selected device.'], queuedJobId: null,
      updates: [{ id: 'vendor:intel:1', name: 'Intel Wi-Fi driver', deviceNames: [PC[1].name], currentVersion: '23.40.0.4',
        targetVersion: '23.90.0.7', source: 'intel-official', canInstall: false, eulaText: null, sizeBytes: 4096 }],
    };
    const refusal = 'The Intel package no longer matches its reviewed size. Review the download again.';
    const { page, errors } = await openPage(emptyStatus(), NO_SETTINGS, {
      last_scan_summary: summary,
      restore_last_scan: { summary, offers: [
        { key: 'i1', title: 'Intel Wi-Fi driver', source: 'intel-official', version: '23.90.0.7', deviceNames: [PC[1].name], canReview: true },
      ] },
      prepare_last_scan_download: review,
    });
    await page.getByRole('button', { name: 'Resume last scan' }).click();
    await page.getByText('Intel official · 23.90.0.7').waitFor();
    await page.getByRole('button', { name: 'Check compatibility' }).click();
    const dialog = page.locator('dialog[data-panel="plan"]');
    await dialog.getByText('Intel Wi-Fi driver').waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.deepEqual(errors, []);

    await fail(page, 'execute_last_scan_download', refusal);
    await dialog.getByRole('button', { name: 'Confirm download' }).click();
    await dialog.getByRole('alert').getByText(refusal).waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Confirm download' }).isDisabled(), true);
    assert.deepEqual(await sent(page, 'execute_last_scan_download'), [{ planId: review.id, confirmed: true, acceptEula: false }]);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await dialog.count(), 0);
    await page.locator('.last-scan-error', { hasText: refusal }).waitFor();
    assert.deepEqual(await sent(page, 'prepare_last_scan_download'), [{ key: 'i1' }]);
    assert.deepEqual(errors, []);
  });

  await t.test('says when the saved last scan cannot be read and reads it again on request', async () => {
    const { page, errors } = await openPage(emptyStatus());
    await fail(page, 'last_scan_summary', 'The saved scan could not be read.');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.getByText('Saved results could not be checked right now.').waitFor();
    await page.getByRole('heading', { name: 'Driver scan' }).waitFor();
    await page.evaluate(() => { delete window.backEnd.failures.last_scan_summary; });
    await answer(page, 'last_scan_summary', { recordKey: 'rk-2', scannedAt: SCANNED_AT, includesCatalog: false, deviceCount: 3, updateCount: 0 });
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByRole('heading', { name: 'Last scan' }).waitFor();
    assert.equal(await page.getByText('Saved results could not be checked right now.').count(), 0);
    assert.deepEqual(errors, []);
  });

  await t.test('cancels a scan whose start is still pending without asking the back end to stop', async () => {
    const { page, errors } = await openPage({ ...emptyStatus(), inventory: inventory(PC) });
    await hold(page, 'begin_full_scan');
    await page.getByRole('button', { name: 'Start scan' }).click();
    await page.getByText('Asking the scan service to start…').waitFor();
    await page.getByRole('button', { name: 'Stop scan' }).click();
    await release(page, 'begin_full_scan');
    await page.getByText('Scan cancelled before it started.').waitFor();
    assert.deepEqual(await sent(page, 'cancel_operation'), []);
    assert.deepEqual(await sent(page, 'search_hardware_catalog_all'), []);
    assert.deepEqual(errors, []);
  });
});

test('Devices screen', async (t) => {
  await t.test('offers a first scan on a PC never scanned, and the Updates page a fresh one', async () => {
    const { page, errors } = await openPage(emptyStatus());
    await photograph(page, 'scan-idle');
    await page.click('button[data-nav="drivers"]');
    await page.getByRole('heading', { name: 'Start with a device scan' }).waitFor();
    await page.getByRole('button', { name: 'Scan my devices' }).waitFor();
    await page.locator('.page-header').getByRole('button', { name: 'Scan devices' }).waitFor();
    await photograph(page, 'drivers-empty');
    await page.click('button[data-nav="updates"]');
    await page.getByText('Start with a fresh scan').waitFor();
    await photograph(page, 'updates-empty');
    assert.deepEqual(errors, []);
  });

  const many = devices(500);
  const attention = many.filter((device) => device.present && device.problemCode !== 0 && device.problemCode !== 22).length;

  await t.test('lists 500 devices, searches and filters them, and opens a device', async () => {
    const { page, errors } = await openPage({
      ...emptyStatus(),
      inventory: inventory(many),
      search: { updates: [offer('wu:c:1', [many[4].id]), offer('wu:d:1', [many[3].id])], sources: [] },
      updateFreshness: freshFor(3600),
    }, { ...NO_SETTINGS, ignoredDevices: [many[3].id] });
    await page.click('button[data-nav="drivers"]');
    await page.getByText('500 of 500 devices').waitFor();
    await page.getByText(`Devices needing attention: ${attention}`).waitFor();
    const row = (device) => page.getByRole('button', { name: `View ${device.name}`, exact: true });
    // Only the rows in view are drawn; scrolling to the end draws the last ones in their place.
    assert.ok(await page.locator('.device-rows > li').count() < 60);
    await page.evaluate(() => { const main = document.querySelector('main'); main.scrollTop = main.scrollHeight; });
    await row(many[499]).waitFor();
    assert.equal(await page.locator('.device-rows > li').last().getAttribute('aria-posinset'), '500');
    const [listTop, lastTop] = await page.evaluate(() => [
      document.querySelector('.device-rows').getBoundingClientRect().top,
      document.querySelector('.device-rows > li:last-child').getBoundingClientRect().top,
    ]);
    assert.equal(Math.round(lastTop - listTop), 499 * 53, 'the last row sits where the 500th row belongs');
    await page.evaluate(() => { document.querySelector('main').scrollTop = 0; });
    await row(many[4]).waitFor();
    assert.equal(await row(many[4]).locator('.badge').textContent(), 'Update available');
    assert.equal(await row(many[3]).locator('.badge').textContent(), 'Ignored');
    await photograph(page, 'drivers-500');

    await page.getByRole('searchbox', { name: 'Search devices' }).fill(many[5].hardwareIds[0].toLowerCase());
    await page.getByText('1 of 500 devices').waitFor();
    await page.getByRole('combobox', { name: 'Filter by device type' }).selectOption('Camera');
    await page.getByText('No matching devices').waitFor();
    await page.getByRole('button', { name: 'Clear filters' }).click();
    await page.getByText('500 of 500 devices').waitFor();

    await row(many[4]).click();
    const dialog = page.getByRole('dialog', { name: many[4].name, exact: true });
    await dialog.waitFor();
    await dialog.getByText(many[4].hardwareIds[0]).waitFor();
    await dialog.getByText('2025-11-03', { exact: true }).waitFor();
    await photograph(page, 'drivers-dialog');
    await dialog.getByRole('button', { name: 'Ignore this device' }).click();
    await dialog.getByRole('button', { name: 'Include in update results' }).waitFor();
    await expectAttribute(page, 'dialog .badge', 'class', 'badge tone-muted');
    assert.deepEqual(await sent(page, 'set_ignored'), [{ deviceId: many[4].id, ignored: true }]);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  });
});

// A scanned PC whose update search has just checked Windows Update.
const searchedStatus = (pc, updates) => ({
  ...emptyStatus(),
  inventory: inventory(pc),
  updateFreshness: freshFor(3600),
  search: { updates, sources: [{ id: 'windows-update', name: 'Windows Update', status: 'checked', message: null }] },
});

test('Updates screen', async (t) => {
  const pc = devices(30);
  const windowsOffers = pc.slice(0, 25).map((device, index) => offer(`wu:${index}:1`, [device.id]));
  const status = searchedStatus(pc, [
    ...windowsOffers,
    offer('nvidia:1', [pc[25].id], { source: 'nvidia-official', driverClass: 'Display', provider: 'NVIDIA' }),
    offer('wu:ignored:1', [pc[26].id], { title: 'Excluded device update' }),
  ]);

  await t.test('queues every eligible offer in review batches per source', async () => {
    const { page, errors } = await openPage(status, { ...NO_SETTINGS, ignoredDevices: [pc[26].id] });
    await page.click('button[data-nav="updates"]');
    await page.getByRole('heading', { name: '26 packages available for review' }).waitFor();
    await photograph(page, 'updates');
    await page.getByRole('button', { name: 'Download all (26)' }).click();
    await page.getByText('Updates selected for download: 26').waitFor();
    await page.getByRole('button', { name: 'Review next batch' }).waitFor();
    assert.equal(await page.getByText('26 selected').count(), 1);
    await photograph(page, 'updates-queue');

    assert.equal(await page.getByText(pc[26].name).count(), 0);
    await page.getByLabel('Show excluded').check();
    const excluded = page.getByRole('checkbox', { name: `Select ${pc[26].name}`, exact: true });
    await excluded.waitFor();
    assert.equal(await excluded.isDisabled(), true);
    await page.getByText(' · Excluded or unavailable').waitFor();
    assert.deepEqual(errors, []);
  });

  await t.test('disables every download and install control on stale results', async () => {
    const { page, errors } = await openPage({ ...status, updateFreshness: { state: 'expired', expiresAt: 1 } });
    await page.click('button[data-nav="updates"]');
    await page.getByText('These results need a new check. Refresh before downloading or installing.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Download all (27)' }).isDisabled(), true);
    assert.equal(await page.getByRole('checkbox', { name: `Select ${pc[0].name}`, exact: true }).isDisabled(), true);
    await photograph(page, 'updates-stale');
    assert.deepEqual(errors, []);
  });
});

test('Plan road on the Updates page', async (t) => {
  const pc = devices(8);
  const PLAN_COMMANDS = ['prepare_install', 'execute_plan', 'save_plan', 'prepare_saved_job', 'reconcile_saved_job',
    'remove_saved_job', 'stage_package'];
  const status = searchedStatus(pc, [
    offer('wu:a:1', [pc[1].id]), offer('wu:b:1', [pc[2].id]),
    offer('oem:pack', [pc[3].id], { source: 'manufacturer-catalog', title: 'Catalog package' }),
  ]);
  const planId = '7d1f0c2e-4b5a-4c6d-8e9f-0a1b2c3d4e5f';
  const update = (id, name, fields) => ({
    id, name, deviceNames: [name], currentVersion: '1.0.0.1', targetVersion: '23.1.0.4', source: 'windows-update',
    canInstall: true, eulaText: null, sizeBytes: 12_582_912, ...fields,
  });
  const plan = {
    id: planId, createdAt: Math.floor(Date.now() / 1000), expiresAt: Math.floor(Date.now() / 1000) + 600,
    updates: [update('wu:a:1', pc[1].name), update('wu:b:1', pc[2].name, { eulaText: 'Vendor license terms.' })],
    requiresAdmin: true, backupPolicy: 'Before installation: export existing OEM driver packages.',
    warnings: ['Windows may require a restart. This app never restarts the PC automatically.'], queuedJobId: null,
  };
  const job = (id, phase, title) => ({
    id, source: 'windows-update', action: 'install', items: [{ id: 'wu:c:1', title }], createdAt: SCANNED_AT,
    updatedAt: SCANNED_AT, phase, attempts: phase === 'needsReview' ? [] : [{
      operationId: 'op', updateIds: ['wu:c:1'], startedAt: SCANNED_AT, finishedAt: null, outcome: 'unconfirmed',
      message: 'The worker result was not confirmed.', results: [],
    }],
  });
  const answers = {
    prepare_install: plan,
    execute_plan: {
      operationId: 'op-1', outcome: 'completed', message: 'Both drivers were installed.', rebootRequired: false,
      updates: [{ id: 'wu:a:1', title: 'A', result: 'installed', hresult: 0, rebootRequired: false,
        devices: [{ deviceId: pc[1].id, before: 43, after: 0 }] }], backupId: null,
    },
    get_saved_jobs: [job('job-1', 'needsAttention', 'Unconfirmed audio driver'), job('job-2', 'needsReview', 'Saved chipset driver')],
    prepare_saved_job: { ...plan, queuedJobId: 'job-2' },
  };
  const select = (page, device) => page.getByRole('checkbox', { name: `Select ${device.name}`, exact: true }).check();

  await t.test('reviews a selection, holds the installation until the license is accepted, and shows the result', async () => {
    const { page, errors } = await openPage(status, NO_SETTINGS, answers, [...BUILT_COMMANDS, ...PLAN_COMMANDS]);
    await page.click('button[data-nav="updates"]');
    await select(page, pc[1]);
    await select(page, pc[2]);
    await page.getByRole('button', { name: 'Review installation' }).click();
    const dialog = page.getByRole('dialog', { name: 'Review driver installation' });
    await dialog.getByText('Before installation: export existing OEM driver packages.').waitFor();
    assert.deepEqual(await sent(page, 'prepare_install'), [{ ids: ['wu:a:1', 'wu:b:1'] }]);
    await dialog.locator('[data-update="wu:a:1"]').getByText('23.1.0.4').waitFor();
    await dialog.getByText(`License terms for ${pc[2].name}`).click();
    await dialog.getByText('Vendor license terms.').waitFor();
    const confirm = dialog.getByRole('button', { name: 'Confirm installation' });
    assert.equal(await confirm.isDisabled(), true);
    await photograph(page, 'updates-plan-review');
    await dialog.getByLabel('I have read and accept the license terms shown above.').check();
    await confirm.click();
    const result = page.getByRole('status', { name: 'Operation result' });
    await result.getByText('Both drivers were installed.').waitFor();
    await result.locator('[data-repair="fixed"]', { hasText: `${pc[1].name}: Windows now reports the device as working.` }).waitFor();
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(await sent(page, 'execute_plan'), [{ planId, action: 'install', acceptEula: true }]);
    assert.deepEqual(await page.evaluate(() => window.backEnd.unbuilt), []);
    assert.deepEqual(errors, []);
  });

  for (const [language, words] of [['en', { saves: 'This saves a verified file in Downloads.' }], ['de', { saves: 'Dadurch wird eine geprüfte Datei' }]]) {
    await t.test(`reviews an NVIDIA offer with its own commands, never saves it, and downloads it (${language})`, async () => {
      const nvidia = offer('nvidia:581.57', [pc[4].id], { source: 'nvidia-official', title: 'NVIDIA Game Ready 581.57', canInstall: false });
      const vendorPlan = {
        ...plan, id: 'nvidia-review', queuedJobId: null, backupPolicy: 'Download only. No driver is installed.',
        warnings: ['The package publisher is verified after the download.'],
        updates: [update('nvidia:581.57', pc[4].name, { source: 'nvidia-official', canInstall: false, eulaText: 'NVIDIA license terms.' })],
      };
      const { page, errors } = await openPage(searchedStatus(pc, [nvidia]), NO_SETTINGS, {
        prepare_vendor_download: vendorPlan,
        execute_vendor_download: {
          operationId: 'op-2', outcome: 'success', message: 'The NVIDIA package was downloaded and its publisher verified.',
          rebootRequired: false, updates: [{ id: 'nvidia:581.57', title: 'NVIDIA', result: 'downloaded', hresult: null, rebootRequired: false }],
          backupId: null,
        },
      }, [...BUILT_COMMANDS, ...PLAN_COMMANDS, 'prepare_vendor_download', 'execute_vendor_download'], language);
      await page.click('button[data-nav="updates"]');
      await page.locator('.download-choice button.primary').click();
      const panel = page.getByRole('dialog');
      await panel.getByText(words.saves, { exact: false }).waitFor();
      await panel.locator('.review-license summary').click();
      await panel.getByText('NVIDIA license terms.').waitFor();
      assert.deepEqual(await sent(page, 'prepare_vendor_download'), [{ id: 'nvidia:581.57' }]);
      assert.deepEqual(await sent(page, 'prepare_install'), []);
      assert.equal(await panel.locator('.plan-confirm').isDisabled(), true);
      assert.equal(await panel.locator('.review-save').isDisabled(), true);
      await photograph(page, `updates-vendor-review-${language}`);
      await panel.locator('.review-accept').check();
      await panel.locator('.plan-confirm').click();
      await page.locator('[data-panel="operation-result"] .plan-result[data-outcome="success"]').waitFor();
      await photograph(page, `updates-vendor-result-${language}`);
      assert.deepEqual(await sent(page, 'execute_vendor_download'), [{ planId: 'nvidia-review', acceptEula: true }]);
      assert.deepEqual(await sent(page, 'save_plan'), []);
      assert.deepEqual(await page.evaluate(() => window.backEnd.unbuilt), []);
      assert.deepEqual(errors, []);
    });
  }

  await t.test('acts on saved selections and keeps their failure in the Updates page\'s error box', async () => {
    const { page, errors } = await openPage(status, NO_SETTINGS, answers, [...BUILT_COMMANDS, ...PLAN_COMMANDS]);
    await page.click('button[data-nav="updates"]');
    const jobs = page.locator('[data-panel="saved-jobs"]');
    await jobs.getByText('Unconfirmed audio driver').waitFor();
    assert.equal(await jobs.locator('[data-job="job-1"]').getByRole('button', { name: 'Remove entry' }).count(), 0);
    await jobs.scrollIntoViewIfNeeded();
    await photograph(page, 'updates-saved-jobs');

    const refusal = 'No matching protected result could be confirmed. The worker may still be active.';
    await fail(page, 'reconcile_saved_job', refusal);
    await jobs.locator('[data-job="job-1"]').getByRole('button', { name: 'Check protected result' }).click();
    await page.locator('.error-box', { hasText: refusal }).waitFor();
    assert.deepEqual(await sent(page, 'reconcile_saved_job'), [{ id: 'job-1' }]);
    assert.equal(await page.locator('[data-panel="plan"]').count(), 0);

    await page.click('button[data-nav="drivers"]');
    await page.locator('main[data-page="drivers"]').waitFor();
    assert.equal(await page.getByText(refusal).count(), 0);
    await page.click('button[data-nav="updates"]');
    await page.locator('.error-box', { hasText: refusal }).waitFor();

    await jobs.locator('[data-job="job-2"]').getByRole('button', { name: 'Review remaining updates' }).click();
    await page.getByRole('dialog', { name: 'Review driver installation' }).waitFor();
    assert.deepEqual(await sent(page, 'prepare_saved_job'), [{ id: 'job-2' }]);
    assert.equal(await page.getByRole('button', { name: 'Save for later' }).count(), 0);
    assert.deepEqual(errors, []);
  });

  await t.test('without the plan commands says so once and asks for none of them', async () => {
    const { page, errors } = await openPage(status, NO_SETTINGS, answers);
    await page.click('button[data-nav="updates"]');
    await page.locator('.not-built-note', { hasText: 'Reviewing, installing and saving selected updates' }).waitFor();
    await select(page, pc[1]);
    await page.getByRole('button', { name: 'Review installation' }).click();
    await page.getByRole('button', { name: 'Review download' }).last().click();
    await page.locator('[data-panel="saved-jobs"] .not-built-note', { hasText: 'Actions on saved selections' }).waitFor();
    await page.locator('.offer-toggle', { hasText: pc[3].name }).click();
    await page.getByRole('button', { name: 'Ignore this update version' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Download and verify package' }).count(), 0);
    for (const command of PLAN_COMMANDS) assert.deepEqual(await sent(page, command), [], command);
    assert.deepEqual(await page.evaluate(() => window.backEnd.unbuilt), []);
    assert.deepEqual(errors, []);
  });
});

test('Pages of this build', async (t) => {
  const pages = (page) => page.evaluate(() => [...document.querySelectorAll('button[data-nav]')].map((button) => button.dataset.nav));
  const visit = (page, id) => page.click(`button[data-nav="${id}"]`);

  await t.test('a scan whose catalog search failed says so, and no page asks for a command this build lacks', async () => {
    const { page, errors } = await openPage({ ...emptyStatus(), inventory: inventory(PC) });
    await startRunningScan(page);
    await answer(page, 'search_hardware_catalog_all', { ...REPORT, queryCount: 36, completedQueryCount: 0, failedQueryCount: 36 });
    await update(page, {
      operation: null,
      scanProgress: { stage: 'results', completedChecks: 6, totalChecks: 6, state: 'completed' },
      updateFreshness: freshFor(3600),
      search: { updates: [], sources: [{ id: 'windows-update', name: 'Windows Update', status: 'checked', message: null }] },
    });
    await release(page, 'search_hardware_catalog_all');
    await page.getByText('36 of 36 catalog queries failed; check the connection.').waitFor();
    await page.getByRole('heading', { name: '0 drivers available' }).waitFor();
    await photograph(page, 'scan-catalog-failed');

    await visit(page, 'updates');
    await page.getByText('This scan found no packages to review').waitFor();
    assert.equal(await page.getByText('Start with a fresh scan').count(), 0);
    assert.equal(await page.getByText('Incomplete downloads need attention').count(), 0);

    for (const id of await pages(page)) {
      await visit(page, id);
      await page.locator(`main[data-page="${id}"]`).waitFor();
      assert.equal(await page.locator('.error-box, [role="alert"]').count(), 0, id);
    }
    await visit(page, 'diagnostics');
    await page.getByRole('button', { name: 'Run network checks' }).click();
    await page.locator('[data-diagnostic="network"]', { hasText: '1 IPv4 / 1 IPv6 · 1 gateway · 2 DNS servers' }).waitFor();
    await page.locator('button[data-category="audio"]').click();
    await page.getByRole('button', { name: 'Run audio checks' }).click();
    await page.locator('[data-diagnostic="audio"]', { hasText: 'Endpoint volume64%' }).waitFor();
    await page.locator('button[data-category="graphics"]').click();
    await page.getByRole('button', { name: 'Run display checks' }).click();
    await page.locator('[data-diagnostic="graphics"]', { hasText: '2560 × 1440' }).waitFor();
    await photograph(page, 'diagnostics');

    for (const command of ['get_pending_downloads', 'get_recovery', 'catalog_resolution_state']) {
      assert.deepEqual(await sent(page, command), [], command);
    }
    assert.deepEqual(await page.evaluate(() => window.backEnd.unbuilt), []);
    assert.deepEqual(errors, []);
  });

  await t.test('a diagnostic this build lacks shows its quiet note and is never asked for', async () => {
    const without = BUILT_COMMANDS.filter((command) => command !== 'display_diagnostics');
    const { page, errors } = await openPage(emptyStatus(), NO_SETTINGS, {}, without);
    await visit(page, 'diagnostics');
    await page.locator('button[data-category="graphics"]').click();
    await page.locator('[data-diagnostic="graphics"] .not-built-note', { hasText: 'This check is not in this build yet.' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Run display checks' }).count(), 0);
    await page.locator('button[data-category="network"]').click();
    await page.getByRole('button', { name: 'Run network checks' }).click();
    await page.locator('[data-diagnostic="network"]', { hasText: 'Ethernet' }).waitFor();
    assert.deepEqual(await sent(page, 'display_diagnostics'), []);
    assert.deepEqual(await page.evaluate(() => window.backEnd.unbuilt), []);
    assert.deepEqual(errors, []);
  });
});

// The Downloads page: a vendor library whose NVIDIA package is verified, checked file by file and
// removed after its review, and a Micro-Star LAN archive reviewed and installed; in two languages.
const NOW = () => Math.floor(Date.now() / 1000);
const NVIDIA_DIGEST = 'a1'.repeat(32);
const PROFILE_DIGEST = 'b2'.repeat(32);
const LAN_DIGEST = 'c3'.repeat(32);

function libraryEntry(id, offerId, version, fields = {}) {
  return {
    id, offerId, version, fileName: `${id}.exe`, sizeBytes: 912_680_448, sha256: NVIDIA_DIGEST,
    publisher: { name: 'NVIDIA Corporation' }, verifiedAt: SCANNED_AT, state: 'recorded',
    message: 'Historical download receipt only. Choose Verify to check current bytes, publisher and revocation; compatibility is not established.', canVerify: true, canRemove: true, ...fields,
  };
}

function downloadAnswers() {
  const now = NOW();
  const profile = {
    requiredArchivePaths: ['Display.Driver/nvlddmkm.sys'], declaredRequiredBytes: 104_857_600, services: ['nvlddmkm'],
    copyFilesResolved: true,
    requiredFiles: Array.from({ length: 120 }, (_, index) => ({
      archivePath: `Display.Driver/file${index}.dll`, destinationDirid: 13, destinationSubdir: 'nv_disp', destinationName: `file${index}.dll`,
      declaredBytes: 65_536, copyFlags: 0x4000, copyFlagsVerified: index % 2 === 0, section: 'nv_disp.CopyFiles', line: index + 1,
    })),
    effects: [{ operation: 'AddReg', context: 'HKR', section: 'nv_disp.AddReg', line: 12, syntaxResolved: false, raw: 'HKR,,Flags,0x10001,1' }],
    blockers: [
      { code: 'binaryTrustPending', section: 'nv_disp.CopyFiles', line: 41, reason: 'Binary trust is checked later.' },
      { code: 'nativeValidationPending', section: 'nv_disp.Services', line: null, reason: 'Not validated on this PC.' },
    ],
    catalogPublisher: { name: 'Microsoft Windows Hardware Compatibility Publisher', subject: 'CN=Microsoft', thumbprint: 'ff'.repeat(20), timestamped: true },
    infPath: 'Display.Driver/nv_disp.inf', infSha256: 'd4'.repeat(32), catalogPath: 'Display.Driver/nv_disp.cat',
    catalogSha256: 'e5'.repeat(32), packageSha256: NVIDIA_DIGEST, devicePrestateSha256: 'f6'.repeat(32), profileSha256: PROFILE_DIGEST,
  };
  const verification = {
    packageId: 'nvidia-581', checkedAt: now, sha256: NVIDIA_DIGEST, message: 'The package publisher was verified.',
    publisher: { name: 'NVIDIA Corporation', timestamped: true }, envelope: { kind: 'nvidia' },
    manifest: { entries: [{ path: 'Display.Driver', directory: true }, { path: 'Display.Driver/nv_disp.inf', directory: false }] },
    metadata: {
      extractedFiles: 12, extractedBytes: 5_242_880,
      analysis: {
        scannedAt: now,
        matches: [{
          infPath: 'Display.Driver/nv_disp.inf',
          compatibility: { deviceDescription: 'NVIDIA GeForce RTX 4070', installedVersion: '32.0.15.7680', driverVersion: '32.0.15.8157',
            versionRelation: 'newer', catalogMembershipVerified: true, subsystemSpecific: false },
        }],
        issues: [],
      },
      installProfiles: [profile],
      installerMetadata: {
        extractedFiles: 3, extractedBytes: 24_576,
        manifest: {
          canInstall: false, copyInfSatisfied: false, conditionEvaluationComplete: false,
          documents: [{ path: 'setup.cfg', bytes: 8_192, sha256: '0a'.repeat(32) }],
          issues: Array.from({ length: 30 }, (_, index) => ({ manifestPath: 'PPC/ppc.nvi', code: 'unsupportedCondition', reason: `Condition ${index}` })),
          ppc: {
            packageId: 'PPC', version: '1.50.831.832', copyInfSatisfied: false, matchingHardwareDecision: 'notEvaluated',
            supportChecks: [{ name: 'IsUsbCSupported', kind: 'function', evaluated: false }],
            declaredFiles: [{ name: 'UcmCxUcsiNvppc.inf', archivePath: 'PPC/UcmCxUcsiNvppc.inf', archivePresent: true },
              { name: 'UcmCxUcsiNvppc.sys', archivePath: 'PPC/UcmCxUcsiNvppc.sys', archivePresent: false }],
            sourceInfPath: 'PPC/UcmCxUcsiNvppc.inf', installInfName: 'UcmCxUcsiNvppc.inf', displaySourcePresent: false, relocationDeclared: true,
          },
        },
        secondaryCatalogEvidence: [{ catalogMembershipVerified: true, canInstall: false, infSha256: '0b'.repeat(32),
          catalogSha256: '0c'.repeat(32), publisher: { name: 'Microsoft Windows Hardware Compatibility Publisher', thumbprint: '0d'.repeat(20) } }],
      },
      installationPreflight: [{
        schema: 1, checkedAt: now - 1, expiresAt: now + 600, canInstall: false, canRestore: false, mutationAuthorized: false,
        app: { developmentBuild: true },
        backup: { exportPerformed: false, verifiedBackupAvailable: false, currentInf: 'oem42.inf', currentVersion: '32.0.15.7680',
          currentProvider: 'NVIDIA' },
        devicePrestateSha256: 'f6'.repeat(32), profileSha256: PROFILE_DIGEST, packageSha256: NVIDIA_DIGEST,
        checks: [
          { code: 'targetPresent', category: 'observation', status: 'satisfied', details: 'One GPU is connected.' },
          { code: 'newRestorePoint', category: 'preparation', status: 'required', details: null },
          { code: 'signedInstallationLab', category: 'validation', status: 'notValidated', details: null },
        ],
        native: { mutationAuthorized: false, restore: { state: 'notBlockedByObservedPolicy', creationTested: false, frequencyMinutes: 1440 },
          census: { includesNonPresent: true, related: [{}, {}] } },
      }],
    },
  };
  return {
    download_library: {
      checkedAt: now, totalBytes: 971_400_704, maxBytes: 21_474_836_480, truncated: false,
      entries: [
        libraryEntry('nvidia-581', 'vendor:nvidia:581.57', '581.57'),
        libraryEntry('amd-chipset', 'vendor:amd-chipset:7.06', '7.06.02.123',
          { sizeBytes: 58_720_256, sha256: '07'.repeat(32), publisher: { name: 'Advanced Micro Devices, Inc.' } }),
      ],
      issues: [{ fileName: 'unfinished.part', message: 'The file has no download receipt.' }],
    },
    verify_downloaded_package: verification,
    verify_nvidia_driver_files: {
      ...verification,
      payload: {
        fileCount: 1, totalBytes: 104_857_600, checkedAt: now, temporaryFilesRemoved: true, profileSha256: PROFILE_DIGEST,
        files: [{ archivePath: 'Display.Driver/nvlddmkm.sys', bytes: 104_857_600, sha256: '08'.repeat(32), catalogMembershipVerified: true }],
      },
    },
    prepare_package_removal: {
      id: 'removal-1', packageId: 'nvidia-581', fileName: 'nvidia-581.exe', version: '581.57', sizeBytes: 912_680_448,
      recordOnly: false, createdAt: now - 1, expiresAt: now + 300, warnings: [],
    },
    remove_downloaded_package: { message: 'The downloaded package was removed.' },
    msi_download_library: [
      { receipt: { offerId: `msi-realtek:lan:${LAN_DIGEST}`, title: 'Realtek PCIe LAN driver', version: '10.73.815.2025',
        fileName: 'realtek_pcielan_w11.zip', sizeBytes: 6_291_456, sha256: LAN_DIGEST, catalogSigner: 'Microsoft Windows Hardware Compatibility Publisher',
        verifiedAt: now }, integrityVerified: true, message: 'The archive matches its receipt.' },
      { receipt: { offerId: `msi-realtek:audio:${'d4'.repeat(32)}`, title: 'Realtek Audio driver', version: '6.0.9800.2',
        fileName: 'realtek_audio_R.zip', sizeBytes: 387_973_120, sha256: 'd4'.repeat(32), catalogSigner: 'Microsoft', verifiedAt: now },
      integrityVerified: false, message: 'The archive no longer matches its receipt.' },
    ],
    prepare_msi_install: {
      id: 'lan-review-1', createdAt: now - 1, expiresAt: now + 599, title: 'Realtek PCIe LAN driver', version: '10.73.815.2025',
      archiveSha256: LAN_DIGEST, archiveBytes: 6_291_456, device: { deviceId: 'PCI\\VEN_10EC&DEV_8125\\01', version: '10.68.0.0' },
      files: [{ name: 'rt25cx21x64.sys', bytes: 1_048_576, sha256: '09'.repeat(32) }],
      dependencyGraph: { selectedSection: 'RTL8125.ndi', dependencies: ['RTL8125.reg', 'RTL8125.CopyFiles'] },
      canInstall: true, blockers: [], warnings: ['Ethernet may disconnect briefly.'],
    },
    execute_msi_install: { message: 'The driver was installed.', rebootRequired: true, status: 'uncertain' },
  };
}

const WORDS = {
  en: {
    library: 'Your package library', verify: 'Verify file', files: 'Verify driver files', review: 'Review removal',
    confirm: 'Remove this file from the download library.', remove: 'Remove download', msi: 'MSI motherboard downloads',
    lanReview: 'Review installation', accept: 'I accept this installation review and the possible interruption of Ethernet connectivity.',
    install: 'Install reviewed driver', attention: 'Archive verification needs attention', fileCheck: 'Driver file verification',
    readiness: 'Installation and recovery checks', declarations: 'Secondary USB-C package',
  },
  de: {
    library: 'Ihre Paketbibliothek', verify: 'Datei prüfen', files: 'Treiberdateien prüfen', review: 'Entfernen prüfen',
    confirm: 'Diese Datei aus der Download-Bibliothek entfernen.', remove: 'Download entfernen', msi: 'Downloads für MSI-Mainboards',
    lanReview: 'Installation prüfen', accept: 'Ich akzeptiere diese Installationsprüfung und eine mögliche Unterbrechung der Ethernet-Verbindung.',
    install: 'Geprüften Treiber installieren', attention: 'Die Archivprüfung braucht Aufmerksamkeit', fileCheck: 'Prüfung der Treiberdateien',
    readiness: 'Installations- und Wiederherstellungsprüfungen', declarations: 'Sekundäres USB-C-Paket',
  },
};

test('Downloads screen', async (t) => {
  for (const [language, words] of Object.entries(WORDS)) {
    await t.test(`verifies, removes and installs through their reviews (${language})`, async () => {
      const { page, errors } = await openPage(emptyStatus(), NO_SETTINGS, downloadAnswers(), BUILT_COMMANDS, language);
      await page.click('button[data-nav="downloads"]');
      const library = page.locator('[data-panel="package-library"]');
      await library.getByRole('heading', { name: words.library }).waitFor();
      const nvidia = library.locator('[data-entry="nvidia-581"]');
      await nvidia.getByRole('heading', { name: 'NVIDIA 581.57' }).waitFor();
      const msi = page.locator('[data-panel="msi-downloads"]');
      await msi.getByRole('heading', { name: words.msi }).waitFor();
      await photograph(page, `downloads-library-${language}`);

      assert.equal(await nvidia.getByRole('button', { name: words.files }).count(), 0);
      await nvidia.getByRole('button', { name: words.verify }).click();
      await nvidia.getByText('NVIDIA GeForce RTX 4070').waitFor();
      await nvidia.locator('[data-block="readiness"] h4', { hasText: words.readiness }).waitFor();
      const declarations = nvidia.locator('[data-block="installer-declarations"]');
      await declarations.getByText(words.declarations).waitFor();
      await declarations.locator(':scope > details > summary').last().click();
      await declarations.locator('details details > summary').click();
      await page.waitForFunction(() => document.querySelectorAll('[data-block="installer-declarations"] details details li').length === 25);
      await declarations.scrollIntoViewIfNeeded();
      await photograph(page, `downloads-installer-declarations-${language}`);
      await nvidia.getByRole('button', { name: words.files }).click();
      await nvidia.locator('[data-block="payload"]', { hasText: words.fileCheck }).waitFor();
      const files = nvidia.locator('[data-block="install-profile"] details').filter({ has: page.locator('[data-record="file"]') });
      assert.equal(await nvidia.locator('[data-record="file"]').count(), 0);
      await nvidia.locator('[data-block="install-profile"] details > summary').nth(1).click();
      for (const count of [50, 100, 120]) {
        await page.waitForFunction((n) => document.querySelectorAll('[data-record="file"]').length === n, count);
        if (count < 120) await files.locator('button').click();
      }
      assert.equal(await files.locator('button').count(), 0);
      if (language === 'en') await files.getByText('Showing 120 of 120').waitFor();
      await photograph(page, `downloads-verification-${language}`);

      await nvidia.getByRole('button', { name: words.review }).click();
      const review = library.locator('[data-review="package-removal"]');
      const remove = review.getByRole('button', { name: words.remove });
      await remove.waitFor();
      assert.equal(await remove.isDisabled(), true);
      await review.getByLabel(words.confirm).check();
      await photograph(page, `downloads-removal-review-${language}`);
      await answer(page, 'download_library', { ...downloadAnswers().download_library, entries: [] });
      await remove.click();
      await library.locator('[role="status"]').filter({ hasText: language === 'en' ? 'The downloaded package was removed.' : /./ }).first().waitFor();
      await library.locator('[data-entry="nvidia-581"]').waitFor({ state: 'detached' });
      assert.deepEqual(await sent(page, 'remove_downloaded_package'), [{ planId: 'removal-1', confirmed: true }]);

      const audio = msi.locator('[data-msi-entry="realtek_audio_R.zip"]');
      await audio.getByText(words.attention).waitFor();
      assert.equal(await audio.getByRole('button', { name: words.lanReview }).count(), 0);
      const lan = msi.locator('[data-msi-entry="realtek_pcielan_w11.zip"]');
      await lan.getByRole('button', { name: words.lanReview }).click();
      const install = lan.getByRole('button', { name: words.install });
      await install.waitFor();
      assert.equal(await install.isDisabled(), true);
      await lan.getByLabel(words.accept).check();
      await photograph(page, `downloads-lan-review-${language}`);
      await install.click();
      await lan.locator('.plan-result[data-status="uncertain"]').waitFor();
      await photograph(page, `downloads-lan-result-${language}`);
      assert.deepEqual(await sent(page, 'prepare_msi_install'), [{ fileName: 'realtek_pcielan_w11.zip' }]);
      assert.deepEqual(await sent(page, 'execute_msi_install'), [{ planId: 'lan-review-1', confirmed: true }]);
      assert.deepEqual(await page.evaluate(() => window.backEnd.unbuilt), []);
      assert.deepEqual(errors, []);
    });
  }

  await t.test('shows a failed listing and an unavailable installation in the panels that asked', async () => {
    const answers = downloadAnswers();
    answers.prepare_msi_install = { ...answers.prepare_msi_install, canInstall: false, blockers: ['The MSI LAN installer is not available in this build.'] };
    const { page, errors } = await openPage(emptyStatus(), NO_SETTINGS, answers);
    await fail(page, 'download_library', 'The download library could not be read.');
    await page.click('button[data-nav="downloads"]');
    await page.locator('[data-panel="package-library"] [role="alert"]', { hasText: 'The download library could not be read.' }).waitFor();
    assert.equal(await page.locator('.error-box').count(), 0);
    const lan = page.locator('[data-msi-entry="realtek_pcielan_w11.zip"]');
    await lan.getByRole('button', { name: 'Review installation' }).click();
    await lan.getByText('The MSI LAN installer is not available in this build.').waitFor();
    assert.equal(await lan.getByRole('button', { name: 'Install reviewed driver' }).count(), 0);
    await photograph(page, 'downloads-failures');
    assert.deepEqual(errors, []);
  });
});

// A catalog search of PC's first three devices: one model checked with results, one pending,
// one failed; and how every inventory entry was routed.
function catalogState(statuses = ['checked', 'pending', 'failed']) {
  const queries = statuses.map((status, index) => ({
    id: `query-${index}`, hardwareId: PC[index].hardwareIds[0], deviceIndices: [index], status, hasMore: false,
    error: status === 'failed' ? 'The catalog answered with HTTP 503.' : null,
    rows: status === 'checked' ? [{
      updateId: `update-${index}`, title: `${PC[index].name} driver`, products: 'Windows 11 Client', classification: 'Drivers',
      version: '31.0.101.5590', bytes: 8_388_608, lastUpdated: '2026-10-02',
    }] : [],
  }));
  return {
    inventoryScannedAt: SCANNED_AT, deviceCount: PC.length, routedDeviceCount: 3, queryCount: queries.length,
    completedQueryCount: statuses.filter((status) => status === 'checked').length,
    failedQueryCount: statuses.filter((status) => status === 'failed').length, running: false, cancelled: false, queries,
    routes: PC.map((_, index) => ({
      inventoryIndex: index, status: index < 3 ? 'catalogSearch' : index % 2 ? 'osManaged' : 'catalogDeferred', queryIds: [],
      deferredHardwareIdCount: index < 3 || index % 2 ? 0 : 2,
    })),
  };
}

const CATALOG_WORDS = {
  en: {
    heading: 'Explore Microsoft driver catalog', consent: 'I agree to send these component model IDs for the current scan’s catalog search.',
    carryOn: 'Continue catalog search', checked: 'Queries checked: 1 / 3', done: 'The planned queries have been checked. This does not establish that every driver is up to date.',
    refresh: 'Refresh local state',
  },
  it: {
    heading: 'Esplora il catalogo driver di Microsoft', consent: 'Accetto di inviare questi ID dei modelli dei componenti per la ricerca nel catalogo della scansione attuale.',
    carryOn: 'Continua la ricerca nel catalogo', checked: 'Ricerche controllate: 1 / 3', done: 'Le ricerche previste sono state controllate. Questo non dimostra che ogni driver sia aggiornato.',
    refresh: 'Aggiorna lo stato locale',
  },
};

async function openCatalogPanel(page) {
  await page.locator('details.scan-details > summary').click();
  await page.locator('details.catalog-explore > summary').click();
  return page.locator('[data-panel="catalog-discovery"]');
}

test('Catalog discovery panel', async (t) => {
  const status = { ...emptyStatus(), inventory: inventory(PC) };
  for (const [language, words] of Object.entries(CATALOG_WORDS)) {
    await t.test(`searches again only after consent (${language})`, async () => {
      const { page, errors } = await openPage(status, NO_SETTINGS, { hardware_catalog_state: catalogState() }, BUILT_COMMANDS, language);
      const panel = await openCatalogPanel(page);
      await panel.getByRole('heading', { name: words.heading }).waitFor();
      await panel.getByText(words.checked).waitFor();
      const search = panel.getByRole('button', { name: words.carryOn });
      assert.equal(await search.isDisabled(), true);
      await panel.locator('[data-list="queries"] > summary').click();
      await panel.locator('[data-query="query-2"] > details > summary').click();
      await panel.locator('[data-list="routes"] > summary').click();
      await photograph(page, `catalog-discovery-${language}`);

      await panel.getByLabel(words.consent).check();
      const finished = catalogState(['checked', 'checked', 'checked']);
      await answer(page, 'search_hardware_catalog_all', finished);
      await answer(page, 'hardware_catalog_state', finished);
      await search.click();
      await panel.getByText(words.done).waitFor();
      assert.equal(await panel.getByLabel(words.consent).count(), 0);
      assert.equal(await panel.getByRole('button', { name: words.refresh }).isDisabled(), false);
      await photograph(page, `catalog-discovery-done-${language}`);
      assert.deepEqual(await sent(page, 'search_hardware_catalog_all'), [{ confirmed: true }]);
      assert.deepEqual(await page.evaluate(() => window.backEnd.unbuilt), []);
      assert.deepEqual(errors, []);
    });
  }

  await t.test('refuses a state of another inventory and keeps the search closed', async () => {
    const foreign = { ...catalogState(), inventoryScannedAt: SCANNED_AT - 1 };
    const { page, errors } = await openPage(status, NO_SETTINGS, { hardware_catalog_state: foreign });
    const panel = await openCatalogPanel(page);
    await panel.locator('[role="alert"]').waitFor();
    await panel.locator('.technical-details > summary').click();
    await panel.getByText('Catalog discovery belongs to a different inventory. Scan again before continuing.').waitFor();
    assert.equal(await panel.getByRole('button', { name: 'Continue catalog search' }).count(), 0);
    await photograph(page, 'catalog-discovery-foreign');
    assert.deepEqual(errors, []);
  });
});
