// The component compatibility review on the Updates page against a scripted desktop back end: a
// resolution run, the package list it leaves, a metadata check, the approved download and its
// verification results, in two languages; then a batch that does not add up; and the catalog
// package review of the web preview on its sample answers. Screenshots go where the other walks
// put theirs.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { BUILT_COMMANDS, devices, emptyStatus, installFakeHost, inventory, SCANNED_AT } from './fake-host.mjs';
import { browserForFile, newWatchedPage, screenshot } from './harness.mjs';

const SHOTS = fileURLToPath(new URL('../../../build/screenshots/', import.meta.url));
const SETTINGS = { ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] };
const COMMANDS = [...BUILT_COMMANDS, 'catalog_resolution_state', 'resolve_catalog_candidates'];
const PC = devices(6);
const DIGEST = 'e7'.repeat(32);

const browser = browserForFile();

// Two models checked: Wi-Fi with two versions of one provider's package, audio with one.
const CATALOG = {
  inventoryScannedAt: SCANNED_AT, deviceCount: PC.length, routedDeviceCount: 2, queryCount: 2, completedQueryCount: 2,
  failedQueryCount: 0, running: false, cancelled: false, routes: [],
  queries: [
    { id: 'q-wifi', hardwareId: PC[1].hardwareIds[0], deviceIndices: [1], status: 'checked', hasMore: false, error: null, rows: [
      { updateId: 'wifi-new', title: 'Wi-Fi driver 23.2', products: 'Windows 11', classification: 'Drivers', version: '23.2.0.1', bytes: 9_437_184, lastUpdated: '2026-10-02' },
      { updateId: 'wifi-old', title: 'Wi-Fi driver 23.1', products: 'Windows 11', classification: 'Drivers', version: '23.1.0.9', bytes: 9_000_000, lastUpdated: '2026-08-02' },
    ] },
    { id: 'q-audio', hardwareId: PC[2].hardwareIds[0], deviceIndices: [2], status: 'checked', hasMore: false, error: null, rows: [
      { updateId: 'audio-1', title: 'Audio driver 6.1', products: 'Windows 11', classification: 'Drivers', version: '6.1.0.0', bytes: 20_971_520, lastUpdated: '2026-09-12' },
    ] },
  ],
};

const applicability = (index, candidateVersion, status = 'newer') => ({
  deviceId: PC[index].id, name: PC[index].name, exactHardwareIds: PC[index].hardwareIds, compatibleModelIds: [], classMatches: true,
  classReviewRequired: false, installedVersion: PC[index].driverVersion, candidateVersion, installedProvider: PC[index].manufacturer,
  candidateProvider: PC[index].manufacturer, providerMatches: true, status,
});
const RESOLVED = {
  inventoryScannedAt: SCANNED_AT, total: 3, completed: 3, pending: 0, failed: 0, reviewable: 3, running: false, cancelled: false,
  candidates: [
    { updateId: 'wifi-new', queryId: 'q-wifi', status: 'reviewable', title: 'Wi-Fi driver 23.2', message: '', packageSha256: DIGEST, devices: [applicability(1, '23.2.0.1')] },
    { updateId: 'wifi-old', queryId: 'q-wifi', status: 'reviewable', title: 'Wi-Fi driver 23.1', message: '', packageSha256: null, devices: [applicability(1, '23.1.0.9')] },
    { updateId: 'audio-1', queryId: 'q-audio', status: 'reviewable', title: 'Audio driver 6.1', message: '', packageSha256: null, devices: [applicability(2, '6.1.0.0', 'missing')] },
  ],
};
const REVIEW = {
  id: 'review-1', expiresAt: Math.floor(Date.now() / 1000) + 900, totalBytes: 9_437_184,
  packages: [{ updateId: 'wifi-new', title: 'Wi-Fi driver 23.2', version: '23.2.0.1', bytes: 9_437_184, deviceNames: [PC[1].name], sha256: DIGEST }],
  skipped: [{ title: 'Audio driver 6.1', message: 'The catalog did not describe this package.' }],
};
const RESULTS = {
  cancelled: false,
  packages: [{
    updateId: 'wifi-new', title: 'Wi-Fi driver 23.2', status: 'metadataVerified', fileName: 'C:\\ProgramData\\Quillet\\catalog\\wifi-new.cab',
    message: 'The package matched its catalog metadata.', publisher: 'Microsoft Windows Hardware Compatibility Publisher',
    dmaRemappingReviewRequired: true,
    devices: [{ name: PC[1].name, installedVersion: PC[1].driverVersion, packageVersion: '23.2.0.1', missing: false, replacement: false }],
    payloadVerification: { status: 'verified', fileCount: 14, message: 'All files matched the signed catalog.' },
  }],
};

