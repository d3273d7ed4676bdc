// The download and installation review dialog in Debian's Chromium against a scripted desktop back
// end: select an offer, review it, confirm, watch the progress and read the result, in two
// languages; a late answer never opens over another page, and closing gives the focus back.
// Screenshots go to build/screenshots/ of the repository.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { BUILT_COMMANDS, devices, emptyStatus, freshFor, installFakeHost, inventory, offer } from './fake-host.mjs';
import { browserForFile, expectFocus, newWatchedPage, screenshot } from './harness.mjs';

const SHOTS = fileURLToPath(new URL('../../../build/screenshots/', import.meta.url));
const NO_SETTINGS = { ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] };
const PLAN_COMMANDS = ['prepare_install', 'execute_plan', 'save_plan', 'prepare_saved_job', 'reconcile_saved_job', 'remove_saved_job'];
const PC = devices(4);
const NOW = Math.floor(Date.now() / 1000);
const STATUS = {
  ...emptyStatus(),
  inventory: inventory(PC),
  updateFreshness: freshFor(3600),
  search: {
    updates: [offer('wu:a:1', [PC[1].id], { title: 'Intel Ethernet driver' }), offer('wu:b:1', [PC[2].id])],
    sources: [{ id: 'windows-update', name: 'Windows Update', status: 'checked', message: null }],
  },
};
const REVIEW = {
  id: 'review-1', createdAt: NOW, expiresAt: NOW + 600, requiresAdmin: true, queuedJobId: null,
  backupPolicy: 'Before installation: export existing OEM driver packages.', warnings: [],
  updates: [{
    id: 'wu:a:1', name: 'Intel Ethernet driver', deviceNames: [PC[1].name], currentVersion: '1.0.0.1', targetVersion: '23.1.0.4',
    source: 'windows-update', canInstall: true, eulaText: 'Intel license terms.', sizeBytes: 12_582_912,
  }],
};
const RESULT = {
  operationId: 'op-1', outcome: 'success', message: 'Windows Update downloaded the selected driver.', rebootRequired: false,
  updates: [{ id: 'wu:a:1', title: 'Intel Ethernet driver', result: 'downloaded', hresult: null, rebootRequired: false }],
  backupId: null,
};
// What each language's page says, as a native speaker reads it.
const WORDS = {
  en: {
    title: 'Review driver downloads', accept: 'I have read and accept the license terms shown above.', confirm: 'Confirm download',
    result: 'Operation completed', dismiss: 'Dismiss operation result', cancel: 'Cancel', expired: 'This review has expired.',
  },
  fr: {
    title: 'Examen des téléchargements de pilotes', accept: 'J’ai lu et j’accepte les conditions de licence affichées ci-dessus.',
    confirm: 'Confirmer le téléchargement', result: 'Opération terminée', dismiss: 'Masquer le résultat de l’opération',
    cancel: 'Annuler', expired: 'Cet examen a expiré.',
  },
};

const browser = browserForFile();

async function openPage(language) {
  const { page, errors } = await newWatchedPage(browser, language);
  await page.addInitScript(installFakeHost, {
    status: STATUS, settings: NO_SETTINGS, answers: { prepare_install: REVIEW, execute_plan: RESULT },
    commands: [...BUILT_COMMANDS, ...PLAN_COMMANDS],
  });
  await page.goto(`${browser.origin}/`);
  await page.locator('nav[aria-label]').first().waitFor();
  await page.waitForFunction(() => window.backEnd.sent('get_settings').length > 0);
  return { page, errors };
}

const sent = (page, command) => page.evaluate((name) => window.backEnd.sent(name), command);
const answer = (page, command, value) => page.evaluate(([name, v]) => { window.backEnd.answers[name] = v; }, [command, value]);
const hold = (page, command) => page.evaluate((name) => window.backEnd.hold(name), command);
const release = (page, command) => page.evaluate((name) => window.backEnd.release(name), command);
const rowReview = async (page) => {
  if (await page.locator('.offer-details').count() === 0) await page.locator('.offer-toggle').first().click();
  const button = page.locator('.offer-details button.primary');
  await button.click();
  return button;
};

