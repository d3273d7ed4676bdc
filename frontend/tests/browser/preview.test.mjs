// The built page in Debian's Chromium, served from 127.0.0.1 under the production content-security
// policy, exactly as the desktop app serves it but outside the desktop host: the web preview.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { expectAttribute, expectText, openBrowser, screenshot } from './harness.mjs';

const SHOTS = fileURLToPath(new URL('../../../build/screenshots/', import.meta.url));

let browser;
let context;
let origin;

before(async () => {
  browser = await openBrowser();
  ({ context, origin } = browser);
  // Runs before the page's own scripts and outside its policy, so it sees every violation.
  await context.addInitScript(() => {
    window.policyViolations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.policyViolations.push(event.effectiveDirective);
    });
  });
});

after(async () => {
  await browser?.close();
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

  await t.test('shows the sample catalog discovery with its search closed', async () => {
    await page.click('button[data-nav="drivers"]');
    await page.getByRole('button', { name: 'Esplora l\'anteprima' }).click();
    await page.locator('.device-chip', { hasText: 'Studio PC' }).waitFor();
    await page.locator('details.scan-details > summary').click();
    await page.locator('details.catalog-explore > summary').click();
    const panel = page.locator('[data-panel="catalog-discovery"]');
    await panel.getByText('Ricerche controllate: 2 / 4').waitFor();
    await panel.locator('[data-list="queries"] > summary').click();
    await panel.locator('[data-list="routes"] > summary').click();
    assert.equal(await panel.getByRole('button', { name: 'Continua la ricerca nel catalogo' }).isDisabled(), true);
    assert.equal(await panel.getByRole('button', { name: 'Aggiorna lo stato locale' }).isDisabled(), true);
    await screenshot(page, { path: `${SHOTS}catalog-discovery-preview-it.png`, fullPage: true });
    await page.getByRole('button', { name: 'Esci dall\'anteprima' }).click();
    await page.locator('.device-chip', { hasText: 'Questo PC' }).waitFor();
  });

  await t.test('opens a sample review that cannot be carried out or saved, and closes it with Escape', async () => {
    await page.click('button[data-nav="drivers"]');
    await page.getByRole('button', { name: 'Esplora l\'anteprima' }).click();
    await page.locator('.device-chip', { hasText: 'Studio PC' }).waitFor();
    await page.click('button[data-nav="updates"]');
    await page.locator('.offer-toggle').first().click();
    await page.locator('.offer-details button.primary').click();
    const dialog = page.getByRole('dialog', { name: 'Revisione dei download dei driver' });
    await dialog.waitFor();
    assert.equal(await dialog.locator('.plan-confirm').isDisabled(), true);
    assert.equal(await dialog.locator('.review-save').isDisabled(), true);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Esci dall\'anteprima' }).click();
    await page.locator('.device-chip', { hasText: 'Questo PC' }).waitFor();
    await page.click('button[data-nav="updates"]');
    await expectAttribute(page, 'main', 'data-page', 'updates');
    assert.equal(await page.locator('[data-panel="plan"]').count(), 0);
  });

  await t.test('shows the sample download libraries read-only', async () => {
    await page.click('button[data-nav="drivers"]');
    await page.getByRole('button', { name: 'Esplora l\'anteprima' }).click();
    await page.locator('.device-chip', { hasText: 'Studio PC' }).waitFor();
    await page.click('button[data-nav="downloads"]');
    const library = page.locator('[data-panel="package-library"]');
    await library.getByRole('heading', { name: 'La tua libreria di pacchetti' }).waitFor();
    await library.getByText('Anteprima dell’interfaccia. Leggere, verificare e rimuovere i file richiede l’app per Windows.').waitFor();
    await library.getByRole('heading', { name: 'NVIDIA 581.57' }).waitFor();
    await page.locator('[data-panel="source-archives"][data-source="msi-realtek-official"]').getByRole('heading', { name: 'Download per schede madri MSI' }).waitFor();
    const buttons = page.locator('.downloads-screen button');
    for (let index = 0; index < await buttons.count(); index += 1) assert.equal(await buttons.nth(index).isDisabled(), true);
    await screenshot(page, { path: `${SHOTS}downloads-preview-it.png`, fullPage: true });
    await page.getByRole('button', { name: 'Esci dall\'anteprima' }).click();
    await page.locator('.device-chip', { hasText: 'Questo PC' }).waitFor();
  });

  await t.test('a scan the user starts in the preview is not called scheduled, and its disabled downloads say why', async () => {
    await page.click('button[data-nav="scan"]');
    await page.locator('button.start-scan').click();
    await page.locator('.device-chip', { hasText: 'Studio PC' }).waitFor();
    const results = page.locator('[data-slot="unified-results"]');
    await results.waitFor();
    assert.equal(await page.locator('.scheduled-banner').count(), 0);
    for (const name of ['Scarica tutto', 'Personalizzata']) {
      const button = results.locator('.unified-actions button', { hasText: name });
      assert.equal(await button.isDisabled(), true, name);
      const reason = await button.getAttribute('aria-describedby');
      assert.equal(await page.locator(`#${reason}`).textContent(),
        'I download da questi risultati funzionano nell’app desktop per Windows. In questa anteprima, Aggiornamenti apre una revisione di esempio.');
    }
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
