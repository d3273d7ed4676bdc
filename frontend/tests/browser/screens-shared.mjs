// What the screen walks share: the scripted desktop back end in Debian's Chromium, one browser per
// test file, the photographs of each state at two window sizes in the light and a dark theme into
// build/screenshots/ of the repository (for a person to look at, when QUILLET_SCREENSHOTS=1 asks),
// and the steering of the fake back end from a test.
import { fileURLToPath } from 'node:url';

import {
  BUILT_COMMANDS, devices, emptyStatus, freshFor, installFakeHost, inventory, SCANNED_AT,
} from './fake-host.mjs';
import { browserForFile, newWatchedPage, screenshot, SCREENSHOTS } from './harness.mjs';

export const SHOTS = fileURLToPath(new URL('../../../build/screenshots/', import.meta.url));
export const SIZES = [[1280, 800], [900, 700]];
export const THEMES = ['plum_light', 'graphite_ember'];
export const NO_SETTINGS = { ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] };

export const browser = browserForFile();

// A fresh page on the fake back end; `errors` collects the page's own failures and console errors.
export async function openPage(status, settings = NO_SETTINGS, answers = {}, commands = BUILT_COMMANDS, language = 'en') {
  const { page, errors } = await newWatchedPage(browser, language);
  await page.addInitScript(installFakeHost, { status, settings, answers, commands });
  await page.goto(`${browser.origin}/`);
  await page.locator('nav[aria-label]').first().waitFor();
  await page.waitForFunction(() => window.backEnd.sent('get_settings').length > 0);
  return { page, errors };
}

export async function photograph(page, name) {
  if (!SCREENSHOTS) return;
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    for (const theme of THEMES) {
      await page.evaluate((code) => { document.documentElement.dataset.theme = code; }, theme);
      await screenshot(page, { path: `${SHOTS}${name}-${width}x${height}-${theme}.png` });
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.evaluate(() => { document.documentElement.dataset.theme = 'plum_light'; });
}

// Steering the fake back end from the test.
export const hold = (page, command) => page.evaluate((name) => window.backEnd.hold(name), command);
export const release = (page, command) => page.evaluate((name) => window.backEnd.release(name), command);
export const update = (page, patch) => page.evaluate((value) => window.backEnd.update(value), patch);
export const answer = (page, command, value) => page.evaluate(([name, v]) => { window.backEnd.answers[name] = v; }, [command, value]);
export const fail = (page, command, text) => page.evaluate(([name, v]) => { window.backEnd.failures[name] = v; }, [command, text]);
export const sent = (page, command) => page.evaluate((name) => window.backEnd.sent(name), command);

export const PC = devices(12);
export const FOUND = [
  { deviceId: PC[1].id, name: PC[1].name, version: '23.1.0.4' },
  { deviceId: PC[2].id.toLowerCase(), name: PC[2].name, version: '6.0.1.2' },
  { deviceId: 'PCI\\NOT_ON_THIS_PC', name: 'Elsewhere', version: '1.0' },
];
export const RUNNING = {
  operation: { kind: 'search', label: 'Checking Windows Update', completedBytes: 0, totalBytes: 0, canCancel: true, found: FOUND },
  scanProgress: { stage: 'windowsUpdate', completedChecks: 1, totalChecks: 6, state: 'running' },
};
export const REPORT = {
  inventoryScannedAt: SCANNED_AT, queryCount: 4, completedQueryCount: 4, failedQueryCount: 0, running: false,
  cancelled: false, queries: [],
};

export async function startRunningScan(page) {
  await hold(page, 'search_hardware_catalog_all');
  await page.getByRole('button', { name: 'Start scan' }).click();
  await update(page, RUNNING);
  await page.getByRole('heading', { name: 'Checking update sources' }).waitFor();
}

// A scanned PC whose update search has just checked Windows Update.
export const searchedStatus = (pc, updates) => ({
  ...emptyStatus(),
  inventory: inventory(pc),
  updateFreshness: freshFor(3600),
  search: { updates, sources: [{ id: 'windows-update', name: 'Windows Update', status: 'checked', message: null }] },
});
