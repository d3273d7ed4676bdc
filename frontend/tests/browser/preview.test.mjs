// The built page in Debian's Chromium, served from 127.0.0.1 under the production content-security
// policy, exactly as the desktop app serves it but outside the desktop host: the web preview.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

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

// Renders and effects follow an action a moment later: wait until the page shows the value.
function expectAttribute(page, selector, name, value) {
  return page.waitForFunction(([s, n, v]) => document.querySelector(s)?.getAttribute(n) === v, [selector, name, value]);
}

function expectText(page, selector, text) {
  return page.waitForFunction(([s, v]) => document.querySelector(s)?.textContent === v, [selector, text]);
}

let server;
let context;
let profile;
let origin;

before(async () => {
  const files = await readDist();
  const hashes = [...files]
    .filter(([path]) => path.endsWith('.js'))
    .map(([, bytes]) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`);
  const policy = productionPolicy(hashes);
  server = createServer((request, response) => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname;
    const found = files.has(path) ? path : '/index.html';
    const headers = { 'content-type': CONTENT_TYPES[extname(found)] };
    if (found.endsWith('.html')) headers['content-security-policy'] = policy;
    response.writeHead(200, headers).end(files.get(found));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;

  profile = await mkdtemp(join(tmpdir(), 'quillet-browser-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: BROWSER_ARGS,
  });
  // Runs before the page's own scripts and outside its policy, so it sees every violation.
  await context.addInitScript(() => {
    window.policyViolations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.policyViolations.push(event.effectiveDirective);
    });
  });
});

after(async () => {
  await context?.close();
  server?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
});

test('the web preview runs under the production policy', async (t) => {
  const page = context.pages()[0] ?? await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') pageErrors.push(message.text());
  });

  await t.test('loads with the default theme and language', async () => {
    await page.goto(`${origin}/`);
    await page.locator('nav[aria-label="Main navigation"]').waitFor();
    assert.equal(await page.title(), 'Quillet Driver');
    await expectAttribute(page, 'html', 'data-theme', 'plum_light');
    await expectAttribute(page, 'html', 'lang', 'en');
    await expectAttribute(page, 'main', 'data-page', 'scan');
  });

  await t.test('navigates between pages', async () => {
    await page.click('button[data-nav="drivers"]');
    await expectAttribute(page, 'main', 'data-page', 'drivers');
    await expectAttribute(page, 'main', 'data-visit', '1');
    await expectText(page, 'main h1', 'Your drivers');
    await page.getByText('You’re viewing the web preview.').waitFor();
  });

  await t.test('switches language and theme, and keeps both after a reload', async () => {
    await page.selectOption('select[aria-label="Language"]', 'it');
    await expectAttribute(page, 'html', 'lang', 'it');
    await expectText(page, 'main h1', 'I tuoi driver');

    await page.click('button[data-nav="settings"]');
    await page.getByText('Ocean Blue').click();
    await expectAttribute(page, 'html', 'data-theme', 'ocean_blue');

    await page.reload();
    await page.locator('nav[aria-label="Navigazione principale"]').waitFor();
    await expectAttribute(page, 'html', 'lang', 'it');
    await expectAttribute(page, 'html', 'data-theme', 'ocean_blue');
  });

  await t.test('loads the sample preview from its separate module and leaves it again', async () => {
    await page.click('button[data-nav="drivers"]');
    await page.getByRole('button', { name: 'Esplora l\'anteprima' }).click();
    await page.getByText('Anteprima dell\'interfaccia').waitFor();
    await page.locator('.device-chip', { hasText: 'Studio PC' }).waitFor();
    await expectAttribute(page, 'main', 'data-page', 'scan');

    await page.getByRole('button', { name: 'Esci dall\'anteprima' }).click();
    await page.locator('.device-chip', { hasText: 'Questo PC' }).waitFor();
  });

  await t.test('ran no blocked code of its own and blocks an injected inline script', async () => {
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
    assert.deepEqual(pageErrors, []);

    const ran = await page.evaluate(async () => {
      const script = document.createElement('script');
      script.textContent = 'window.injectedScriptRan = true;';
      document.body.append(script);
      await new Promise((resolve) => setTimeout(resolve, 0));
      return window.injectedScriptRan === true;
    });
    assert.equal(ran, false);
    await page.waitForFunction(() => window.policyViolations.includes('script-src-elem'));
  });
});
