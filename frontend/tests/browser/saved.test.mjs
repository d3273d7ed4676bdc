// The Updates page's saved operations, the Recovery page's kept reviews and the catalog panel's
// focus in Debian's Chromium against the scripted desktop back end, with the saved-job commands of
// the desktop build. Each walk runs in two languages on one page; a missing text key or a console
// error fails it. Photographs go to build/screenshots/.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { dictionary } from '../../src/texts/dictionary.js';
import { createTranslator } from '../../src/texts/translate.js';
import { BUILT_COMMANDS, devices, emptyStatus, freshFor, installFakeHost, inventory, offer, SCANNED_AT } from './fake-host.mjs';
import { browserForFile, screenshot } from './harness.mjs';

const SHOTS = fileURLToPath(new URL('../../../build/screenshots/', import.meta.url));
const NO_SETTINGS = { ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] };
const COMMANDS = [...BUILT_COMMANDS, 'prepare_install', 'execute_plan', 'save_plan', 'prepare_saved_job', 'reconcile_saved_job',
  'remove_saved_job', 'get_recovery'];
const LANGUAGES = ['en', 'it'];
const PC = devices(6);
const now = () => Math.floor(Date.now() / 1000);

const browser = browserForFile();

async function openPage({ status, answers, language }) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 900 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  await page.addInitScript((code) => localStorage.setItem('harnel-language', code), language);
  await page.addInitScript(installFakeHost, { status, settings: NO_SETTINGS, answers, commands: COMMANDS });
  await page.goto(`${browser.origin}/`);
  await page.locator('nav[aria-label]').first().waitFor();
  await page.waitForFunction(() => window.backEnd.sent('get_settings').length > 0);
  return { page, errors };
}

const visit = (page, id) => page.click(`button[data-nav="${id}"]`);
const sent = (page, command) => page.evaluate((name) => window.backEnd.sent(name), command);
const fail = (page, command, text) => page.evaluate(([name, v]) => { window.backEnd.failures[name] = v; }, [command, text]);
const hold = (page, command) => page.evaluate((name) => window.backEnd.hold(name), command);
const release = (page, command) => page.evaluate((name) => window.backEnd.release(name), command);
const shoot = (page, name) => screenshot(page, { path: `${SHOTS}${name}.png`, fullPage: true });

const WU_A = offer('wu:a:1', [PC[1].id], { title: 'Intel Ethernet driver' });
const WU_B = offer('wu:b:1', [PC[2].id], { title: 'Realtek Audio driver' });
const STATUS = {
  ...emptyStatus(), inventory: inventory(PC), updateFreshness: freshFor(3600),
  search: { updates: [WU_A, WU_B], sources: [{ id: 'windows-update', name: 'Windows Update', status: 'checked', message: null }] },
};

const attempt = (outcome, results = []) => ({
  operationId: `op-${outcome}`, updateIds: ['wu:a:1'], startedAt: SCANNED_AT, finishedAt: null, outcome,
  message: 'The worker result was not confirmed.', results,
});
const job = (id, phase, fields) => ({
  id, source: 'windows-update', action: 'install', items: [{ id: 'wu:a:1', title: 'Intel Ethernet driver' }],
  createdAt: SCANNED_AT, updatedAt: SCANNED_AT, phase, attempts: [], ...fields,
});
const JOBS = [
  job('unconfirmed', 'needsAttention', {
    attempts: [attempt('unconfirmed', [
      { updateId: 'wu:a:1', status: 'failed', hresult: -2145124329, rebootRequired: true },
      { updateId: 'wu:gone:1', status: 'installed', hresult: null, rebootRequired: false },
    ])],
  }),
  job('saved', 'needsReview', {
    action: 'download', items: [{ id: 'wu:a:1', title: 'Intel Ethernet driver' }, { id: 'wu:b:1', title: 'Realtek Audio driver' }],
  }),
  job('catalog', 'completed', { source: 'manufacturer-catalog', action: 'download', attempts: [attempt('completed')] }),
  job('tired', 'failed', { attempts: Array.from({ length: 10 }, () => attempt('failed')) }),
];
const REPORT_PATH = 'C:\\Users\\Ada\\AppData\\Local\\Quillet Driver\\operation-report-1.json';
const point = (createdAt) => ({
  plan: { id: `rp-${createdAt}`, createdAt, expiresAt: createdAt + 300, description: 'Quillet Driver manual restore point',
    requiresAdmin: true, requiresSignedBuild: true, message: null, warnings: [] },
  creationAvailable: true, blocker: null,
});
const PLAN = {
  id: 'again-1', createdAt: now(), expiresAt: now() + 600, requiresAdmin: false, backupPolicy: 'Download only.', warnings: [],
  queuedJobId: 'saved',
  updates: [{ id: 'wu:a:1', name: 'Intel Ethernet driver', deviceNames: [PC[1].name], currentVersion: '1.0.0.1',
    targetVersion: '23.1.0.4', source: 'windows-update', canInstall: true, eulaText: null, sizeBytes: 12_582_912 }],
};

