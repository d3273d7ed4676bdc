// Drives the real window run as the protected, signed installation: a restore point made by the
// elevated worker, a Windows Update driver reviewed and downloaded from the Updates page, then a
// confirmed restart request, each ending in the machine root. Usage: node desktop_recovery_e2e.mjs
// <executable> <powershell stand-in> <frontend folder> <signed installation helper> <artifact folder>.

import assert from 'node:assert/strict';
import { mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';

import { checkPrerequisites, installSignedCopy, makeMachineRoot, startWindow, until } from './desktop_window.mjs';

const [executable, powershell, frontend, helper, artifacts] = process.argv.slice(2);

// The one driver Windows Update offers this PC's adapter, with licence terms to accept.
const OFFER = {
  updateId: '6f0b7c1e-2d4a-4e59-9b8c-3a1d5e7f9021',
  revision: 1,
  title: 'Intel - Net - 22.250.1.2',
  driverProvider: 'Intel',
  maxDownloadSize: 1_048_576,
  driverHardwareId: 'PCI\\VEN_8086&DEV_A0F0&SUBSYS_00748086&REV_20',
  driverClass: 'Net',
  eulaText: 'Intel software license terms.',
  eulaAccepted: false,
  installs: { inf: 'oem42.inf', version: '22.250.1.2', provider: 'Intel', date: '2025-06-01' },
};

// What the engine answers every operation once a restart has been requested.
const RESTART_REQUESTED = 'A Windows restart has already been requested. If Windows cancelled it, close and reopen ' +
  'this app before another operation.';
// EWX_REBOOT, for planned application maintenance, never forced.
const RESTART_REQUEST_LINE = '{"flags":2,"reason":2147745793}\n';
// Generous: the worker starts PowerShell three times, and the sanitizer build starts slowly.
const WORKER_DEADLINE_MS = 150_000;

let root;
let app;
let page;

before(async () => {
  checkPrerequisites(frontend);
  root = await makeMachineRoot(powershell);
  installSignedCopy(root, helper, executable);
  // The adapter's current driver, which a reviewed change must be able to return to.
  const tree = JSON.parse(await readFile(join(root, 'devices.json'), 'utf8'));
  tree.devices[0].driver = { version: '22.200.0.6', date: '2024-03-01', provider: 'Intel', inf: 'oem7.inf', signed: true };
  await writeFile(join(root, 'devices.json'), JSON.stringify(tree));
  await writeFile(join(root, 'drive_c', 'Windows', 'INF', 'oem7.inf'), '[Version]\r\nSignature="$Windows NT$"\r\n; network\r\n');
  await writeFile(join(root, 'windows-update.json'), JSON.stringify({ offers: [OFFER] }));
  ({ app, page } = await startWindow(executable, root, frontend));
  // The page checks the restart status as it starts, an operation of its own that the panels must not meet.
  await until('the page\'s start-up checks', async () => {
    const status = await page.call('get_status');
    return status.ok && status.value.restartStatus.scope === 'windowsUpdateRecoveryAndMsi' && status.value.operation == null;
  }, 120_000, app);
  await page.evaluate(`document.querySelector('button[data-nav="recovery"]').click(), true`);
});

after(async () => {
  page?.close();
  if (app && app.exitCode === null) app.kill('SIGTERM');
  if (root) await rm(dirname(root), { recursive: true, force: true });
});

const shown = (expression, deadline = 120_000) => until(expression, () => page.evaluate(expression), deadline, app);
const click = (selector) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).click(), true`);
// A panel's answer or its failure, whichever shows first.
const settled = (panel) => shown(`(() => {
  const answer = document.querySelector('${panel} .panel-answer');
  const failure = document.querySelector('${panel} .panel-failure');
  if (failure) return { failure: failure.textContent };
  return answer ? { answer: answer.textContent, status: answer.dataset.status } : false;
})()`, WORKER_DEADLINE_MS);

// Every engine operation is exclusive, and the Recovery page reads the recovery records as it opens.
const engineIdle = () => until('the engine to be idle', async () => {
  const status = await page.call('get_status');
  return status.ok && status.value.operation == null;
}, 120_000, app);

test('a restore point reviewed and confirmed in the window is made by the elevated worker', async () => {
  await shown(`document.querySelector('button.restore-point-review:not([disabled])') !== null`);
  await engineIdle();
  await click('button.restore-point-review');
  const review = await shown(`document.querySelector('input.restore-point-consent:not([disabled])') !== null ||
    document.querySelector('.restore-point-blocker, .restore-point-card .panel-failure')?.textContent`);
  assert.equal(review, true, `the review offers no confirmation: ${review}`);
  await click('input.restore-point-consent');
  await shown(`document.querySelector('button.restore-point-confirm:not([disabled])') !== null`);
  await click('button.restore-point-confirm');
  const ending = await settled('.restore-point-card');
  assert.equal(ending.status, 'created', ending.failure ?? ending.answer);

  // The machine holds the new point under the review's identity, and the worker's receipt for it.
  const store = join(root, 'drive_c', 'ProgramData', 'Velmora', 'Harnel', 'manual-restore-points');
  const operations = await readdir(store);
  assert.equal(operations.length, 1, operations.join(', '));
  const [id] = operations;
  const { points } = JSON.parse(await readFile(join(root, 'restore-points.json'), 'utf8'));
  assert.deepEqual(points.map((point) => point.description), [`Quillet Driver manual restore point ${id}`]);
  const receipt = JSON.parse(await readFile(join(store, id, 'result.json'), 'utf8'));
  assert.equal(receipt.operationId, id);
  assert.equal(receipt.status, 'created');
  assert.equal(receipt.restorePointId, points[0].sequenceNumber);
  // The confirmation was used up with the review.
  assert.equal(await page.evaluate(`document.querySelector('button.restore-point-confirm') === null`), true);
});

const capture = async (name) => {
  const { data } = await page.send('Page.captureScreenshot', { format: 'png' });
  await mkdir(artifacts, { recursive: true });
  await writeFile(join(artifacts, `${name}.png`), Buffer.from(data, 'base64'));
};

test('an offer selected, reviewed and confirmed in the window is downloaded by the elevated worker', async () => {
  await engineIdle();
  await click('button[data-nav="scan"]');
  await shown(`document.querySelector('button.start-scan:not([disabled])') !== null`);
  await click('button.start-scan');
  await shown(`document.querySelector('.scan-results h1') !== null`);
  await engineIdle();
  await click('button[data-nav="updates"]');
  const row = `document.querySelector('.offer-row input[type="checkbox"]:not([disabled])')`;
  await shown(`${row} !== null`);
  await page.evaluate(`${row}.click(), true`);
  await click('.selection-bar button.primary');
  const dialog = 'dialog.review-dialog[open]';
  const title = await shown(`document.querySelector('${dialog} h2')?.textContent ||
    document.querySelector('.error-box p')?.textContent`, 30_000).catch(async (failure) => {
    await capture('desktop-review-missing');
    throw failure;
  });
  assert.equal(title, 'Review driver downloads');
  const review = await page.evaluate(`document.querySelector('${dialog}').textContent`);
  assert.ok(review.includes('Intel - Net - 22.250.1.2') && review.includes('Intel software license terms.'), review);
  assert.equal(await page.evaluate(`document.querySelector('${dialog} .plan-confirm').disabled`), true);
  await capture('desktop-review-dialog');
  await click(`${dialog} input.review-accept`);
  await shown(`document.querySelector('${dialog} .plan-confirm:not([disabled])') !== null`);
  await click(`${dialog} .plan-confirm`);
  // The dialog closes before the request goes; the operation panel shows while the worker runs.
  await shown(`document.querySelector('dialog.review-dialog') === null`);
  await shown(`document.querySelector('.operation-panel, [data-panel="operation-result"], .error-box') !== null`);
  await capture('desktop-review-progress');
  const result = await shown(`(() => {
    const panel = document.querySelector('[data-panel="operation-result"]');
    if (panel) return { heading: panel.querySelector('h2').textContent, text: panel.textContent };
    const error = document.querySelector('.error-box p');
    return error ? { error: error.textContent } : false;
  })()`, WORKER_DEADLINE_MS);
  assert.equal(result.heading, 'Operation completed', result.error ?? result.text);
  await capture('desktop-review-result');
  const { offers } = JSON.parse(await readFile(join(root, 'windows-update.json'), 'utf8'));
  assert.equal(offers[0].isDownloaded, true);
  assert.equal(offers[0].eulaAccepted, true);
  await click('[data-panel="operation-result"] button[aria-label="Dismiss operation result"]');
  // The next test starts from a settled Recovery page, as after the restore point.
  await engineIdle();
  await click('button[data-nav="recovery"]');
  await shown(`document.querySelector('.restore-point-card') !== null &&
    document.querySelector('.recovery-records, .recovery-screen .empty-state') !== null &&
    document.querySelector('.operation-panel') === null`);
  await engineIdle();
});

test('a confirmed restart is recorded in the machine, after which the window\'s next operation is refused', async () => {
  // Windows Update now waits for a restart, with its installer idle.
  await writeFile(join(root, 'restart.json'), JSON.stringify({ rebootRequired: true }));
  const log = join(root, 'restart-requests.log');
  await engineIdle();
  // A fresh observation reaches the page with the status it reads on entering Recovery again.
  assert.equal((await page.call('get_restart_status')).ok, true);
  await click('button[data-nav="scan"]');
  await click('button[data-nav="recovery"]');
  await shown(`document.querySelector('button.restart-now:not([disabled])') !== null`);
  await click('button.restart-now');
  await shown(`document.querySelector('dialog.restart-dialog input.restart-consent') !== null`);
  assert.equal(await readFile(log, 'utf8').catch(() => ''), '', 'a review requests nothing');
  await click('input.restart-consent');
  await shown(`document.querySelector('button.restart-confirm:not([disabled])') !== null`);
  await click('button.restart-confirm');
  // Once the restart is requested the back end refuses to read the recovery records again, which the
  // page's refresh after the command reports in the error box; the notice says what was requested.
  const requested = await shown(`document.querySelector('button.restart-now')?.disabled === true &&
    document.querySelector('.restart-dialog') === null && (document.querySelector('.notice')?.textContent ?? false)`,
  WORKER_DEADLINE_MS);
  assert.ok(requested.includes('Restart requested from Windows.'), requested);
  assert.equal(await readFile(log, 'utf8'), RESTART_REQUEST_LINE);

  await click('button.restore-point-review');
  const refusal = await shown(`document.querySelector('.restore-point-card .restore-point-failure')?.textContent`);
  assert.equal(refusal, RESTART_REQUESTED);
  assert.equal(await readFile(log, 'utf8'), RESTART_REQUEST_LINE, 'the restart was requested once');
});

test('closing the window ends the process with 0', async () => {
  // The window may go before its answer reaches the page: only the process's end counts.
  page.call('plugin:window|close').catch(() => {});
  assert.equal(await app.exited, 0, app.output);
});
