// Times the Devices screen with 500 devices in Chromium: the first render after choosing the page
// and one filter keystroke, each from the event to the next painted frame, and for a keystroke
// that narrows the list also until the narrowed list is shown; and the keystroke's work, the
// page's own time from the typed text until the filtered list is laid out, without the waits for
// frames. Then the Scan screen's unified results with 2,000 rows: the first render after choosing
// the page, and a scroll through the list one step per frame, counting the frames that took
// longer than one at 60 Hz. The same scroll over a blank page of the same height shows how many
// frames the machine itself drops, so that a shared, busy machine is not taken for a slow list.
// Run after a build:
//   node frontend/bench/drivers-speed.mjs [--profile]
// Each figure is followed by where its time went: the browser's script, style and layout time
// summed over the runs; with --profile also the functions that took most time on their own
// (build with `npx vite build --minify false` first to read their names).
// Goals: Devices first render under 50 ms, a keystroke's work under 16 ms; unified results first
// render under 100 ms, scrolling without dropped frames.
import { BUILT_COMMANDS, devices, emptyStatus, freshFor, installFakeHost, inventory, offer } from '../tests/browser/fake-host.mjs';
import { openBrowser } from '../tests/browser/harness.mjs';
import { cpus, loadavg } from 'node:os';

const RUNS = 7;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const PROFILE = process.argv.includes('--profile');
const PROFILE_SAMPLE_US = 100;
const TOP_FUNCTIONS = 12;

// Where the time of one kind of measurement went, summed over its runs.
class TimeSpent {
  phases = new Map();
  functions = new Map();

  // Runs `action` on `page` and adds the browser's own time split and, when profiling, each
  // function's self time.
  async during(page, action) {
    const session = await page.context().newCDPSession(page);
    await session.send('Performance.enable');
    if (PROFILE) {
      await session.send('Profiler.enable');
      await session.send('Profiler.setSamplingInterval', { interval: PROFILE_SAMPLE_US });
      await session.send('Profiler.start');
    }
    const metrics = async () => Object.fromEntries((await session.send('Performance.getMetrics')).metrics
      .map(({ name, value }) => [name, value]));
    const before = await metrics();
    const result = await action();
    const after = await metrics();
    for (const [name, label] of [['ScriptDuration', 'script'], ['RecalcStyleDuration', 'style'], ['LayoutDuration', 'layout'],
      ['TaskDuration', 'all tasks']]) {
      this.phases.set(label, (this.phases.get(label) ?? 0) + (after[name] - before[name]) * 1000);
    }
    if (PROFILE) {
      const { profile } = await session.send('Profiler.stop');
      const selfTime = new Map();
      profile.samples.forEach((id, index) => selfTime.set(id, (selfTime.get(id) ?? 0) + profile.timeDeltas[index] / 1000));
      for (const { id, callFrame } of profile.nodes) {
        const name = `${callFrame.functionName || '(anonymous)'} ${callFrame.url.split('/').pop()}:${callFrame.lineNumber + 1}`;
        this.functions.set(name, (this.functions.get(name) ?? 0) + (selfTime.get(id) ?? 0));
      }
    }
    await session.detach();
    return result;
  }

  print(runs) {
    const perRun = (ms) => `${(ms / runs).toFixed(1)} ms`;
    console.log(`  per run: ${[...this.phases].map(([label, ms]) => `${label} ${perRun(ms)}`).join(', ')}`);
    const top = [...this.functions].filter(([name]) => !name.startsWith('(idle)'))
      .sort((a, b) => b[1] - a[1]).slice(0, TOP_FUNCTIONS);
    for (const [name, ms] of top) console.log(`    ${perRun(ms).padStart(10)}  ${name}`);
  }
}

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

// Frames a narrowed list may take to show after its keystroke before the bench gives up on it.
const LIST_FRAMES = 60;

// Types `text` into the Devices search and gives the time to the next frame and, when the
// table's count changed, the time to the first frame that shows the new count.
function timeKeystroke(page, text) {
  return page.evaluate(async ([typed, frames]) => {
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const count = () => document.querySelector('.table-foot span')?.textContent;
    await nextFrame();
    const before = count();
    const start = performance.now();
    const input = document.querySelector('input[type="search"]');
    input.value = typed;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await frame();
    const key = performance.now() - start;
    let list = count() === before ? null : key;
    for (let left = frames; list === null && left > 0; left -= 1) {
      await frame();
      if (count() !== before) list = performance.now() - start;
    }
    return { key, list };
  }, [text, LIST_FRAMES]);
}

