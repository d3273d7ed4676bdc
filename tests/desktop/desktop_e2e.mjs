// Drives the real desktop window under a virtual display. Usage: node desktop_e2e.mjs <executable>
// <powershell stand-in> <frontend folder> <artifact folder>.

import assert from 'node:assert/strict';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { checkPrerequisites, DEVICE_ID, makeMachineRoot, start, startWindow, until } from './desktop_window.mjs';

const [executable, powershell, frontend, artifacts] = process.argv.slice(2);

let root;
let app;
let page;

before(async () => {
  checkPrerequisites(frontend);
  root = await makeMachineRoot(powershell);
  ({ app, page } = await startWindow(executable, root, frontend));
});

after(async () => {
  page?.close();
  if (app && app.exitCode === null) app.kill('SIGTERM');
  if (root) await rm(dirname(root), { recursive: true, force: true });
});

test('the page runs under the production content-security policy', async () => {
  const policy = await page.evaluate(
    `document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? ''`,
  );
  assert.match(policy, /^default-src 'self'; script-src 'self'/);
  assert.match(policy, /object-src 'none'/);
  // An inline script, as an injected one would be, does not run.
  const inline = await page.evaluate(`new Promise((resolve) => {
    globalThis.__inlineRan = false;
    document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
    const script = document.createElement('script');
    script.textContent = 'globalThis.__inlineRan = true';
    document.head.append(script);
  })`);
  assert.match(inline, /^script-src/);
  assert.equal(await page.evaluate('globalThis.__inlineRan'), false);
});

test('calls outside the permission list are refused, unknown names are not found', async () => {
  assert.deepEqual(await page.call('plugin:process|exit'), {
    ok: false,
    failure: 'Command plugin:process|exit not allowed by ACL',
    kind: 'invalid',
  });
  for (const name of ['Get_Status', 'get_status ', 'get']) {
    assert.deepEqual(await page.call(name), { ok: false, failure: `Command ${name} not found`, kind: 'not_found' });
  }
  // A build without a release configuration has no updater: the page is offered none of its
  // commands, so it shows no update card and no update server is asked.
  assert.equal(await page.evaluate(`globalThis.__QUILLET_COMMANDS__.some((name) => name.startsWith('plugin:updater|'))`), false);
  assert.deepEqual(await page.call('plugin:updater|check'), {
    ok: false,
    failure: 'The command plugin:updater|check is not available in this build of Quillet Driver.',
    kind: 'unavailable',
  });
});

test('scan_devices answers this machine root\'s devices and get_status follows the revision', async () => {
  // The page checks the restart status as it starts, an operation of its own that a scan must not meet.
  await until('the page\'s start-up checks', async () => {
    const status = await page.call('get_status');
    return status.ok && status.value.restartStatus.scope === 'windowsUpdateRecoveryAndMsi' && status.value.operation == null;
  }, 120_000, app);
  const scan = await page.call('scan_devices');
  assert.equal(scan.ok, true, scan.failure);
  assert.deepEqual(
    scan.value.devices.map((device) => device.id),
    [DEVICE_ID],
  );
  const full = await page.call('get_status');
  assert.equal(full.ok, true, full.failure);
  assert.equal(full.value.inventory.devices[0].id, DEVICE_ID);
  const short = await page.call('get_status', { knownRevision: full.value.statusRevision });
  assert.deepEqual(Object.keys(short.value), ['statusRevision', 'operation', 'updateFreshness', 'restartStatus']);
  const refused = await page.call('get_status', { knownRevision: -1 });
  assert.match(refused.failure, /^invalid args `knownRevision` for command `get_status`: /);
  assert.equal(refused.kind, 'invalid');
});

const shown = (expression) => until(expression, () => page.evaluate(expression), 120_000, app);
const ERRORS_SHOWN = `[...document.querySelectorAll('.error-box, [role="alert"]')].map((each) => each.textContent)`;
let eventsBeforeScan = 0;

