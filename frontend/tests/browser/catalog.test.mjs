// The catalog discovery panel of the Scan screen in Debian's Chromium against a scripted desktop
// back end.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { BUILT_COMMANDS, devices, emptyStatus, inventory, SCANNED_AT } from './fake-host.mjs';
import { answer, NO_SETTINGS, openPage, PC, photograph, sent, update } from './screens-shared.mjs';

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