// Types `text` into the Devices search and gives the keystroke's work, free of any wait for a
// frame and of the frame's paint: the input's handler and render, with the style and layout they
// need forced at once, then the deferred list's filter, render and layout. The list filters in an
// effect that Preact runs from a timer set in the next frame's callback. A frame callback set
// before the keystroke runs just before Preact's, so the timer it sets runs just before the
// effect's, and a timer set from that one runs just after the effect: the two bound its work.
function keystrokeWork(page, text) {
  return page.evaluate(async (typed) => {
    const settle = () => document.body.getBoundingClientRect();
    const later = (action) => setTimeout(action, 0);
    await new Promise((resolve) => requestAnimationFrame(() => later(resolve)));
    const listWork = new Promise((resolve) => requestAnimationFrame(() => later(() => {
      const begun = performance.now();
      later(() => {
        settle();
        resolve(performance.now() - begun);
      });
    })));
    const input = document.querySelector('input[type="search"]');
    const start = performance.now();
    input.value = typed;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    // The render a handler asks for runs as a microtask queued before this one.
    await Promise.resolve();
    settle();
    const typedWork = performance.now() - start;
    return typedWork + (await listWork);
  }, text);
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
function scrollFrames(page, listSelector = '.unified-rows') {
  return page.evaluate(async ([frames, step, selector]) => {
    const list = document.querySelector(selector);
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
  }, [SCROLL_FRAMES, SCROLL_STEP_PX, listSelector]);
}

// The same scroll over a blank page as tall as the unified list, in a scroller of the app's size.
async function blankScrollFrames(page, height) {
  await page.setContent(`<!doctype html><body style="margin:0">
    <div style="position:fixed;inset:0 0 0 232px;overflow-y:auto"><div class="blank-rows" style="height:${height}px"></div></div>`);
  return scrollFrames(page, '.blank-rows');
}

const isDropped = (length) => length > FRAME_MS * 1.5;
const load = () => loadavg().map((value) => value.toFixed(1)).join(', ');

console.log(`machine: ${cpus().length} cores, load average ${load()} (1, 5, 15 min)`);
const browser = await openBrowser();
try {
  const opens = [];
  const keys = [];
  const lists = [];
  const openSpent = new TimeSpent();
  const keySpent = new TimeSpent();
  const works = [];
  const workSpent = new TimeSpent();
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
    opens.push(await openSpent.during(page, () => timeUntilPaint(page, 'open')));
    await page.locator('.device-rows').waitFor();
    for (const text of ['i', 'in']) {
      const { key, list } = await keySpent.during(page, () => timeKeystroke(page, text));
      keys.push(key);
      if (list !== null) lists.push(list);
    }
    // The same keystrokes again from an empty field, for their work alone.
    await keystrokeWork(page, '');
    for (const text of ['i', 'in']) works.push(await workSpent.during(page, () => keystrokeWork(page, text)));
    await page.close();
  }
  console.log(`first render of 500 devices: median ${median(opens).toFixed(1)} ms (runs: ${opens.map((v) => v.toFixed(1)).join(', ')})`);
  openSpent.print(opens.length);
  // The goal's figure is the keystroke's work: one handled in time waits for the next frame, so
  // timed to that frame it measures about a frame's length however little it does.
  console.log(`filter keystroke, its work until the filtered list is laid out: median ${median(works).toFixed(1)} ms (runs: ${works.map((v) => v.toFixed(1)).join(', ')})`);
  workSpent.print(works.length);
  const late = keys.filter(isDropped).length;
  console.log(`filter keystroke: median ${median(keys).toFixed(1)} ms, ${late} of ${keys.length} missed their frame (runs: ${keys.map((v) => v.toFixed(1)).join(', ')})`);
  keySpent.print(keys.length);
  if (lists.length > 0) {
    console.log(`narrowed list shown after its keystroke: median ${median(lists).toFixed(1)} ms (runs: ${lists.map((v) => v.toFixed(1)).join(', ')})`);
  }

  const unifiedOpens = [];
  const frames = [];
  const blankFrames = [];
  let listHeight = 0;
  const unifiedSpent = new TimeSpent();
  const scrollSpent = new TimeSpent();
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
    unifiedOpens.push(await unifiedSpent.during(page, () => timeUntilPaint(page, 'open', 'scan')));
    await page.locator('.unified-rows').waitFor();
    listHeight = await page.locator('.unified-rows').evaluate((list) => list.offsetHeight);
    frames.push(...await scrollSpent.during(page, () => scrollFrames(page)));
    blankFrames.push(...await blankScrollFrames(page, listHeight));
    await page.close();
  }
  const dropped = frames.filter(isDropped).length;
  console.log(`first render of ${UNIFIED_ROWS} unified results: median ${median(unifiedOpens).toFixed(1)} ms (runs: ${unifiedOpens.map((v) => v.toFixed(1)).join(', ')})`);
  unifiedSpent.print(unifiedOpens.length);
  console.log(`scrolling the unified results: ${frames.length} frames, median ${median(frames).toFixed(1)} ms, longest ${Math.max(...frames).toFixed(1)} ms, dropped ${dropped}`);
  scrollSpent.print(RUNS);
  console.log(`the same scroll over a blank page ${listHeight} px tall: ${blankFrames.length} frames, longest ${Math.max(...blankFrames).toFixed(1)} ms, dropped ${blankFrames.filter(isDropped).length}`);
  console.log(`load average at the end: ${load()}`);
} finally {
  await browser.close();
}
