// A walk through the window as a user makes it: on every page each enabled control is pressed with
// a real pointer event at its centre, then the keyboard Tabs through the whole page. After every
// step the document itself must not have scrolled (only the sidebar, main and the dialogs scroll),
// the top bar and the page's header must still be in view, and no console error may have
// appeared. A document that scrolls takes the title bar, the sidebar and the page out of the
// window, and nothing short of the mouse wheel brings them back.
//
// The walk runs in Playwright's Chromium and in the real Qt window alike, through a driver:
//   evaluate(expression)  the value of a JavaScript expression in the page (awaiting a promise)
//   click(x, y)           a real press and release of the left button at viewport pixels x, y
//   press(key)            a real key press: 'Tab' or 'Escape'
//   errors()              the page's console errors and uncaught exceptions so far
// This module imports nothing, so that both test runners can load it.

// Controls that the walk does not press, each for its reason: what it would do reaches beyond the
// page (the machine, another program, the window under test, a system dialog the page cannot
// close), or a user cannot point at it. An entry names the controls by a selector or by their
// English texts, the walk's language. A control that matches no entry is pressed.
export const NOT_PRESSED = [
  { selector: '.skip-link', reason: 'stays above the window until it has the focus; the Tab walk reaches it' },
  { selector: '.window-controls button', reason: 'minimizes, resizes or closes the very window the walk drives' },
  { selector: '.sidebar-support', reason: 'opens the support page in the user\'s web browser' },
  { selector: '.companion-open', reason: 'starts PC Morrowby, another program' },
  { selector: '.restart-now, .restart-confirm', reason: 'restarts Windows' },
  { selector: '.restore-point-confirm', reason: 'creates a Windows restore point' },
  { selector: '[data-panel="schedule"] button.primary', reason: 'registers the background scan with the Windows Task Scheduler' },
  {
    texts: [
      'Export app summary', 'Export device request', 'Export diagnostics', 'Export activity', 'Export operation report',
      'Export this PC\'s request', 'Import a device request', 'Import another request', 'Download selected',
      'Import and verify a kit', 'Import another kit', 'Import signed catalog', 'Check Ethernet compatibility',
      'Verify Intel kit',
    ],
    reason: 'opens the system\'s dialog to save a file or choose one, which the page cannot close again',
  },
  { texts: ['Stage verified kit'], reason: 'adds the kit\'s driver packages to Windows' },
];

// How long the page must stay unchanged after a step before the walk looks at it, and the longest
// it waits for that: a press may send a command whose answer renders a moment later.
export const SETTLE_QUIET_MS = 120;
export const SETTLE_LONGEST_MS = 3000;
// Tabs through one page at most: every control of the pages walked, sidebar and top bar included,
// is well under this; a page that keeps the focus cycling stops here.
export const LONGEST_TAB_WALK = 160;
// Presses on one page at most; a page whose controls keep changing their names stops here.
export const LONGEST_PRESS_WALK = 120;

// The page's controls as the user sees them, frame (top bar, sidebar, footer) or page's own, in
// document order. A visually hidden input is pressed through its label, as a user does. A control
// is known by its name and its place among the controls of that name, which survives the notices
// and panels a press adds above it.
const CONTROLS = (scope) => `(() => {
  const main = document.querySelector('main');
  const folded = (element) => {
    for (let details = element.closest('details'); details; details = details.parentElement?.closest('details')) {
      const summary = [...details.children].find((child) => child.tagName === 'SUMMARY');
      if (!details.open && !summary?.contains(element)) return true;
    }
    return false;
  };
  const seen = new Set();
  const controls = [];
  for (const candidate of document.querySelectorAll(
    'button, select, input, textarea, summary, a[href], [tabindex]:not([tabindex="-1"])')) {
    if (candidate.matches(':disabled') || candidate.closest('[inert]')) continue;
    if (candidate.type === 'hidden' || candidate.getClientRects().length === 0) continue;
    // The contents of a closed disclosure keep their boxes, yet show nothing; the window's engine
    // is older than checkVisibility.
    if (folded(candidate)) continue;
    const style = getComputedStyle(candidate);
    if (style.visibility === 'hidden') continue;
    const hiddenInput = candidate.tagName === 'INPUT' && (style.opacity === '0' || style.pointerEvents === 'none');
    const target = hiddenInput ? candidate.closest('label') ?? candidate : candidate;
    if (seen.has(target)) continue;
    seen.add(target);
    const inPage = main.contains(target) && !target.closest('.main-footer');
    if (target.closest('dialog') || (${JSON.stringify(scope)} === 'page') !== inPage) continue;
    // A form field is called by its label, whose text a select's options would drown.
    const label = candidate.labels?.[0];
    const text = label ? [...label.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.textContent).join(' ') : '';
    const name = (target.getAttribute('aria-label') || text.trim() || label?.textContent || target.textContent || target.tagName)
      .trim().replace(/\\s+/g, ' ').slice(0, 80);
    controls.push({ element: target, name });
  }
  return controls;
})()`;