test('a scan started in the window shows this PC\'s devices, and a device opens its details', async () => {
  eventsBeforeScan = page.events.length;
  await shown(`document.querySelector('button.start-scan:not([disabled])') !== null`);
  await page.evaluate(`document.querySelector('button.start-scan').click(), true`);
  // The scan ends with its results, without the network its catalog search fails, and says so.
  const ending = await shown(`document.querySelector('.scan-results h1')?.textContent ||
    document.querySelector('.error-box p')?.textContent`);
  assert.equal(ending, 'Scan results');
  assert.deepEqual(await page.evaluate(ERRORS_SHOWN), []);
  await page.evaluate(`document.querySelector('button[data-nav="drivers"]').click(), true`);
  const row = `[...document.querySelectorAll('.device-row')]
    .find((button) => button.getAttribute('aria-label') === 'View Intel Wi-Fi 6 AX201 160MHz')`;
  await shown(`${row} !== undefined`);
  assert.equal(await page.evaluate(`document.querySelectorAll('.device-row').length`), 1);
  await page.evaluate(`${row}.click(), true`);
  const details = await shown(`document.querySelector('dialog.device-dialog[open]')?.textContent`);
  assert.match(details, /Intel Wi-Fi 6 AX201 160MHz/);
  assert.ok(details.includes('PCI\\VEN_8086&DEV_A0F0&SUBSYS_00748086&REV_20'), details);
  await page.evaluate(`document.querySelector('dialog.device-dialog').close(), true`);
  await page.evaluate(`document.querySelector('button[data-nav="scan"]').click(), true`);
});

// Each page after the scan: what shows once it has settled, its content or its one line that this
// build does not have it yet.
const SETTLED = {
  scan: `document.querySelector('.scan-results') !== null`,
  updates: `document.querySelector('.update-list .no-match, .update-list .offer-rows') !== null`,
  downloads: `document.querySelector('.library-capacity') !== null`,
  drivers: `document.querySelector('.device-row') !== null`,
  diagnostics: `[...document.querySelectorAll('[data-diagnostic]')].every((each) =>
    each.querySelector('.diagnostic-items, .not-built-note, .diagnostic-failed') !== null ||
    each.textContent.includes('Nothing found.'))`,
  offline: `document.querySelector('.offline-screen [data-step="request"]') !== null`,
  recovery: `document.querySelector('.restore-point-card') !== null &&
    document.querySelector('.recovery-records, .recovery-screen .empty-state') !== null`,
  activity: `document.querySelector('.activity-list, .activity-screen .empty-state') !== null`,
  settings: `document.querySelector('.theme-picker') !== null && document.querySelector('.schedule-receipt') !== null`,
};

// What no page may show: an error, the application-update card (a build without a release
// configuration does not check), or a restart card that no action of the user's brought.
const UNASKED = `[...document.querySelectorAll('.error-box, [role="alert"], [data-card="update"], [data-restart="check"]')]
  .map((each) => each.textContent)`;

// The window's own claims on each page that its state must back.
const CLAIMS = `(() => {
  const problems = [];
  const accent = document.createElement('span');
  accent.style.background = 'var(--accent)';
  document.body.append(accent);
  const accentColor = getComputedStyle(accent).backgroundColor;
  accent.remove();
  for (const button of document.querySelectorAll('button.primary:disabled')) {
    if (getComputedStyle(button).backgroundColor === accentColor) problems.push('looks enabled: ' + button.textContent);
  }
  const sidebar = document.querySelector('.sidebar');
  // A pixel's rounding apart.
  if (sidebar.scrollHeight > sidebar.clientHeight + 1) problems.push('sidebar cut at ' + sidebar.clientHeight + ' of ' + sidebar.scrollHeight);
  for (const span of document.querySelectorAll('.companion-open span, .nav-label')) {
    if (span.scrollWidth > span.clientWidth) problems.push('cut: ' + span.textContent);
  }
  for (const row of document.querySelectorAll('.device-row')) {
    const badge = row.querySelector('.badge')?.getBoundingClientRect();
    const arrow = row.querySelector('.chevron')?.getBoundingClientRect();
    if (badge && arrow && badge.right > arrow.left) problems.push('badge over the arrow: ' + row.textContent);
  }
  if (document.body.textContent.includes('The selected base INF was authenticated') &&
    document.querySelector('[data-panel="source-archives"] .tone-accent') === null) problems.push('authenticated INF claimed with no archive');
  return problems;
})()`;