for (const language of ['en', 'fr']) {
  const words = WORDS[language];
  test(`The review road (${language})`, async (t) => {
    const { page, errors } = await openPage(language);
    await page.click('button[data-nav="updates"]');
    await page.locator('.offer-rows').waitFor();

    await t.test('select, review, confirm, progress and result', async () => {
      await page.locator('.offer-row input[type="checkbox"]').first().check();
      await page.locator('.selection-bar button.primary').click();
      const dialog = page.getByRole('dialog', { name: words.title });
      await dialog.waitFor();
      assert.deepEqual(await sent(page, 'prepare_install'), [{ ids: ['wu:a:1'] }]);
      await dialog.locator('.review-license summary').click();
      await dialog.getByText('Intel license terms.').waitFor();
      const confirm = dialog.getByRole('button', { name: words.confirm });
      assert.equal(await confirm.isDisabled(), true);
      await screenshot(page, { path: `${SHOTS}review-dialog-${language}.png` });
      await dialog.getByLabel(words.accept).check();
      await hold(page, 'execute_plan');
      await confirm.click();
      await dialog.waitFor({ state: 'detached' });
      await page.locator('.operation-panel').waitFor();
      await screenshot(page, { path: `${SHOTS}review-progress-${language}.png` });
      await release(page, 'execute_plan');
      const result = page.getByRole('status', { name: words.result === 'Operation completed' ? 'Operation result' : 'Résultat de l’opération' });
      await result.getByRole('heading', { name: words.result }).waitFor();
      await result.locator('[data-result="downloaded"]').waitFor();
      await screenshot(page, { path: `${SHOTS}review-result-${language}.png` });
      assert.deepEqual(await sent(page, 'execute_plan'), [{ planId: 'review-1', action: 'download', acceptEula: true }]);
      // The finished download left the selection, and the result stays on another page.
      assert.equal(await page.locator('.offer-row input[type="checkbox"]').first().isChecked(), false);
      await page.click('button[data-nav="drivers"]');
      await result.waitFor();
      await result.getByRole('button', { name: words.dismiss }).click();
      await result.waitFor({ state: 'detached' });
      await page.click('button[data-nav="updates"]');
    });

    await t.test('a review answered after the page changed does not open', async () => {
      await hold(page, 'prepare_install');
      await rowReview(page);
      await page.waitForFunction(() => window.backEnd.sent('prepare_install').length === 2);
      await page.click('button[data-nav="drivers"]');
      await release(page, 'prepare_install');
      await page.click('button[data-nav="updates"]');
      await page.locator('.offer-rows').waitFor();
      assert.equal(await page.getByRole('dialog').count(), 0);
    });

    await t.test('cancelling gives the focus back to the button that asked', async () => {
      const button = await rowReview(page);
      const dialog = page.getByRole('dialog', { name: words.title });
      await dialog.getByRole('button', { name: words.cancel }).click();
      await dialog.waitFor({ state: 'detached' });
      await expectFocus(page, await button.textContent());
    });

    await t.test('an expired review says so and cannot be confirmed', async () => {
      await answer(page, 'prepare_install', { ...REVIEW, id: 'review-old', expiresAt: NOW - 1 });
      await rowReview(page);
      const dialog = page.getByRole('dialog', { name: words.title });
      await dialog.getByText(words.expired, { exact: false }).waitFor();
      await dialog.getByLabel(words.accept).check();
      assert.equal(await dialog.getByRole('button', { name: words.confirm }).isDisabled(), true);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(await sent(page, 'execute_plan'), [{ planId: 'review-1', action: 'download', acceptEula: true }]);
    });

    assert.deepEqual(errors, []);
    await page.close();
  });
}