// The control called `name`, the `nth` of that name, kept in the page for the steps that follow.
const FIND = (scope, name, nth) => `(() => {
  const same = ${CONTROLS(scope)}.filter((control) => control.name === ${JSON.stringify(name)});
  globalThis.__walkTarget = same[${nth}]?.element ?? null;
  return globalThis.__walkTarget !== null;
})()`;

// The controls to press, each by name and place, or why it is not pressed.
const LIST = (scope) => `(() => {
  const notPressed = ${JSON.stringify(NOT_PRESSED)};
  const counts = {};
  return ${CONTROLS(scope)}.map(({ element, name }) => {
    const nth = counts[name] = (counts[name] ?? -1) + 1;
    const entry = notPressed.find(({ selector, texts }) => texts?.includes(name) ||
      (selector && (element.matches(selector) || element.querySelector(selector) !== null)));
    return { name, nth, skipped: entry?.reason ?? null };
  });
})()`;

// Brings the found control into view by scrolling its own scrollers as the mouse wheel would
// (never by scrollIntoView, which would also scroll the document and so hide the fault), and
// answers its centre, or why it cannot be pressed.
const AIM = `(() => {
  const target = globalThis.__walkTarget;
  if (!target?.isConnected) return { missing: 'it is gone' };
  for (let node = target.parentElement; node && node !== document.body; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && node.scrollHeight > node.clientHeight) {
      const box = node.getBoundingClientRect();
      const rect = target.getBoundingClientRect();
      node.scrollTop += rect.top + rect.height / 2 - (box.top + box.height / 2);
    }
  }
  const rect = target.getBoundingClientRect();
  const x = rect.left + rect.width / 2;
  const y = rect.top + rect.height / 2;
  if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) return { missing: 'its centre is out of the window at ' + x + ', ' + y };
  const hit = document.elementFromPoint(x, y);
  if (hit !== target && !target.contains(hit)) return { missing: 'something else lies over it: ' + (hit?.outerHTML.slice(0, 80) ?? 'nothing') };
  return { x, y };
})()`;

// Waits until the page has not changed for a moment (or long enough), so that a press's answer has
// rendered before the walk looks.
const SETTLE = `new Promise((resolve) => {
  let quiet;
  const observer = new MutationObserver(() => { clearTimeout(quiet); quiet = setTimeout(done, ${SETTLE_QUIET_MS}); });
  const longest = setTimeout(done, ${SETTLE_LONGEST_MS});
  function done() { observer.disconnect(); clearTimeout(quiet); clearTimeout(longest); resolve(true); }
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  quiet = setTimeout(done, ${SETTLE_QUIET_MS});
})`;

// What is wrong with the window as it stands: the document scrolled, the top bar or the page's
// header out of view (the header looked at with main scrolled to its top, as a user would).
const FRAME_PROBLEMS = `(() => {
  const problems = [];
  const scroller = document.scrollingElement;
  if (scroller.scrollTop !== 0 || scroller.scrollLeft !== 0) {
    problems.push('the document scrolled to ' + scroller.scrollLeft + ', ' + scroller.scrollTop);
  }
  // Its top edge in the window, and for the top bar its whole height.
  const inView = (element, whole) => {
    const rect = element.getBoundingClientRect();
    return rect.height > 0 && rect.top >= 0 && rect.left >= 0 && (whole ? rect.bottom : rect.top) < innerHeight;
  };
  const bar = document.querySelector('.top-bar');
  if (!bar || !inView(bar, true) || bar.getBoundingClientRect().top !== 0) problems.push('the top bar is out of view');
  const main = document.querySelector('main');
  const kept = main.scrollTop;
  main.scrollTop = 0;
  // Scan has no page header: its screen starts the page.
  const header = main.querySelector('.page-header') ?? main.firstElementChild;
  if (header && !inView(header, false)) problems.push('the page header is out of view');
  main.scrollTop = kept;
  return problems;
})()`;

