// The desktop window's two speed figures, measured on a build with the DevTools endpoint
// (QUILLET_DESKTOP_TEST_BUILD): cold start to the front-end's first paint, and the round trip of a
// trivial command through the bridge, the dispatcher and the blocking pool.
// Usage: node bench/desktop_figures.mjs <executable> <powershell stand-in> <frontend folder> [starts]
// A release build with the endpoint, measured on one core:
//   cmake --preset release -DQUILLET_DESKTOP_TEST_BUILD=ON
//   cmake --build --preset release -j4 --target quillet-driver quillet-powershell
//   taskset -c 7 node bench/desktop_figures.mjs build/release/src/main/quillet-driver \
//     build/release/src/main/quillet-powershell frontend 15

import { spawn, spawnSync } from 'node:child_process';
import { rm } from 'node:fs/promises';
import { dirname, resolve } from 'node:path';

import { makeMachineRoot, startWindow, until } from '../tests/desktop/desktop_window.mjs';

const [executableArgument, powershellArgument, frontendArgument, startsText = '5'] = process.argv.slice(2);
// The window helpers resolve modules from the front-end folder, which needs an absolute path.
const [executable, powershell, frontend] = [executableArgument, powershellArgument, frontendArgument].map((each) =>
  resolve(each),
);
const CALLS = 1_000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One X server for every start, so that its own start-up is not counted. It picks a free display
// and names it once ready, for the test command runs this beside other builds' windows.
const display = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
  stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
});
let displayNumber = '';
display.stdio[3].on('data', (chunk) => {
  displayNumber += chunk;
});
await until('the X server', async () => displayNumber.endsWith('\n'));
process.env.DISPLAY = `:${displayNumber.trim()}`;

const paints = [];
const kinds = new Set();
let roundTrips = null;
try {
  // Run -1 is a warm-up, not counted: it is Node.js's own first DevTools session (its fetch,
  // its WebSocket client, the code of every poll compiled for the first time), some 300 ms of
  // this process's time against some 30 ms at each later start, spent on the one core the
  // window starts on. A single start is the test command's check that the bench runs, which
  // judges no figure and needs no warm-up.
  const starts = Number(startsText);
  for (let run = starts > 1 ? -1 : 0; run < starts; run += 1) {
    const root = await makeMachineRoot(powershell);
    // The page's first read of its stored settings waits for the web view to open its storage,
    // which syncs to disk, and so for every unwritten page the host holds (a build leaves hundreds
    // of megabytes): written out first, outside the timed start.
    spawnSync('sync');
    const started = Date.now();
    const { app, page } = await startWindow(executable, root, frontend, { direct: true });
    // The paint timing of the page when the web view reports one; otherwise the moment the test
    // saw the front-end rendered, a bound from above by at most one polling interval.
    const seen = Date.now();
    const painted = await page.evaluate(`new Promise((resolve) => {
      new PerformanceObserver((list) => {
        const paint = list.getEntries().find((entry) => entry.name === 'first-contentful-paint');
        if (paint) resolve(performance.timeOrigin + paint.startTime);
      }).observe({ type: 'paint', buffered: true });
      setTimeout(() => resolve(null), 2000);
    })`);
    if (run >= 0) {
      paints.push((painted ?? seen) - started);
      kinds.add(painted === null ? 'rendered front-end seen' : 'first contentful paint');
    }
    if (run === 0) {
      roundTrips = await page.evaluate(`(async () => {
        const measure = async (command) => {
          const times = [];
          for (let i = 0; i < ${CALLS}; i += 1) {
            const begun = performance.now();
            await globalThis.__QUILLET_IPC__.invoke(command).catch(() => {});
            times.push(performance.now() - begun);
          }
          times.sort((a, b) => a - b);
          return { median: times[times.length >> 1], p95: times[Math.floor(times.length * 0.95)] };
        };
        return { dispatched: await measure('cancel_operation'), bridgeOnly: await measure('plugin:app|version') };
      })()`);
    }
    page.call('plugin:window|close').catch(() => {});
    await app.exited;
    page.close();
    await rm(dirname(root), { recursive: true, force: true });
  }
} finally {
  display.kill();
}

console.log(`cold start to ${[...kinds].join(' / ')}: median ${median(paints).toFixed(0)} ms over ${paints.length} starts ` +
  `(${paints.map((each) => each.toFixed(0)).join(', ')})`);
console.log(`round trip, cancel_operation through the dispatcher and pool: median ${roundTrips.dispatched.median.toFixed(3)} ms, ` +
  `p95 ${roundTrips.dispatched.p95.toFixed(3)} ms over ${CALLS} calls`);
console.log(`round trip, a framework command answered by the bridge: median ${roundTrips.bridgeOnly.median.toFixed(3)} ms`);
