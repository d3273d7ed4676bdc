// The Scan screen in Debian's Chromium against a scripted desktop back end.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { devices, emptyStatus, freshFor, inventory, offer, SCANNED_AT } from './fake-host.mjs';
import { expectFocus } from './harness.mjs';
import {
  answer, fail, FOUND, hold, NO_SETTINGS, openPage, PC, photograph, release, REPORT, sent, startRunningScan, update,
} from './screens-shared.mjs';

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
        operation: null, lastError: 'Scan stopped. Remaining sources were not checked.', lastErrorKind: 'cancelled',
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
    // Named by its identifier, in the window's own words, whatever name the back end gave it.
    await page.getByText('The following sources could not complete their checks: Intel drivers.').waitFor();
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
