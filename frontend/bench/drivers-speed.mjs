// Times the Devices screen with 500 devices in Chromium: the first render after choosing the page
// and one filter keystroke, each from the event to the next painted frame. Run after a build:
//   node frontend/bench/drivers-speed.mjs
// Goals: first render under 50 ms, a keystroke under 16 ms.
import { devices, emptyStatus, installFakeHost, inventory } from '../tests/browser/fake-host.mjs';
import { openBrowser } from '../tests/browser/harness.mjs';

const RUNS = 7;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Dispatches inside the page and waits for the frame after the one that follows the change.
function timeUntilPaint(page, action) {
  return page.evaluate(async (kind) => {
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    await nextFrame();
    const start = performance.now();
    if (kind === 'open') {
      document.querySelector('button[data-nav="drivers"]').click();
    } else {
      const input = document.querySelector('input[type="search"]');
      input.value = kind;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    await new Promise((resolve) => requestAnimationFrame(resolve));
    return performance.now() - start;
  }, action);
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
      settings: { ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] },
    });
    await page.goto(`${browser.origin}/`);
    await page.waitForFunction(() => window.backEnd?.sent('get_pending_downloads').length > 0);
    await page.waitForTimeout(200);
    opens.push(await timeUntilPaint(page, 'open'));
    await page.locator('.device-rows').waitFor();
    keys.push(await timeUntilPaint(page, 'i'));
    keys.push(await timeUntilPaint(page, 'in'));
    await page.close();
  }
  console.log(`first render of 500 devices: median ${median(opens).toFixed(1)} ms (runs: ${opens.map((v) => v.toFixed(1)).join(', ')})`);
  console.log(`filter keystroke: median ${median(keys).toFixed(1)} ms (runs: ${keys.map((v) => v.toFixed(1)).join(', ')})`);
} finally {
  await browser.close();
}