// The texts of the page that carry no child element, each once; a back-end sentence shown as the
// detail of a failure or of a source's report stays English and is left out.
const LEAF_TEXTS = `[...new Set([...document.querySelectorAll('body *')]
  .filter((each) => each.children.length === 0 && each.offsetParent !== null && each.closest('[data-detail]') === null)
  .map((each) => each.textContent.trim()).filter((text) => /[A-Za-z]/.test(text)))]`;

// The English texts of the page's own entries that have a French text of their own, and the
// names, titles and sentences the back end answers: seen in the French window outside a failure's
// detail, such a text was not translated. Templates match with any value in place; a back-end
// wording that French writes the same (a product name) is not counted.
async function englishOnlyTexts() {
  const { dictionary } = await import(pathToFileURL(join(frontend, 'src', 'texts', 'dictionary.js')).href);
  const exact = new Set();
  const sameInFrench = new Set();
  const patterns = [];
  for (const texts of dictionary.values()) {
    if (!texts.fr || texts.fr === texts.en) {
      sameInFrench.add(texts.en);
      continue;
    }
    if (!texts.en.includes('{')) {
      exact.add(texts.en);
      continue;
    }
    const parts = texts.en.split(/\{[A-Za-z][A-Za-z0-9_]*\}/);
    // A template that is mostly values says too little to tell the languages apart.
    if (parts.join('').replace(/[^A-Za-z]/g, '').length < 8) continue;
    patterns.push(new RegExp(`^${parts.map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('.+')}$`));
  }
  const backEnd = (await backEndWordings()).filter((text) => !sameInFrench.has(text));
  return (text) => exact.has(text) || patterns.some((pattern) => pattern.test(text)) ||
    backEnd.some((wording) => text.includes(wording));
}

// What the back end answers as names, titles and sentences for the pages to label.
async function backEndWordings() {
  const answer = async (name) => {
    const reply = await page.call(name, {});
    assert.equal(reply.ok, true, `${name}: ${reply.failure}`);
    return reply.value;
  };
  const status = await answer('get_status');
  const history = await answer('get_history');
  const schedule = await answer('get_schedule');
  const catalog = await answer('get_catalog_status');
  const companion = await answer('get_companion_status');
  const wordings = [
    ...(status.search?.sources ?? []).flatMap((source) => [source.name, source.message]),
    ...history.flatMap((entry) => [entry.title, entry.detail]),
    schedule.message,
    catalog.message, catalog.feed?.message, catalog.lastFeedCheck?.message,
    companion.message,
  ];
  // Every kind of answer the check covers is there to be looked for.
  assert.ok(status.search.sources.length > 0 && history.length > 0, 'no sources or activity to check');
  return [...new Set(wordings.filter((text) => typeof text === 'string' && /[A-Za-z]{3}/.test(text)))];
}

async function chooseLanguage(code) {
  await page.evaluate(`(() => {
    const select = document.querySelector('.language-choice select');
    select.value = '${code}';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  })()`);
  await shown(`document.documentElement.lang === '${code}'`);
}

