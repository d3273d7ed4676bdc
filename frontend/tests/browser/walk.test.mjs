// Every page pressed and tabbed through as a user does, with Playwright's real mouse and keyboard,
// on a scanned PC of the scripted desktop back end: the document never scrolls away from the title
// bar and the page, and nothing logs an error. The web preview's walk is a file of its own, so that
// the two long walks run side by side.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { offer } from './fake-host.mjs';
import { walkEveryPage } from './harness.mjs';
import { NO_SETTINGS, openPage, PC, searchedStatus } from './screens-shared.mjs';

const HISTORY = [
  { id: 'h2', time: 1_781_000_200, kind: 'search', title: 'Update search', detail: 'Two sources answered.', outcome: 'partial' },
  { id: 'h1', time: 1_781_000_100, kind: 'scan', title: 'Device scan', detail: 'Twelve devices.', outcome: 'success' },
];

test('on a scanned PC every control of every page can be pressed and tabbed to, and the window stays in place', async () => {
  const updates = [offer('wifi', [PC[1].id]), offer('audio', [PC[2].id], { driverClass: 'MEDIA' })];
  const { page, errors } = await openPage(searchedStatus(PC, updates), NO_SETTINGS, { get_history: HISTORY });
  assert.deepEqual(await walkEveryPage(page, errors), []);
});
