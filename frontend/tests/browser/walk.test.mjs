// Every page pressed and tabbed through as a user does, with Playwright's real mouse and keyboard,
// on a scanned PC of the scripted desktop back end and in the web preview: the document never
// scrolls away from the title bar and the page, and nothing logs an error.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { offer } from './fake-host.mjs';
import { walkPage } from './pointer-walk.mjs';
import { browser, NO_SETTINGS, openPage, PC, searchedStatus } from './screens-shared.mjs';
import { newWatchedPage } from './harness.mjs';

const PAGES = ['scan', 'updates', 'downloads', 'drivers', 'diagnostics', 'offline', 'recovery', 'activity', 'settings'];

const HISTORY = [
  { id: 'h2', time: 1_781_000_200, kind: 'search', title: 'Update search', detail: 'Two sources answered.', outcome: 'partial' },
  { id: 'h1', time: 1_781_000_100, kind: 'scan', title: 'Device scan', detail: 'Twelve devices.', outcome: 'success' },
];

function playwrightDriver(page, errors) {
  return {
    evaluate: (expression) => page.evaluate(expression),
    click: (x, y) => page.mouse.click(x, y),
    press: (key) => page.keyboard.press(key),
    errors: () => errors,
  };
}

// Shows page `id` by pressing its sidebar button, and waits for its screen.
const navigator = (page) => async (id) => {
  await page.locator(`button[data-nav="${id}"]`).click();
  await page.waitForFunction((want) => document.querySelector('main')?.dataset.page === want, id);
};

// While any operation runs the sidebar says its apps wait for it; the walk waits as well (a scan of
// the preview runs on timers, one here on what the back end answers).
const idle = (page) => () => page.waitForFunction(() => document.querySelector('.companion-card .muted') === null);

async function walkAll(page, errors) {
  const driver = playwrightDriver(page, errors);
  const options = { navigate: navigator(page), idle: idle(page) };
  const problems = await walkPage(driver, PAGES[0], { ...options, scope: 'frame' });
  for (const id of PAGES) problems.push(...await walkPage(driver, id, options));
  return problems;
}

test('on a scanned PC every control of every page can be pressed and tabbed to, and the window stays in place', async () => {
  const updates = [offer('wifi', [PC[1].id]), offer('audio', [PC[2].id], { driverClass: 'MEDIA' })];
  const { page, errors } = await openPage(searchedStatus(PC, updates), NO_SETTINGS, { get_history: HISTORY });
  assert.deepEqual(await walkAll(page, errors), []);
});

test('in the web preview every control of every page can be pressed and tabbed to, and the window stays in place', async () => {
  const { page, errors } = await newWatchedPage(browser);
  await page.goto(`${browser.origin}/`);
  await page.locator('nav[aria-label]').first().waitFor();
  assert.deepEqual(await walkAll(page, errors), []);
});