// Visits every page in `language` and answers, per page, what it shows in English only.
async function walkPages(language, untranslated = () => false) {
  const pages = await page.evaluate(`[...document.querySelectorAll('button[data-nav]')].map((each) => each.dataset.nav)`);
  assert.deepEqual([...pages].sort(), Object.keys(SETTLED).sort());
  const english = {};
  for (const id of pages) {
    await page.evaluate(`document.querySelector('button[data-nav="${id}"]').click(), true`);
    await shown(`document.querySelector('main')?.dataset.page === '${id}' && (${SETTLED[id]})`);
    assert.deepEqual(await page.evaluate(UNASKED), [], `${language} ${id}`);
    assert.deepEqual(await page.evaluate(CLAIMS), [], `${language} ${id}`);
    const left = (await page.evaluate(LEAF_TEXTS)).filter(untranslated);
    if (left.length > 0) english[id] = left;
    const { data } = await page.send('Page.captureScreenshot', { format: 'png' });
    await mkdir(artifacts, { recursive: true });
    await writeFile(join(artifacts, `desktop-page-${language}-${id}.png`), Buffer.from(data, 'base64'));
  }
  return english;
}

test('after the scan every page shows its content or its one-line note, and nothing unasked', async () => {
  await walkPages('en');
  // The scan left no fresh-scan request behind it.
  await page.evaluate(`document.querySelector('button[data-nav="updates"]').click(), true`);
  await shown(`document.querySelector('.update-list .no-match, .update-list .offer-rows') !== null`);
  assert.equal(await page.evaluate(`document.body.textContent.includes('Start with a fresh scan')`), false);
  // Only the sources that were asked and failed are counted where the page says nothing was
  // offered; those that stood aside for this PC or this build are not.
  const status = await page.call('get_status');
  const standing = ['checked', 'partial', 'notApplicable', 'unsupported', 'not-configured'];
  const failed = status.value.search.sources.filter((source) => !standing.includes(source.status)).length;
  const nothing = await page.evaluate(`document.querySelector('.update-list .no-match')?.textContent ?? ''`);
  if (nothing.includes('offered nothing')) {
    const counted = new RegExp(`Could not check ${failed} of ${status.value.search.sources.length} sources`);
    if (failed > 0) assert.match(nothing, counted);
    else assert.doesNotMatch(nothing, /Could not check/);
  }
  // What Diagnostics read of this PC is shown; the shell answers these three today.
  await page.evaluate(`document.querySelector('button[data-nav="diagnostics"]').click(), true`);
  await shown(`document.querySelectorAll('[data-diagnostic] .not-built-note').length === 0 &&
    document.querySelector('[data-diagnostic="network"] .diagnostic-items') !== null`);
  const { data } = await page.send('Page.captureScreenshot', { format: 'png' });
  await mkdir(artifacts, { recursive: true });
  await writeFile(join(artifacts, 'desktop-diagnostics.png'), Buffer.from(data, 'base64'));
  assert.deepEqual(page.consoleErrors(eventsBeforeScan), []);
  await page.evaluate(`document.querySelector('button[data-nav="scan"]').click(), true`);
});

test('in French every page shows its own texts in French, and nothing unasked', async () => {
  await chooseLanguage('fr');
  try {
    assert.deepEqual(await walkPages('fr', await englishOnlyTexts()), {});
  } finally {
    await chooseLanguage('en');
    await page.evaluate(`document.querySelector('button[data-nav="scan"]').click(), true`);
  }
});

test('the Updates page offers the plan road only where this build answers it, and no saved selection yet', async () => {
  const built = await page.evaluate(`globalThis.__QUILLET_COMMANDS__.includes('prepare_install')`);
  await page.evaluate(`document.querySelector('button[data-nav="updates"]').click(), true`);
  await shown(`document.querySelector('.update-list .no-match, .update-list .offer-rows') !== null`);
  assert.equal(await page.evaluate(`document.querySelector('[data-not-built="notBuilt.plans"]') !== null`), !built);
  const jobs = await page.call('get_saved_jobs');
  assert.equal(jobs.ok, true, jobs.failure);
  assert.deepEqual(jobs.value, []);
  assert.equal(await page.evaluate(`document.querySelector('[data-panel="saved-jobs"]')?.open`), false);
  assert.deepEqual(await page.evaluate(ERRORS_SHOWN), []);
  await page.evaluate(`document.querySelector('button[data-nav="scan"]').click(), true`);
});