// Where the page stands: its id, its open dialogs, and the focused element by its place and name.
const STATE = `(() => {
  const focused = document.activeElement;
  const steps = [];
  for (let node = focused; node && node.parentElement; node = node.parentElement) {
    steps.unshift([...node.parentElement.children].indexOf(node));
  }
  const name = (focused?.getAttribute('aria-label') || focused?.textContent || '').trim().replace(/\\s+/g, ' ').slice(0, 60);
  return {
    page: document.querySelector('main').dataset.page,
    dialogs: document.querySelectorAll('dialog[open]').length,
    focus: (focused?.tagName.toLowerCase() ?? 'none') + ' "' + name + '" at ' + steps.join('.'),
  };
})()`;

// A focus move scrolls at once; two frames later it has painted.
const PAINTED = `new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))`;

// Walks one page: `navigate(id)` shows it (and answers when it has settled). `scope` is 'page' for
// the page's own controls or 'frame' for the top bar, sidebar and footer, which are the same on
// every page and so are pressed once. `restore` undoes what a press started that the walk cannot
// see from the page alone (a scan or a download to cancel); it is called after every press.
// `idle` answers once the work that presses started and left running has ended (a scan that goes
// on while the walk presses what it offers, such as its stop button): the walk awaits it whenever
// it has pressed everything, then presses what that work brought, and Tabs only through a page
// that no longer changes under the focus. A quiet moment is no sign of that: such work may wait
// on a timer or a slow answer, and ends in the middle of whatever the walk does next.
// Answers the problems found, each a sentence naming the page and the step; none means it passed.
export async function walkPage(driver, id, { navigate, scope = 'page', restore = async () => {}, idle = async () => {} }) {
  const problems = [];
  let errorsSeen = (await driver.errors()).length;
  const check = async (step, wait = SETTLE) => {
    await driver.evaluate(wait);
    for (const problem of await driver.evaluate(FRAME_PROBLEMS)) problems.push(`${id}: after ${step}, ${problem}`);
    const errors = await driver.errors();
    for (const error of errors.slice(errorsSeen)) problems.push(`${id}: after ${step}, console error: ${error}`);
    errorsSeen = errors.length;
  };
  await navigate(id);
  await check('opening the page');

  // A press may change what the page offers (a selection brings "Clear", a finished check its
  // result's buttons): the walk presses whatever it has not pressed yet until nothing is left.
  const pressed = new Set();
  const unpressed = async () => (await driver.evaluate(LIST(scope)))
    .find(({ name, nth, skipped }) => !skipped && !pressed.has(`${nth} ${name}`));
  for (let presses = 0; ; presses += 1) {
    let control = await unpressed();
    if (!control) {
      await idle();
      await check('the work the presses started ended');
      control = await unpressed();
    }
    if (!control) break;
    if (presses === LONGEST_PRESS_WALK) {
      problems.push(`${id}: the page still offered new controls after ${presses} presses, "${control.name}" next`);
      break;
    }
    pressed.add(`${control.nth} ${control.name}`);
    const step = `pressing "${control.name}"`;
    const before = await driver.evaluate(STATE);
    await driver.evaluate(FIND(scope, control.name, control.nth));
    const aim = await driver.evaluate(AIM);
    if (aim.missing) {
      problems.push(`${id}: "${control.name}" could not be pressed: ${aim.missing}`);
      continue;
    }
    const tag = await driver.evaluate('globalThis.__walkTarget.tagName');
    await driver.click(aim.x, aim.y);
    await check(step);
    // Put the page back as it was: close what opened, cancel started work, come back to the page.
    // A disclosure opened or a box ticked stays so, for what it shows is pressed next.
    if ((await driver.evaluate(STATE)).dialogs > before.dialogs || tag === 'SELECT') {
      await driver.press('Escape');
      await check(`Escape after ${step}`);
    }
    await restore();
    if ((await driver.evaluate(STATE)).page !== id) await navigate(id);
    if ((await driver.evaluate(STATE)).dialogs > before.dialogs) problems.push(`${id}: ${step} left a dialog open`);
  }

  if (scope === 'page') {
    // From the top of the window through every control until the focus comes round again.
    await driver.evaluate(`(document.activeElement?.blur(), document.querySelector('main').scrollTop = 0, true)`);
    let first = null;
    for (let tab = 1; tab <= LONGEST_TAB_WALK; tab += 1) {
      await driver.press('Tab');
      const now = await driver.evaluate(STATE);
      await check(`Tab ${tab} to ${now.focus}`, PAINTED);
      if (now.page !== id) {
        problems.push(`${id}: Tab ${tab} left the page for ${now.page}`);
        break;
      }
      if (now.focus === first) break;
      first ??= now.focus;
    }
  }
  return problems;
}