for (const language of LANGUAGES) {
  const { t } = createTranslator(dictionary, language);

  const savedOperations = async (page) => {
    await visit(page, 'updates');
    const panel = page.locator('details[data-panel="saved-jobs"]');
    const card = (id) => panel.locator(`[data-job="${id}"]`);
    const button = (id, key) => card(id).getByRole('button', { name: t(`workspace.jobs.${key}`), exact: true });
    await card('unconfirmed').waitFor();
    // A job waiting for its result opens the section by itself.
    assert.equal(await panel.evaluate((element) => element.open), true);
    assert.equal(await panel.locator('summary .badge').textContent(), '4');
    await card('unconfirmed').getByText(t('workspace.jobs.workerActive')).waitFor();
    assert.equal(await button('unconfirmed', 'remove').count(), 0);
    assert.equal(await button('tired', 'review').count(), 0);
    assert.equal(await button('catalog', 'report').count(), 0);
    assert.equal(await button('saved', 'report').count(), 0);
    await card('unconfirmed').locator('.job-results > summary').click();
    await card('unconfirmed').getByText(`${t('workspace.jobs.recordedUpdate')}: ${t('workspace.jobs.status.installed')}`).waitFor();
    await card('unconfirmed').getByText(`Intel Ethernet driver: ${t('workspace.jobs.status.failed')}${t('workspace.jobs.restartReported')}`
      + t('workspace.jobs.windowsResult', { code: -2145124329 })).waitFor();
    await panel.scrollIntoViewIfNeeded();
    await shoot(page, `saved-jobs-${language}`);

    await button('unconfirmed', 'report').click();
    await page.locator('.notice', { hasText: t('app.notice.operationReportSaved', { path: REPORT_PATH }) }).waitFor();
    assert.deepEqual(await sent(page, 'export_operation_report'), [{ operationId: 'op-unconfirmed' }]);

    // A refused check shows in the page's shared error box, as every user command does.
    const refusal = 'No matching protected result could be confirmed. The worker may still be active.';
    await fail(page, 'reconcile_saved_job', refusal);
    await button('unconfirmed', 'check').click();
    await page.locator('.error-box', { hasText: refusal }).waitFor();
    assert.deepEqual(await sent(page, 'reconcile_saved_job'), [{ id: 'unconfirmed' }]);

    // An answer that arrives after the user left the page opens no review.
    await page.getByRole('checkbox', { name: t('updates.select', { name: PC[2].name }) }).check();
    await hold(page, 'prepare_saved_job');
    await button('saved', 'review').click();
    await visit(page, 'drivers');
    await release(page, 'prepare_saved_job');
    await visit(page, 'updates');
    await page.waitForFunction((label) => [...document.querySelectorAll('[data-job="saved"] button')]
      .some((element) => element.textContent === label && !element.disabled), t('workspace.jobs.review'));
    assert.equal(await page.locator('[data-panel="plan"]').count(), 0);
    assert.equal(await page.locator('.offer-rows input[type="checkbox"]:checked').count(), 0);

    // A review closed without confirming gives the keyboard back to the button that asked for it.
    await button('saved', 'review').click();
    const review = page.locator('[data-panel="plan"]');
    await review.getByText('23.1.0.4', { exact: false }).waitFor();
    assert.equal(await review.getAttribute('data-action'), 'download');
    await review.getByRole('button', { name: t('review.cancel'), exact: true }).click();
    await page.waitForFunction(() => document.activeElement?.closest('[data-job="saved"]') !== null);
    assert.deepEqual(await sent(page, 'prepare_saved_job'), [{ id: 'saved' }, { id: 'saved' }]);

    // A record that cannot be read empties the list and says what still works.
    await fail(page, 'get_saved_jobs', 'The saved operation record could not be read.');
    await button('tired', 'remove').click();
    await panel.getByText(t('workspace.jobs.readFailedNote')).waitFor();
    assert.equal(await panel.locator('[data-job]').count(), 0);
    await panel.scrollIntoViewIfNeeded();
    await shoot(page, `saved-jobs-unreadable-${language}`);
    assert.deepEqual(await sent(page, 'remove_saved_job'), [{ id: 'tired' }]);
  };

  const keptReview = async (page) => {
    await page.evaluate((answer) => { window.backEnd.answers.prepare_restore_point = answer; }, point(now()));
    await visit(page, 'recovery');
    const card = page.locator('[data-panel="restore-point"]');
    const consent = card.locator('.restore-point-consent');
    await card.getByRole('button', { name: t('workspace.recovery.point.create') }).click();
    await consent.check();
    await visit(page, 'updates');
    await page.locator('[data-panel="saved-jobs"]').waitFor();
    await visit(page, 'recovery');
    await card.getByText(t('workspace.recovery.point.reviewTitle')).waitFor();
    assert.equal(await consent.isChecked(), true);
    assert.equal(await card.locator('.restore-point-confirm').isDisabled(), false);

    // A review kept past its five minutes is shown as expired and cannot be confirmed.
    await page.evaluate((answer) => { window.backEnd.answers.prepare_restore_point = answer; }, point(now() - 400));
    await card.getByRole('button', { name: t('workspace.recovery.point.create') }).click();
    await card.getByText(t('workspace.recovery.point.expired')).waitFor();
    await visit(page, 'activity');
    await visit(page, 'recovery');
    await card.getByText(t('workspace.recovery.point.expired')).waitFor();
    assert.equal(await card.locator('.restore-point-confirm').isDisabled(), true);
    await shoot(page, `recovery-kept-review-${language}`);

    // The answer to a request the user left the page during is dropped; the card does not wait on.
    await hold(page, 'prepare_restore_point');
    await card.getByRole('button', { name: t('workspace.recovery.point.create') }).click();
    await visit(page, 'updates');
    await release(page, 'prepare_restore_point');
    await visit(page, 'recovery');
    await page.waitForFunction(() => document.querySelector('.restore-point-review')?.disabled === false);
    assert.equal(await card.locator('.restore-point-review-box').count(), 0);
    assert.equal(await sent(page, 'prepare_restore_point').then((calls) => calls.length), 3);
  };

  test(`The preview has no saved operations, which live only in the desktop window (${language})`, async () => {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
    await page.addInitScript((code) => localStorage.setItem('harnel-language', code), language);
    await page.goto(`${browser.origin}/`);
    await visit(page, 'drivers');
    await page.locator('.header-action').click();
    await page.locator('main[data-page="scan"] [data-screen="scan"][data-phase="results"]').waitFor();
    await visit(page, 'updates');
    await page.locator('main[data-page="updates"] .selection-bar').waitFor();
    assert.equal(await page.locator('details[data-panel="saved-jobs"]').count(), 0);
    assert.deepEqual(errors, []);
  });

  test(`The desktop window (${language})`, async (step) => {
    const { page, errors } = await openPage({
      status: STATUS, language,
      answers: {
        get_saved_jobs: JOBS, prepare_saved_job: PLAN, export_operation_report: REPORT_PATH, get_recovery: [],
        hardware_catalog_state: null,
      },
    });
    await step.test('opening the catalog discovery moves the keyboard to its heading', async () => {
      await page.locator('details.scan-details > summary').click();
      await page.locator('details.catalog-explore > summary').click();
      await page.waitForFunction(() => document.activeElement?.matches('[data-panel="catalog-discovery"] h3'));
    });
    await step.test('saved operations act through the saved-job commands on the Updates page', () => savedOperations(page));
    await step.test('the Recovery page keeps its restore-point review across pages', () => keptReview(page));
    assert.deepEqual(await page.evaluate(() => window.backEnd.unbuilt), []);
    assert.deepEqual(errors, []);
  });
}
