// The plan road on the Updates page, and the pages of a build that lacks some commands, in Debian's
// Chromium against a scripted desktop back end.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { BUILT_COMMANDS, devices, emptyStatus, freshFor, inventory, offer, SCANNED_AT } from './fake-host.mjs';
import {
  answer, fail, NO_SETTINGS, openPage, PC, photograph, release, REPORT, searchedStatus, sent, startRunningScan, update,
} from './screens-shared.mjs';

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

  const STANDING_SOURCES = [
    { id: 'windows-update', name: 'Windows Update', status: 'checked', message: null },
    { id: 'intel-official', name: 'Intel official', status: 'notApplicable', message: 'No Intel device.' },
    { id: 'oem-deployment', name: 'OEM deployment catalogs', status: 'unsupported', message: 'Not a supported model.' },
    { id: 'manufacturer-catalog', name: 'Manufacturer catalog', status: 'not-configured', message: 'No feed.' },
  ];
  await t.test('a scan whose catalog search failed says so, and no page asks for a command this build lacks', async () => {
    const { page, errors } = await openPage({ ...emptyStatus(), inventory: inventory(PC) });
    await startRunningScan(page);
    await answer(page, 'search_hardware_catalog_all', { ...REPORT, queryCount: 36, completedQueryCount: 0, failedQueryCount: 36 });
    await update(page, {
      operation: null,
      scanProgress: { stage: 'results', completedChecks: 6, totalChecks: 6, state: 'completed' },
      updateFreshness: freshFor(3600),
      search: { updates: [], sources: STANDING_SOURCES },
    });
    await release(page, 'search_hardware_catalog_all');
    await page.getByText('36 of 36 catalog queries failed; check the connection.').waitFor();
    await page.getByRole('heading', { name: '0 drivers available' }).waitFor();
    await photograph(page, 'scan-catalog-failed');

    await visit(page, 'updates');
    await page.getByText('This scan found no packages to review').waitFor();
    // Sources that stood aside are named as such, not counted as failures.
    await page.getByText('Not applicable to this PC: Intel drivers, OEM deployment catalogs.').waitFor();
    await page.getByText('Not offered in this build: Manufacturer catalog.').waitFor();
    assert.equal(await page.locator('.sources-unchecked').count(), 0);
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

  await t.test('Updates names each source it could not check with its reason, and every page says the same of the others', async () => {
    const failed = { id: 'amd-graphics-official', name: 'AMD graphics', status: 'error', message: 'AMD could not be reached.' };
    const { page, errors } = await openPage({
      ...emptyStatus(), inventory: inventory(PC), updateFreshness: freshFor(3600),
      search: { updates: [], sources: [...STANDING_SOURCES, failed] },
    });
    await visit(page, 'updates');
    await page.getByText('Could not check 1 of 5 sources; what it offers for this PC is unknown.').waitFor();
    const named = page.locator('.sources-unchecked-list li');
    assert.deepEqual(await named.allTextContents(), ['AMD Radeon recommended package · Unavailable · AMD could not be reached.']);
    await page.getByText('Not applicable to this PC: Intel drivers, OEM deployment catalogs.').waitFor();

    await visit(page, 'drivers');
    const states = page.locator('.coverage-list .coverage-state');
    await states.first().waitFor({ state: 'attached' });
    const shown = await states.allTextContents();
    assert.deepEqual(shown.filter((text) => text === 'Not applicable').length, 2, shown.join(', '));
    assert.equal(shown.includes('Unsupported'), false, shown.join(', '));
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