// Every engine operation is exclusive, and the Recovery page reads the recovery records as it opens.
const engineIdle = () => until('the engine to be idle', async () => {
  const status = await page.call('get_status');
  return status.ok && status.value.operation == null;
}, 120_000, app);

test('the Recovery page reviews a restore point that this unsigned build may not create', async () => {
  await engineIdle();
  const status = await page.call('get_restart_status');
  assert.equal(status.ok, true, status.failure);
  assert.equal(status.value.scope, 'windowsUpdateRecoveryAndMsi');
  await page.evaluate(`document.querySelector('button[data-nav="recovery"]').click(), true`);
  // The page reads its records as it opens; the button waits for that read, so a press the moment
  // it is offered is not refused as another operation.
  await shown(`document.querySelector('button.restore-point-review:not([disabled])') !== null`);
  await page.evaluate(`document.querySelector('button.restore-point-review').click(), true`);
  const blocker = await shown(`document.querySelector('.restore-point-blocker-text')?.textContent`);
  assert.ok(blocker.startsWith('A protected installation under native Program Files is required for this action.'), blocker);
  assert.equal(await page.evaluate(`document.querySelector('button.restore-point-confirm').disabled &&
    document.querySelector('input.restore-point-consent').disabled`), true);
  assert.deepEqual(await page.evaluate(ERRORS_SHOWN), []);
  await page.evaluate(`document.querySelector('button[data-nav="scan"]').click(), true`);
});

// The window driven as a user drives it: real pointer presses at each control's centre and real
// Tab presses, through the same DevTools input the browser's own remote control uses.
const KEYS = { Tab: 9, Escape: 27 };
const windowDriver = {
  evaluate: (expression) => page.evaluate(expression),
  async click(x, y) {
    await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
    await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', buttons: 1, clickCount: 1 });
    await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', buttons: 0, clickCount: 1 });
  },
  async press(key) {
    const code = { key, code: key, windowsVirtualKeyCode: KEYS[key], nativeVirtualKeyCode: KEYS[key] };
    await page.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...code });
    await page.send('Input.dispatchKeyEvent', { type: 'keyUp', ...code });
  },
  errors: () => page.consoleErrors(0),
};

// What a press may have started in the engine (a scan, a check) is stopped, and the walk goes on
// once the engine is idle again, as every operation is exclusive.
const STOP_BUTTON = `[...document.querySelectorAll('.operation-panel button, button.stop-button')]
  .find((each) => !each.disabled && each.getBoundingClientRect().height > 0)`;
async function stopStartedWork() {
  const stop = await page.evaluate(`(() => {
    const button = ${STOP_BUTTON};
    if (!button) return null;
    const rect = button.getBoundingClientRect();
    return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
  })()`);
  if (stop) await windowDriver.click(stop.x, stop.y);
  await engineIdle();
}

async function showPage(id) {
  const aim = await page.evaluate(`(() => {
    const rect = document.querySelector('button[data-nav="${id}"]').getBoundingClientRect();
    return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
  })()`);
  await windowDriver.click(aim.x, aim.y);
  // Scan's results go once the walk has started a scan and stopped it again.
  const settled = id === 'scan' ? `document.querySelector('.scan-screen') !== null` : SETTLED[id];
  await shown(`document.querySelector('main')?.dataset.page === '${id}' && (${settled})`);
}

