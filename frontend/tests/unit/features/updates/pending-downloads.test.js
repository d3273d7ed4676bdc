import { describe, expect, it } from 'vitest';

import { groupPending, pendingReading } from '../../../../src/features/updates/pending-downloads.js';

const row = (offerId, downloadedBytes, fields = {}) => ({
  offerId, title: `Pack ${offerId}`, downloadedBytes, totalBytes: 100, updatedAt: 30, stored: false, ...fields,
});

describe('manufacturer pack cache rows', () => {
  // A paused download can hold every byte before its verification ran: only `stored` says kept.
  it.each([
    ['a partly saved download', row('a', 40), { stored: false, resumable: true, remove: 'Discard incomplete download' }],
    ['a download holding every byte, never verified', row('b', 100), { stored: false, resumable: true, remove: 'Discard incomplete download' }],
    ['a verified pack kept by its receipt', row('c', 100, { stored: true }), { stored: true, resumable: false, remove: 'Remove stored pack' }],
    ['a row of a back end that marks nothing', { ...row('d', 100), stored: undefined }, { stored: false, resumable: true, remove: 'Discard incomplete download' }],
    ['a record that cannot be read', row('pack-1.json', 0, { broken: true }), { stored: false, resumable: false, remove: 'Remove damaged record' }],
  ])('%s', (_name, shown, reading) => {
    expect(pendingReading(shown)).toMatchObject(reading);
  });

  it('groups the rows, each group in the listing order', () => {
    const rows = [row('a', 40), row('c', 100, { stored: true }), row('b', 100), row('e', 7, { stored: true, totalBytes: 7 })];
    const { stored, interrupted } = groupPending(rows);
    expect(stored.map((each) => each.offerId)).toEqual(['c', 'e']);
    expect(interrupted.map((each) => each.offerId)).toEqual(['a', 'b']);
  });

  it('keeps damaged records and foreign files apart, with the folder to clear', () => {
    const rows = [
      row('a', 40), row('resume-1.json', 0, { broken: true }),
      { offerId: '', title: 'Thumbs.db', foreign: true, folder: 'C:\\Data\\provider-packages' },
      row('c', 100, { stored: true }),
    ];
    const grouped = groupPending(rows);
    expect(grouped.broken.map((each) => each.offerId)).toEqual(['resume-1.json']);
    expect(grouped.interrupted.map((each) => each.offerId)).toEqual(['a']);
    expect(grouped.stored.map((each) => each.offerId)).toEqual(['c']);
    expect(grouped.foreign).toEqual(['Thumbs.db']);
    expect(grouped.foreignFolder).toBe('C:\\Data\\provider-packages');
    expect(groupPending([row('a', 40)]).foreignFolder).toBeNull();
  });
});
