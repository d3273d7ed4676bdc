// The manufacturer pack cache on the Updates page in Debian's Chromium against a scripted desktop
// back end: its interrupted downloads and the verified packs it keeps, each removed from its row, a
// record it cannot read, and the files the program did not make with the folder to clear them from.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { BUILT_COMMANDS, emptyStatus, SCANNED_AT } from './fake-host.mjs';
import { answer, hold, NO_SETTINGS, openPage, photograph, release, sent } from './screens-shared.mjs';

const PACK_COMMANDS = [...BUILT_COMMANDS, 'get_pending_downloads', 'discard_download', 'discard_all_downloads', 'stage_provider_pack'];
const SIZE = 2_684_354_560;
const STORED = {
  offerId: 'provider:dell:' + 'a1'.repeat(32), title: 'Latitude 7440 driver pack', downloadedBytes: SIZE, totalBytes: SIZE,
  updatedAt: SCANNED_AT + 60, stored: true,
};
// Every byte arrived, but the download paused before its verification: still an interrupted one.
const PAUSED = {
  offerId: 'provider:hp:' + 'b2'.repeat(32), title: 'EliteBook 840 G10 driver pack', downloadedBytes: SIZE, totalBytes: SIZE,
  updatedAt: SCANNED_AT, stored: false,
};

const row = (page, title) => page.locator('li.pending-row').filter({ hasText: title });

test('Manufacturer pack cache', async (t) => {
  await t.test('reads a stored pack apart from an interrupted download and removes it from its row', async () => {
    const { page, errors } = await openPage(emptyStatus(), NO_SETTINGS, { get_pending_downloads: [STORED, PAUSED], discard_download: true }, PACK_COMMANDS);
    await page.click('button[data-nav="updates"]');
    const stored = page.getByRole('region', { name: 'Stored manufacturer packs' });
    const interrupted = page.getByRole('region', { name: 'Incomplete manufacturer downloads' });
    await stored.waitFor();
    await photograph(page, 'updates-stored-pack');

    assert.equal(await stored.locator('li.pending-row').count(), 1);
    assert.equal(await interrupted.locator('li.pending-row').count(), 1);
    const kept = row(stored, STORED.title);
    assert.match(await kept.innerText(), /2\.5 GB verified and stored ·/);
    assert.equal(await kept.getByRole('button', { name: 'Resume download' }).count(), 0);
    assert.equal(await kept.getByRole('button', { name: 'Discard incomplete download' }).count(), 0);
    const paused = row(interrupted, PAUSED.title);
    assert.match(await paused.innerText(), /2\.5 GB of 2\.5 GB saved ·/);
    await paused.getByRole('button', { name: 'Discard incomplete download' }).waitFor();

    await hold(page, 'discard_download');
    await kept.getByRole('button', { name: 'Remove stored pack' }).click();
    await answer(page, 'get_pending_downloads', [PAUSED]);
    await release(page, 'discard_download');
    await page.getByText('The incomplete download or stored pack was removed.').waitFor();
    await stored.waitFor({ state: 'detached' });
    assert.deepEqual(await sent(page, 'discard_download'), [{ id: STORED.offerId }]);
    assert.equal(await interrupted.locator('li.pending-row').count(), 1);
    assert.deepEqual(errors, []);
  });

  await t.test('offers removing the stored packs too when the listing fails, in German', async () => {
    const { page, errors } = await openPage(emptyStatus(), NO_SETTINGS, { get_pending_downloads: [STORED] }, PACK_COMMANDS, 'de');
    await page.click('button[data-nav="updates"]');
    const stored = page.getByRole('region', { name: 'Gespeicherte Herstellerpakete' });
    await stored.waitFor();
    await page.evaluate(() => { window.backEnd.failures.get_pending_downloads = 'The OEM pack receipt is corrupt; discard the stored pack to download it again.'; });
    await stored.getByRole('button', { name: 'Gespeichertes Paket entfernen' }).click();
    const removeAll = page.getByRole('button', { name: 'Alle unvollständigen Downloads und gespeicherten Pakete entfernen' });
    await removeAll.waitFor();
    assert.deepEqual(await sent(page, 'discard_download'), [{ id: STORED.offerId }]);
    await photograph(page, 'updates-pack-cache-issue-de');
    await removeAll.click();
    await page.waitForFunction(() => window.backEnd.sent('discard_all_downloads').length === 1);
    assert.deepEqual(errors, []);
  });

  await t.test('shows a damaged record with its own removal and names the files the program did not make', async () => {
    const folder = '/home/user/.local/share/quillet-driver/provider-packages';
    const BROKEN = {
      offerId: 'pack-' + 'c3'.repeat(32) + '.json', title: 'pack-' + 'c3'.repeat(32) + '.json', downloadedBytes: 0,
      totalBytes: 0, updatedAt: 0, stored: false, broken: true, foreign: false, folder: '',
    };
    const foreign = Array.from({ length: 65 }, (_, at) => ({
      offerId: '', title: `Thumbs-${at}.db`, downloadedBytes: 0, totalBytes: 0, updatedAt: 0, stored: false,
      broken: false, foreign: true, folder,
    }));
    const { page, errors } = await openPage(emptyStatus(), NO_SETTINGS,
      { get_pending_downloads: [STORED, BROKEN, ...foreign], discard_download: true }, PACK_COMMANDS);
    await page.click('button[data-nav="updates"]');
    const damaged = page.getByRole('region', { name: 'Damaged download records' });
    const others = page.getByRole('region', { name: 'Files this program did not make' });
    await damaged.waitFor();
    await photograph(page, 'updates-pack-cache-damaged-and-foreign');

    assert.equal(await page.getByRole('region', { name: 'Stored manufacturer packs' }).locator('li.pending-row').count(), 1);
    assert.equal(await others.locator('.foreign-files li').count(), 65);
    assert.equal(await others.locator('code.pack-cache-folder').innerText(), folder);
    await others.getByText('Thumbs-64.db').waitFor();
    await hold(page, 'discard_download');
    await row(damaged, BROKEN.title).getByRole('button', { name: 'Remove damaged record' }).click();
    await answer(page, 'get_pending_downloads', [STORED, ...foreign]);
    await release(page, 'discard_download');
    await damaged.waitFor({ state: 'detached' });
    assert.deepEqual(await sent(page, 'discard_download'), [{ id: BROKEN.offerId }]);
    assert.deepEqual(errors, []);
  });
});
