// Serves the built page from 127.0.0.1 under the production content-security policy, exactly as
// the desktop app serves it, opens it in Debian's Chromium, and walks its pages there.
import { createHash } from 'node:crypto';
import { mkdir, mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join } from 'node:path';
import { after, afterEach, before, beforeEach } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { walkPage } from './pointer-walk.mjs';

const DIST = fileURLToPath(new URL('../../dist/', import.meta.url));
const CHROMIUM = '/usr/bin/chromium';
const BROWSER_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

// The production policy, with the digests of the page's scripts added to script-src.
function productionPolicy(scriptHashes) {
  return [
    "default-src 'self'",
    `script-src 'self' ${scriptHashes.join(' ')}`,
    "style-src 'self'",
    "img-src 'self' data:",
    "font-src 'self'",
    'connect-src ipc: http://ipc.localhost',
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-src 'none'",
  ].join('; ');
}

async function readDist() {
  const files = new Map();
  for (const entry of await readdir(DIST, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const path = join(entry.parentPath, entry.name);
    files.set(`/${path.slice(DIST.length)}`, await readFile(path));
  }
  return files;
}

// Starts the server and the browser; `close` ends both.
export async function openBrowser() {
  const files = await readDist();
  const hashes = [...files]
    .filter(([path]) => path.endsWith('.js'))
    .map(([, bytes]) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`);
  const policy = productionPolicy(hashes);
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname;
    const found = files.has(path) ? path : '/index.html';
    const headers = { 'content-type': CONTENT_TYPES[extname(found)] };
    if (found.endsWith('.html')) headers['content-security-policy'] = policy;
    response.writeHead(200, headers).end(files.get(found));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;

  const profile = await mkdtemp(join(tmpdir(), 'quillet-browser-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: BROWSER_ARGS,
  });
  return {
    origin,
    context,
    async close() {
      await context.close();
      server.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// One browser for the tests of a file: opened before the first and closed after the last. Its
// `origin` and `context` are there once the first test runs. A page closes when the test that
// opened it ends: a page left open keeps polling its back end and rendering, which on two cores
// slowed every test after it.
export function browserForFile() {
  const shared = {};
  const opened = [];
  const marks = [];
  before(async () => {
    Object.assign(shared, await openBrowser());
    shared.context.on('page', (page) => opened.push(page));
  });
  beforeEach(() => {
    marks.push(opened.length);
  });
  afterEach(async () => {
    await Promise.all(opened.splice(marks.pop()).map((page) => page.close()));
  });
  after(async () => {
    await shared.close?.();
  });
  return shared;
}

// The photographs of the walks are for a person to look at and assert nothing, yet each costs a
// render and an encode on a busy machine, so they are taken only when QUILLET_SCREENSHOTS=1 asks.
// A fresh page of `browser` in `language`, at the window's size; `errors` collects the page's own
// failures and console errors.
export async function newWatchedPage(browser, language = 'en') {
  const page = await browser.context.newPage();
  // The browser profile keeps the language between pages; each page starts in its own.
  await page.addInitScript((code) => localStorage.setItem('harnel-language', code), language);
  await page.setViewportSize({ width: 1280, height: 800 });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  return { page, errors };
}

export const SCREENSHOTS = process.env.QUILLET_SCREENSHOTS === '1';

export async function screenshot(page, options) {
  if (!SCREENSHOTS) return;
  await mkdir(dirname(options.path), { recursive: true });
  await page.screenshot(options);
}

// Renders and effects follow an action a moment later: wait until the page shows the value.
export function expectAttribute(page, selector, name, value) {
  return page.waitForFunction(([s, n, v]) => document.querySelector(s)?.getAttribute(n) === v, [selector, name, value]);
}

export function expectText(page, selector, text) {
  return page.waitForFunction(([s, v]) => document.querySelector(s)?.textContent === v, [selector, text]);
}

// Focus moves in an effect, after the render that shows its target.
export function expectFocus(page, text) {
  return page.waitForFunction((v) => document.activeElement?.textContent === v, text);
}

// The pages the walks go through; the frame's controls are pressed on the first.
export const WALKED_PAGES = ['scan', 'updates', 'downloads', 'drivers', 'diagnostics', 'offline', 'recovery', 'activity', 'settings'];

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
// the preview runs on timers, one of the scripted back end on what it answers).
const idle = (page) => () => page.waitForFunction(() => document.querySelector('.companion-card .muted') === null);

// The pointer walk (pointer-walk.mjs) of every page with Playwright's real mouse and keyboard: the
// problems it found, none when the window passed.
export async function walkEveryPage(page, errors) {
  const driver = playwrightDriver(page, errors);
  const options = { navigate: navigator(page), idle: idle(page) };
  const problems = await walkPage(driver, WALKED_PAGES[0], { ...options, scope: 'frame' });
  for (const id of WALKED_PAGES) problems.push(...await walkPage(driver, id, options));
  return problems;
}