test('every control of every page can be pressed and tabbed to, and the window stays in place', async () => {
  const { walkPage } = await import(pathToFileURL(join(frontend, 'tests', 'browser', 'pointer-walk.mjs')).href);
  await engineIdle();
  const pages = Object.keys(SETTLED);
  const options = { navigate: showPage, restore: stopStartedWork };
  const problems = await walkPage(windowDriver, pages[0], { ...options, scope: 'frame' });
  for (const id of pages) problems.push(...await walkPage(windowDriver, id, options));
  assert.deepEqual(problems, []);
  await showPage('scan');
});

// Chooses a theme as a user does, pressing its choice in Settings with the pointer.
async function chooseTheme(code) {
  await showPage('settings');
  const aim = await page.evaluate(`(() => {
    const option = document.querySelector('.theme-option input[value="${code}"]').closest('label');
    const main = document.querySelector('main');
    const box = main.getBoundingClientRect();
    main.scrollTop += option.getBoundingClientRect().top - (box.top + box.height / 2);
    const rect = option.getBoundingClientRect();
    const x = rect.left + rect.width / 2;
    const y = rect.top + rect.height / 2;
    return option.contains(document.elementFromPoint(x, y)) ? { x, y } : null;
  })()`);
  assert.notEqual(aim, null, `the choice of ${code} is covered`);
  await windowDriver.click(aim.x, aim.y);
  await shown(`document.documentElement.dataset.theme === '${code}' &&
    document.querySelector('.theme-option input[value="${code}"]').checked`);
}

// The pages measured in every theme: all but two that start a read of seconds each time they open,
// which for each theme would add up: Downloads reads the whole download library, and Recovery the
// protected recovery records, an engine operation that holds every page's buttons disabled. Their
// panels and buttons are of the same kinds as the others'.
const MEASURED_IN_EVERY_THEME = Object.keys(SETTLED).filter((id) => id !== 'downloads' && id !== 'recovery');
// The pages Tabbed through in every theme: between them they hold every kind of focus indicator
// (the frame's links and buttons, a search field, selects, checkboxes and the theme choices).
const TABBED_IN_EVERY_THEME = ['drivers', 'settings'];

// Whether the chosen theme's edge is drawn as another choice's is, which leaves it unmarked.
const CHOICE_UNMARKED = `(() => {
  const edge = (option) => ['borderTopStyle', 'borderTopWidth', 'borderTopColor']
    .map((property) => getComputedStyle(option)[property]).join(' ');
  const chosen = document.querySelector('.theme-option input:checked').closest('.theme-option');
  return [...document.querySelectorAll('.theme-option')].some((each) => each !== chosen && edge(each) === edge(chosen));
})()`;

