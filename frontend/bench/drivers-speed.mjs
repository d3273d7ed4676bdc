// Times the Devices screen with 500 devices in Chromium: the first render after choosing the page
// and one filter keystroke, each from the event to the next painted frame. Then the Scan screen's
// unified results with 2,000 rows: the first render after choosing the page, and a scroll through
// the list one step per frame, counting the frames that took longer than one at 60 Hz.
// Run after a build:
//   node frontend/bench/drivers-speed.mjs
// Goals: Devices first render under 50 ms, a keystroke under 16 ms; unified results first render
// under 100 ms, scrolling without dropped frames.
import { BUILT_COMMANDS, devices, emptyStatus, freshFor, installFakeHost, inventory, offer } from '../tests/browser/fake-host.mjs';
import { openBrowser } from '../tests/browser/harness.mjs';

const RUNS = 7;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Dispatches inside the page and waits for the frame after the one that follows the change.
function timeUntilPaint(page, action, target = 'drivers') {
  return page.evaluate(async ([kind, nav]) => {
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    await nextFrame();
    const start = performance.now();
    if (kind === 'open') {
      document.querySelector(`button[data-nav="${nav}"]`).click();
    } else {
      const input = document.querySelector('input[type="search"]');
      input.value = kind;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    await new Promise((resolve) => requestAnimationFrame(resolve));
    return performance.now() - start;
  }, [action, target]);
}

// 2,000 present devices, every other one with a download-ready Windows Update offer.
const UNIFIED_ROWS = 2_000;
const FRAME_MS = 1000 / 60;
const SCROLL_FRAMES = 240;
const SCROLL_STEP_PX = 120;

function unifiedStatus() {
  const list = devices(UNIFIED_ROWS).map((device) => ({ ...device, present: true }));
  const offers = list.filter((_, index) => index % 2 === 0).map((device, index) => offer(`wu-${index}`, [device.id]));
  return {
    ...emptyStatus(), inventory: inventory(list), updateFreshness: freshFor(3_600), search: { updates: offers, sources: [] },
  };
}

// Scrolls the list's scroller one step in each frame and gives every frame's length.
function scrollFrames(page) {
  return page.evaluate(async ([frames, step]) => {
    const list = document.querySelector('.unified-rows');
    let scroller = list.parentElement;
    while (scroller && !['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    scroller ??= document.scrollingElement;
    const lengths = [];
    let last = await new Promise((resolve) => requestAnimationFrame(resolve));
    for (let frame = 0; frame < frames; frame += 1) {
      scroller.scrollTop += step;
      const now = await new Promise((resolve) => requestAnimationFrame(resolve));
      lengths.push(now - last);
      last = now;
    }
    return lengths;
  }, [SCROLL_FRAMES, SCROLL_STEP_PX]);
}

const browser = await openBrowser();
try {
  const opens = [];
  const keys = [];
  for (let run = 0; run < RUNS; run += 1) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.addInitScript(installFakeHost, {
      status: { ...emptyStatus(), inventory: inventory(devices(500)) },
      settings: { ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] }, commands: BUILT_COMMANDS,
    });
    await page.goto(`${browser.origin}/`);
    await page.waitForFunction(() => window.backEnd?.sent('get_settings').length > 0);
    await page.waitForTimeout(200);
    opens.push(await timeUntilPaint(page, 'open'));
    await page.locator('.device-rows').waitFor();
    keys.push(await timeUntilPaint(page, 'i'));
    keys.push(await timeUntilPaint(page, 'in'));
    await page.close();
  }
  console.log(`first render of 500 devices: median ${median(opens).toFixed(1)} ms (runs: ${opens.map((v) => v.toFixed(1)).join(', ')})`);
  console.log(`filter keystroke: median ${median(keys).toFixed(1)} ms (runs: ${keys.map((v) => v.toFixed(1)).join(', ')})`);

  const unifiedOpens = [];
  const frames = [];
  for (let run = 0; run < RUNS; run += 1) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    // The page starts without offers, so that the list is built for the first time when the
    // Scan page is chosen after a rescan brought them.
    const { search, updateFreshness, ...withoutOffers } = unifiedStatus();
    await page.addInitScript(installFakeHost, {
      status: withoutOffers, settings: { ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] }, commands: BUILT_COMMANDS,
    });
    await page.goto(`${browser.origin}/`);
    await page.waitForFunction(() => window.backEnd?.sent('get_settings').length > 0);
    await page.click('button[data-nav="drivers"]');
    await page.evaluate((patch) => window.backEnd.update(patch), { search, updateFreshness });
    await page.getByRole('button', { name: 'Rescan' }).click();
    await page.waitForFunction(() => window.backEnd.sent('get_settings').length > 1);
    await page.waitForTimeout(300);
    unifiedOpens.push(await timeUntilPaint(page, 'open', 'scan'));
    await page.locator('.unified-rows').waitFor();
    frames.push(...await scrollFrames(page));
    await page.close();
  }
  const dropped = frames.filter((length) => length > FRAME_MS * 1.5).length;
  console.log(`first render of ${UNIFIED_ROWS} unified results: median ${median(unifiedOpens).toFixed(1)} ms (runs: ${unifiedOpens.map((v) => v.toFixed(1)).join(', ')})`);
  console.log(`scrolling the unified results: ${frames.length} frames, median ${median(frames).toFixed(1)} ms, longest ${Math.max(...frames).toFixed(1)} ms, dropped ${dropped}`);
} finally {
  await browser.close();
}
