// Every page of the web preview pressed and tabbed through as a user does, with Playwright's real
// mouse and keyboard: the document never scrolls away from the title bar and the page, and nothing
// logs an error.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { newWatchedPage, walkEveryPage } from './harness.mjs';
import { browser } from './screens-shared.mjs';

test('in the web preview every control of every page can be pressed and tabbed to, and the window stays in place', async () => {
  const { page, errors } = await newWatchedPage(browser);
  await page.goto(`${browser.origin}/`);
  await page.locator('nav[aria-label]').first().waitFor();
  assert.deepEqual(await walkEveryPage(page, errors), []);
});