const WORDS = {
  en: {
    find: 'Find reviewable packages', carryOn: 'Continue compatibility review', stop: 'Stop after this batch', packages: '2 packages ready for further review',
    devices: '2 distinct devices represented', evidence: 'Per-device comparison evidence', selected: '1 / 16 selected',
    check: 'Check selection', approve: 'I approve downloading these packages for local verification.',
    download: 'Download and verify', results: 'Package verification results',
    payload: 'All 14 package files authenticated. Installation compatibility still pending.',
  },
  it: {
    find: 'Trova pacchetti da esaminare', carryOn: 'Continua la verifica di compatibilità', stop: 'Interrompi dopo questo gruppo', packages: '2 pacchetti pronti per un ulteriore esame',
    devices: '2 dispositivi distinti rappresentati', evidence: 'Dati di confronto per dispositivo', selected: '1 / 16 selezionati',
    check: 'Controlla la selezione', approve: 'Approvo il download di questi pacchetti per la verifica locale.',
    download: 'Scarica e verifica', results: 'Risultati della verifica dei pacchetti',
    payload: 'Tutti i 14 file del pacchetto sono autenticati. La compatibilità di installazione è ancora da verificare.',
  },
};

async function openPage(answers, language = 'en') {
  const { page, errors } = await newWatchedPage(browser, language);
  const status = { ...emptyStatus(), inventory: inventory(PC) };
  await page.addInitScript(installFakeHost, { status, settings: SETTINGS, answers, commands: COMMANDS });
  await page.goto(`${browser.origin}/`);
  await page.locator('nav[aria-label]').first().waitFor();
  // The Scan page's discovery panel hands the catalog search to the other catalog panels.
  await page.waitForFunction(() => window.backEnd.sent('hardware_catalog_state').length > 0);
  await page.click('button[data-nav="updates"]');
  return { page, errors, panel: page.locator('[data-panel="compatibility-review"]') };
}

const hold = (page, command) => page.evaluate((name) => window.backEnd.hold(name), command);
const release = (page, command) => page.evaluate((name) => window.backEnd.release(name), command);
const answer = (page, command, value) => page.evaluate(([name, v]) => { window.backEnd.answers[name] = v; }, [command, value]);
const sent = (page, command) => page.evaluate((name) => window.backEnd.sent(name), command);
const shot = (page, name) => screenshot(page, { path: `${SHOTS}${name}.png`, fullPage: true });

