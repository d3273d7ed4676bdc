// The Devices and Updates screens in Debian's Chromium against a scripted desktop back end.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { devices, emptyStatus, freshFor, inventory, offer } from './fake-host.mjs';
import { expectAttribute } from './harness.mjs';
import { NO_SETTINGS, openPage, PC, photograph, searchedStatus, sent, update } from './screens-shared.mjs';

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

  await t.test('Scan and Devices count the same devices; the root of the device tree is none of them', async () => {
    const pc = devices(6);
    const root = { ...pc[0], id: 'HTREE\\ROOT\\0', name: 'Windows device tree', class: 'System', hardwareIds: [], driverVersion: null };
    const { page, errors } = await openPage(searchedStatus([root, ...pc], []));
    const head = page.locator('section.unified-results .unified-head p.muted').first();
    await head.waitFor();
    assert.equal(await head.textContent(), `0 packages · ${pc.length} devices`);
    assert.equal(await page.getByText('Windows device tree').count(), 0);
    await page.click('button[data-nav="drivers"]');
    const summary = page.locator('.inventory-summary > span').first();
    await summary.waitFor();
    assert.equal(await summary.textContent(), `${pc.length} connected devices`);
    assert.equal(await page.getByText('Windows device tree').count(), 0);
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
