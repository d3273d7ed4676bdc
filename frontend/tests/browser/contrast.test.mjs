// Every colour theme draws its buttons, fields, checkboxes and cards with an edge a user can see:
// at least 3:1 against what lies beside it, the usual rule for the parts of an interface. The
// ratio is taken from the rendered page, each theme in turn, on the pages that hold every kind.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { EDGES, KINDS, LEAST_CONTRAST, THEME_CODES } from './edge-contrast.mjs';
import { offer } from './fake-host.mjs';
import { NO_SETTINGS, openPage, PC, searchedStatus } from './screens-shared.mjs';

const PAGES = ['scan', 'updates', 'drivers', 'activity', 'settings'];

const SCHEDULE = {
  preferences: {
    enabled: true, intervalDays: 3, idleMinutes: 10, allowOnBattery: false, allowMetered: false, pauseFullscreen: true,
    runWhenClosed: false,
  },
  nextDue: 1_781_100_000, status: 'scheduled', message: null, running: false,
};
const HISTORY = [
  { id: 'h1', time: 1_781_000_100, kind: 'scan', title: 'Device scan', detail: 'Twelve devices.', outcome: 'success' },
];

test('every theme gives its buttons, fields, checkboxes and cards an edge of at least 3:1', async () => {
  const updates = [offer('wifi', [PC[1].id]), offer('audio', [PC[2].id], { driverClass: 'MEDIA' })];
  const { page, errors } = await openPage(searchedStatus(PC, updates), NO_SETTINGS,
    { get_schedule: SCHEDULE, get_history: HISTORY });
  // Measured at rest: no transition half-way and no hovered button.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const weak = [];
  const kindsSeen = new Set();
  const boxedButtons = new Map();
  for (const id of PAGES) {
    await page.locator(`button[data-nav="${id}"]`).click();
    await page.waitForFunction((want) => document.querySelector('main')?.dataset.page === want, id);
    await page.mouse.move(640, 22);
    // Open what the pages keep folded, so that its controls are measured too.
    await page.evaluate(() => document.querySelectorAll('main details').forEach((each) => { each.open = true; }));
    for (const edge of await page.evaluate(EDGES({ themes: THEME_CODES }))) {
      if (edge.unboxed) continue;
      kindsSeen.add(edge.kind);
      if (edge.kind === 'button') boxedButtons.set(`${edge.theme}`, (boxedButtons.get(edge.theme) ?? 0) + 1);
      const line = `${edge.theme} ${id} ${edge.kind} "${edge.name}": ${edge.width}px border at ${edge.ratio.toFixed(2)}:1`;
      if (edge.ratio < LEAST_CONTRAST && !weak.includes(line)) weak.push(line);
    }
  }
  assert.deepEqual(weak, [], weak.join('\n'));
  assert.deepEqual([...kindsSeen].sort(), Object.keys(KINDS).sort());
  // No theme may drop a button's fill and border, which would take it out of the measure.
  assert.deepEqual(new Set(boxedButtons.values()).size, 1, JSON.stringify(Object.fromEntries(boxedButtons)));
  assert.deepEqual(errors, []);
});