test('Component compatibility review', async (t) => {
  for (const [language, words] of Object.entries(WORDS)) {
    await t.test(`finds reviewable packages and downloads one for verification (${language})`, async () => {
      const { page, errors, panel } = await openPage({ hardware_catalog_state: CATALOG, catalog_resolution_state: null }, language);
      await panel.locator('.resolution-evidence > summary').click();
      await shot(page, `compat-empty-${language}`);

      await answer(page, 'resolve_catalog_candidates', RESOLVED);
      await hold(page, 'resolve_catalog_candidates');
      await panel.getByRole('button', { name: words.find }).click();
      await panel.getByRole('button', { name: words.stop }).waitFor();
      await shot(page, `compat-working-${language}`);
      await release(page, 'resolve_catalog_candidates');

      await panel.getByText(words.packages).waitFor();
      await panel.getByText(words.devices).waitFor();
      const review = panel.locator('[data-panel="catalog-packages"]');
      // The older Wi-Fi version is left to the full view.
      assert.deepEqual(await review.locator('[data-update]').evaluateAll((rows) => rows.map((row) => row.dataset.update)),
        ['wifi-new', 'audio-1']);
      // Nothing is left pending or failed, so there is nothing to continue.
      assert.equal(await panel.getByRole('button', { name: words.carryOn }).isDisabled(), true);
      await shot(page, `compat-packages-${language}`);

      await answer(page, 'prepare_catalog_packages', REVIEW);
      await review.locator('[data-update="wifi-new"] input[type="checkbox"]').check();
      await review.getByText(words.selected).waitFor();
      await review.getByRole('button', { name: words.check }).click();
      const approve = review.getByLabel(words.approve);
      await approve.waitFor();
      const download = review.getByRole('button', { name: words.download, exact: true });
      assert.equal(await download.isDisabled(), true);
      await shot(page, `compat-review-${language}`);

      await answer(page, 'execute_catalog_packages', RESULTS);
      // The panel reads the saved results again once the download no longer holds it disabled.
      await answer(page, 'catalog_package_results', RESULTS);
      await approve.check();
      await download.click();
      await review.getByText(words.results).waitFor();
      await review.getByText(words.payload).waitFor();
      await shot(page, `compat-results-${language}`);

      assert.deepEqual(await sent(page, 'resolve_catalog_candidates'), [{ confirmed: true }]);
      assert.deepEqual(await sent(page, 'prepare_catalog_packages'), [{ selections: [{ queryId: 'q-wifi', updateId: 'wifi-new' }] }]);
      assert.deepEqual(await sent(page, 'execute_catalog_packages'), [{ reviewId: 'review-1', confirmed: true }]);
      assert.deepEqual(await page.evaluate(() => window.backEnd.unbuilt), []);
      assert.deepEqual(errors, []);
    });
  }

  await t.test('ends a run whose batch does not add up and keeps the review resumable', async () => {
    const { page, errors, panel } = await openPage({ hardware_catalog_state: CATALOG, catalog_resolution_state: null });
    await answer(page, 'resolve_catalog_candidates', { ...RESOLVED, completed: 2, pending: 0 });
    await panel.locator('.resolution-evidence > summary').click();
    await panel.getByRole('button', { name: 'Find reviewable packages' }).click();
    await panel.locator('[role="alert"]', { hasText: 'Invalid catalog assessment progress; scan again.' }).waitFor();
    assert.equal(await panel.getByRole('button', { name: 'Find reviewable packages' }).isDisabled(), false);
    await shot(page, 'compat-invalid-progress');
    assert.deepEqual(errors, []);
  });
});

test('Catalog package review in the web preview', async () => {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  await page.addInitScript(() => localStorage.setItem('harnel-language', 'en'));
  await page.goto(`${browser.origin}/`);
  await page.click('button[data-nav="drivers"]');
  await page.getByRole('button', { name: 'Explore preview' }).click();
  await page.locator('.device-chip', { hasText: 'Studio PC' }).waitFor();
  await page.locator('details.scan-details > summary').click();
  await page.locator('details.catalog-explore > summary').click();
  const review = page.locator('[data-panel="catalog-packages"]');
  await review.getByText('4 unique candidates').waitFor();

  // An entry the catalog did not describe cannot be checked alone; beside another it is excluded.
  await review.getByLabel('Find a device, package or version').fill('audio');
  await review.getByText('2 of 4 candidates match your search.').waitFor();
  await review.locator('[data-update="sample-audio-2"] input[type="checkbox"]').check();
  await review.getByRole('button', { name: 'Check selection' }).click();
  await review.locator('[role="alert"]').waitFor();
  await screenshot(page, { path: `${SHOTS}catalog-packages-preview-failure.png`, fullPage: true });

  await review.getByRole('button', { name: 'Select this page' }).click();
  await review.getByText('2 / 16 selected').waitFor();
  await review.getByRole('button', { name: 'Check selection' }).click();
  await review.getByText('Excluded from this download').waitFor();
  await review.getByLabel('I approve downloading these packages for local verification.').check();
  await review.getByRole('button', { name: 'Download and verify', exact: true }).click();
  await review.getByText('Package verification results').waitFor();
  await review.getByText('Security review required', { exact: false }).first().waitFor();
  await screenshot(page, { path: `${SHOTS}catalog-packages-preview-results.png`, fullPage: true });
  assert.deepEqual(errors, []);
});