test('in every theme the window draws edges on controls and cards, a ring on the focused control, and marks the choice', async () => {
  const { EDGES, focusWalk, KINDS, LEAST_CONTRAST, THEME_CODES } =
    await import(pathToFileURL(join(frontend, 'tests', 'browser', 'edge-contrast.mjs')).href);
  const { LONGEST_TAB_WALK } = await import(pathToFileURL(join(frontend, 'tests', 'browser', 'pointer-walk.mjs')).href);
  await engineIdle();
  const eventsBefore = page.events.length;
  // Measured at rest, with no transition half-way.
  await page.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-motion', value: 'reduce' }] });
  await showPage('settings');
  assert.deepEqual(await page.evaluate(`[...document.querySelectorAll('.theme-option input')].map((each) => each.value)`),
    THEME_CODES);
  // What is wrong, each with the themes it is wrong in, so that a colour lost in every dark theme
  // reads as one line.
  const problems = new Map();
  const problem = (theme, what) => problems.set(what, (problems.get(what) ?? new Set()).add(theme));
  // The buttons by page, name and place that have a fill or a border in some theme, and per theme
  // those that have neither: such a button lost both to a colour the engine could not compute.
  const boxed = new Set();
  const unboxed = new Map();
  // The default theme last, so that each is a change of theme and the window ends as it began.
  for (const theme of [...THEME_CODES.slice(1), THEME_CODES[0]]) {
    await chooseTheme(theme);
    if (await page.evaluate(CHOICE_UNMARKED)) problem(theme, 'settings: the chosen theme is not marked apart from the others');
    const { data } = await page.send('Page.captureScreenshot', { format: 'png' });
    await mkdir(artifacts, { recursive: true });
    await writeFile(join(artifacts, `desktop-theme-${theme}.png`), Buffer.from(data, 'base64'));
    unboxed.set(theme, []);
    const kindsSeen = new Set();
    for (const id of MEASURED_IN_EVERY_THEME) {
      await showPage(id);
      // An operation holds the buttons disabled, which takes them out of the measure.
      await shown(`document.querySelector('.operation-panel') === null`);
      // No hovered control, and what the page keeps folded open so that its controls count too.
      await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: 640, y: 22 });
      await page.evaluate(`(document.querySelectorAll('main details').forEach((each) => { each.open = true; }), true)`);
      const counts = {};
      for (const edge of await page.evaluate(EDGES())) {
        const key = `${id} ${edge.kind} "${edge.name}"`;
        const nth = counts[key] = (counts[key] ?? -1) + 1;
        const button = `${key} #${nth + 1}`;
        if (edge.unboxed) {
          unboxed.get(theme).push(button);
          continue;
        }
        kindsSeen.add(edge.kind);
        if (edge.kind === 'button') boxed.add(button);
        if (edge.ratio < LEAST_CONTRAST) problem(theme, `${key}: ${edge.width}px border at ${edge.ratio.toFixed(2)}:1`);
      }
      if (!TABBED_IN_EVERY_THEME.includes(id)) continue;
      for (const focus of await focusWalk(windowDriver, LONGEST_TAB_WALK)) problem(theme, `${id} ${focus}`);
    }
    // Every kind was there to be measured.
    assert.deepEqual([...kindsSeen].sort(), Object.keys(KINDS).sort(), theme);
  }
  for (const [theme, buttons] of unboxed) {
    for (const button of buttons.filter((each) => boxed.has(each))) {
      problem(theme, `${button}: drawn with neither fill nor border, as plain text`);
    }
  }
  const lines = [...problems].map(([what, themes]) =>
    `${what}, in ${themes.size === THEME_CODES.length ? 'every theme' : [...themes].join(' ')}`);
  assert.equal(lines.length, 0, lines.join('\n'));
  assert.deepEqual(page.consoleErrors(eventsBefore), []);
  await showPage('scan');
});

test('a navigation to another origin is cancelled', async () => {
  await page.evaluate('globalThis.__stayed = true; location.href = "https://example.org/"; true');
  // The guard answers at once; a navigation it let through would replace the document.
  await page.evaluate('new Promise((resolve) => setTimeout(resolve, 500))');
  assert.equal(await page.evaluate('globalThis.__stayed === true && location.origin'), 'quillet://localhost');
});

test('a second start hands over to the running one and exits 0', async () => {
  const second = start(executable, root, {});
  assert.equal(await second.exited, 0, second.output);
  assert.equal((await page.call('get_settings')).ok, true);
});

test('the window is captured for the build\'s artifacts, then closing it ends the process with 0', async () => {
  const { data } = await page.send('Page.captureScreenshot', { format: 'png' });
  await mkdir(artifacts, { recursive: true });
  await writeFile(join(artifacts, 'desktop-window.png'), Buffer.from(data, 'base64'));
  // The window may go before its answer reaches the page: only the process's end counts.
  page.call('plugin:window|close').catch(() => {});
  assert.equal(await app.exited, 0, app.output);
  // The web engine's account of its start stays out of the terminal.
  for (const line of ['No suitable graphics backend found', 'qt.webenginecontext', 'Init Parameters']) {
    assert.equal(app.output.includes(line), false, app.output);
  }
});
