import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  UNCONFIRMED_TEXT, createController, isBusy, shownError,
} from '../../src/app/controller.js';
import { CommandFailure } from '../../src/host.js';
import { sampleCatalogState, sampleSnapshot } from '../../src/preview.js';
import { isCatalogStateValid } from '../../src/shared/catalog/catalog-discovery.js';
import { resolutionKey } from '../../src/shared/catalog/catalog-resolution.js';
import { buildRows } from '../../src/features/scan/unified-results.js';

const BUSY = 'Another operation is already running. Wait for it to finish.';

// A back end that answers the refresh reads and whatever a test adds; it records every call.
function fakeBackEnd(answers = {}) {
  const calls = [];
  const defaults = {
    get_status: { statusRevision: 1, inventory: null, search: null, operation: null, lastError: null, stagedIds: [] },
    get_settings: { ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] },
    get_history: [],
    get_catalog_status: {},
    get_saved_jobs: [],
    get_pending_downloads: [],
    get_restart_status: {},
    get_schedule: { preferences: { enabled: false } },
    get_companion_status: { status: 'available' },
  };
  const invoke = vi.fn(async (command, args) => {
    calls.push([command, args]);
    const answer = command in answers ? answers[command] : defaults[command];
    return typeof answer === 'function' ? answer(args) : answer;
  });
  return { invoke, calls, sent: (command) => calls.filter(([name]) => name === command) };
}

function mountedController(backEnd, options = {}) {
  const controller = createController({
    host: true,
    invoke: backEnd.invoke,
    listen: async () => () => {},
    wait: () => Promise.resolve(),
    ...options,
  });
  const unmount = controller.mount();
  return { controller, unmount };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  vi.useRealTimers();
});

describe('shared command call', () => {
  it('shows a failure text unchanged and still refreshes everything', async () => {
    const backEnd = fakeBackEnd({ export_diagnostics: () => Promise.reject('Cannot write the summary: disk full.') });
    const { controller } = mountedController(backEnd);
    await settle();
    backEnd.calls.length = 0;

    await expect(controller.runCommand('export_diagnostics')).resolves.toBeUndefined();

    const state = controller.getState();
    expect(state.error).toBe('Cannot write the summary: disk full.');
    expect(state.commandRunning).toBe(false);
    for (const read of ['get_settings', 'get_history', 'get_catalog_status', 'get_saved_jobs', 'get_pending_downloads',
      'get_restart_status']) {
      expect(backEnd.sent(read)).toHaveLength(1);
    }
    expect(backEnd.sent('get_status')).toHaveLength(2);
  });

  it('sends nothing while another command is in flight or the app is busy', async () => {
    let finish;
    const backEnd = fakeBackEnd({ discard_download: () => new Promise((resolve) => { finish = resolve; }) });
    const { controller } = mountedController(backEnd);
    await settle();

    const first = controller.runCommand('discard_download', { id: 'a' });
    expect(isBusy(controller.getState())).toBe(true);
    await expect(controller.runCommand('discard_all_downloads')).resolves.toBeUndefined();
    await expect(controller.runConfirmed('discard_all_downloads')).rejects.toThrow(UNCONFIRMED_TEXT);
    expect(backEnd.sent('discard_all_downloads')).toHaveLength(0);

    finish(true);
    await first;
    expect(controller.getState().notice).toEqual({ text: 'The incomplete download or stored pack was removed.' });
  });

  it.each([
    ['export_offline_inventory', 'C:\\kit\\request.json',
      { key: 'app.notice.deviceRequestSaved', values: { path: 'C:\\kit\\request.json' } }],
    ['discard_all_downloads', 3, { key: 'app.notice.downloadsDiscarded', values: { count: 3 } }],
    ['discard_download', false, { text: 'No incomplete download or stored pack remains for this package.' }],
    ['refresh_catalog', { message: 'The catalog is current.' }, { text: 'The catalog is current.' }],
    ['scan_devices', {}, null],
  ])('%s sets the notice from its answer', async (command, answer, notice) => {
    const backEnd = fakeBackEnd({ [command]: answer });
    const { controller } = mountedController(backEnd);
    await settle();
    await controller.runCommand(command);
    expect(controller.getState().notice).toEqual(notice);
  });

  it('passes the failure to a strict caller', async () => {
    const backEnd = fakeBackEnd({ execute_plan: () => Promise.reject('The plan has expired.') });
    const { controller } = mountedController(backEnd);
    await settle();
    await expect(controller.runConfirmed('execute_plan', { planId: 'p' })).rejects.toBe('The plan has expired.');
    expect(controller.getState().error).toBeNull();
  });

  it('leaves a failure that a panel shows out of the error box, but no other engine error', async () => {
    const refusal = 'Select between one and twenty distinct updates.';
    let lastError = null;
    let revision = 1;
    const backEnd = fakeBackEnd({
      get_status: () => ({ statusRevision: revision, inventory: null, search: null, operation: null, lastError, stagedIds: [] }),
      prepare_install: () => {
        lastError = refusal;
        revision += 1;
        return Promise.reject(refusal);
      },
      save_plan: () => Promise.reject('This plan is no longer available. Review your selection again.'),
    });
    const { controller } = mountedController(backEnd);
    await settle();
    controller.navigate('updates');
    await expect(controller.runInPanel('prepare_install', { ids: [] })).rejects.toBe(refusal);
    expect(shownError(controller.getState())).toBeNull();
    controller.navigate('scan');
    expect(shownError(controller.getState())).toBeNull();

    lastError = 'The scan was stopped.';
    revision += 1;
    await controller.pollStatus();
    await expect(controller.runInPanel('save_plan', { planId: 'p', action: 'download' })).rejects.toBeDefined();
    expect(shownError(controller.getState())).toBe('The scan was stopped.');
  });

  it('retries the pending-download read while the back end is busy', async () => {
    let busyAnswers = 2;
    const backEnd = fakeBackEnd({
      get_pending_downloads: () => (busyAnswers-- > 0 ? Promise.reject(new CommandFailure(BUSY, 'busy')) : [{ id: 'p1' }]),
    });
    const { controller } = mountedController(backEnd);
    await settle();
    expect(backEnd.sent('get_pending_downloads')).toHaveLength(3);
    expect(controller.getState().pendingDownloads).toEqual([{ id: 'p1' }]);
  });

  it('sends nothing outside the desktop app', async () => {
    const backEnd = fakeBackEnd();
    const controller = createController({ host: false, invoke: backEnd.invoke, listen: vi.fn() });
    controller.mount();
    await expect(controller.runCommand('scan_devices')).resolves.toBeUndefined();
    expect(backEnd.calls).toEqual([]);
  });
});

describe('diagnostic checks', () => {
  // Holds each check's answer until the test releases it, so the result can be read while it runs.
  function heldChecks() {
    const release = {};
    const hold = (command) => () => new Promise((resolve, reject) => { release[command] = { resolve, reject }; });
    const backEnd = fakeBackEnd({ network_diagnostics: hold('network'), audio_diagnostics: hold('audio') });
    return { backEnd, release };
  }

  it('keeps the network result while its check runs again, and clears the audio result as its check starts', async () => {
    const { backEnd, release } = heldChecks();
    const { controller } = mountedController(backEnd);
    await settle();

    let run = controller.runDiagnostic('network');
    await settle();
    release.network.resolve({ summary: 'first' });
    await run;
    run = controller.runDiagnostic('network');
    await settle();
    expect(controller.getState().diagnostics.network).toEqual({ summary: 'first' });
    release.network.resolve({ summary: 'second' });
    await run;
    expect(controller.getState().diagnostics.network).toEqual({ summary: 'second' });

    run = controller.runDiagnostic('audio');
    await settle();
    release.audio.resolve({ summary: 'first' });
    await run;
    run = controller.runDiagnostic('audio');
    await settle();
    expect(controller.getState().diagnostics.audio).toBeNull();
    release.audio.resolve({ summary: 'second' });
    await run;
    expect(controller.getState().diagnostics.audio).toEqual({ summary: 'second' });
    // Results survive leaving the page.
    controller.navigate('settings');
    expect(controller.getState().diagnostics).toMatchObject({ network: { summary: 'second' }, audio: { summary: 'second' } });
  });

  it('shows a failed check in the error box: the network result stays, the audio result stays cleared', async () => {
    const { backEnd, release } = heldChecks();
    const { controller } = mountedController(backEnd);
    await settle();
    for (const name of ['network', 'audio']) {
      const run = controller.runDiagnostic(name);
      await settle();
      release[name].resolve({ summary: name });
      await run;
    }
    for (const name of ['network', 'audio']) {
      const run = controller.runDiagnostic(name);
      await settle();
      release[name].reject('Windows rejected the query.');
      await run;
    }
    expect(controller.getState()).toMatchObject({
      error: 'Windows rejected the query.', diagnostics: { network: { summary: 'network' }, audio: null },
    });
  });

  it('runs no check while busy, for an unknown name or one this build lacks', async () => {
    const backEnd = fakeBackEnd({ display_diagnostics: { summary: 'display' } });
    const { controller } = mountedController(backEnd, { hasCommand: (name) => name !== 'audio_diagnostics' });
    await settle();
    await controller.runDiagnostic('audio');
    await controller.runDiagnostic('printer');
    controller.setUpdateInstalling(true);
    await controller.runDiagnostic('display');
    expect(backEnd.sent('audio_diagnostics')).toHaveLength(0);
    expect(backEnd.sent('display_diagnostics')).toHaveLength(0);
    controller.setUpdateInstalling(false);
    await controller.runDiagnostic('display');
    expect(controller.getState().diagnostics.display).toEqual({ summary: 'display' });
  });
});

describe('status polling', () => {
  it('keeps the answer to the later request when two polls answer in reverse order', async () => {
    const pending = [];
    const backEnd = fakeBackEnd({ get_status: () => new Promise((resolve) => pending.push(resolve)) });
    const controller = createController({ host: true, invoke: backEnd.invoke, listen: async () => () => {} });
    controller.mount();
    pending.length = 0;

    const earlier = controller.pollStatus();
    const later = controller.pollStatus();
    pending[1]({ statusRevision: 9, inventory: null, lastError: 'newer' });
    await later;
    pending[0]({ statusRevision: 9, inventory: null, lastError: 'older' });
    await earlier;
    expect(controller.getState().status.lastError).toBe('newer');
  });
});

describe('history', () => {
  it('keeps the history of the latest read when reads answer out of order', async () => {
    const backEnd = fakeBackEnd();
    const { controller } = mountedController(backEnd);
    await settle();
    const answers = [];
    backEnd.invoke.mockImplementation(async (command) => {
      if (command !== 'get_history') return { statusRevision: 1, inventory: null };
      return new Promise((resolve) => answers.push(resolve));
    });

    const earlier = controller.refreshStatusAndHistory();
    const later = controller.refreshStatusAndHistory();
    answers[1]([{ id: 'newer' }]);
    await later;
    answers[0]([{ id: 'older' }]);
    await earlier;
    expect(controller.getState().history).toEqual([{ id: 'newer' }]);
  });

  it.each([
    ['a clear that removed entries with a token', { clearedCount: 2, undoToken: 'u2' }, { token: 'u2', count: 2 }],
    ['a clear that removed nothing', { clearedCount: 0, undoToken: 'u2' }, { token: 'u1', count: 1 }],
    ['a clear that removed entries without a token', { clearedCount: 2, undoToken: null }, null],
  ])('after %s the undo offer follows the answer', async (_, cleared, offer) => {
    const answers = [{ events: [{ id: 'b' }], clearedCount: 1, undoToken: 'u1' }, { events: [], ...cleared }];
    const backEnd = fakeBackEnd({ clear_history: () => answers.shift() });
    const { controller } = mountedController(backEnd);
    await settle();
    await controller.clearHistory(['a']);
    await controller.clearHistory(['b']);
    expect(controller.getState()).toMatchObject({ history: [], undoOffer: offer, commandRunning: false });
    expect(backEnd.sent('clear_history').map(([, args]) => args)).toEqual([{ expectedEntryIds: ['a'] }, { expectedEntryIds: ['b'] }]);
  });

  it('drops a history read that a clear overtook, and refuses a clear while a command runs', async () => {
    const reads = [];
    let finishCommand;
    const backEnd = fakeBackEnd({
      clear_history: { events: [{ id: 'kept' }], clearedCount: 1, undoToken: 'u' },
      undo_clear_history: { events: [{ id: 'kept' }, { id: 'back' }], restoredCount: 1 },
      export_diagnostics: () => new Promise((resolve) => { finishCommand = resolve; }),
    });
    const { controller } = mountedController(backEnd);
    await settle();
    backEnd.invoke.mockImplementation(async (command, args) => {
      backEnd.calls.push([command, args]);
      if (command === 'get_history') return new Promise((resolve) => reads.push(resolve));
      if (command === 'clear_history') return { events: [{ id: 'kept' }], clearedCount: 1, undoToken: 'u' };
      if (command === 'export_diagnostics') return new Promise((resolve) => { finishCommand = resolve; });
      return command === 'get_status' ? { statusRevision: 1 } : null;
    });

    const read = controller.refreshHistory();
    await controller.clearHistory(['gone']);
    reads.shift()([{ id: 'gone' }]);
    await read;
    expect(controller.getState().history).toEqual([{ id: 'kept' }]);

    const running = controller.runCommand('export_diagnostics');
    await settle();
    await expect(controller.clearHistory(['kept'])).rejects.toThrow('Another operation is already running. Wait for it to finish.');
    finishCommand('C:\\summary.json');
    for (let turn = 0; turn < 5 && reads.length === 0; turn += 1) await settle();
    reads.shift()([{ id: 'kept' }]);
    await running;
    expect(backEnd.sent('clear_history')).toHaveLength(1);
  });
});

describe('history undo', () => {
  it('restores the cleared entries and ends the undo offer', async () => {
    const backEnd = fakeBackEnd({
      clear_history: { events: [], clearedCount: 1, undoToken: 'u' },
      undo_clear_history: { events: [{ id: 'back' }], restoredCount: 1 },
    });
    const { controller } = mountedController(backEnd);
    await settle();
    await controller.clearHistory(['back']);
    expect(controller.getState().undoOffer).toEqual({ token: 'u', count: 1 });
    await expect(controller.undoClearHistory('u')).resolves.toMatchObject({ restoredCount: 1 });
    expect(controller.getState()).toMatchObject({ history: [{ id: 'back' }], undoOffer: null });
    expect(backEnd.sent('undo_clear_history').map(([, args]) => args)).toEqual([{ undoToken: 'u' }]);
  });
});

describe('restart and sibling application', () => {
  // Each of these reads is an engine operation: a button pressed meanwhile would be refused as busy.
  it.each([
    ['the start-up restart check', 'get_restart_status', () => {}],
    ['the Recovery page\'s read of its records', 'get_recovery', (controller) => controller.navigate('recovery')],
  ])('holds the window busy while %s runs', async (_, command, begin) => {
    let finish;
    const pending = new Promise((resolve) => { finish = resolve; });
    const backEnd = fakeBackEnd({ [command]: () => pending });
    const { controller } = mountedController(backEnd);
    begin(controller);
    await vi.waitFor(() => expect(backEnd.sent(command)).toHaveLength(1));
    expect(isBusy(controller.getState())).toBe(true);
    finish(command === 'get_recovery' ? { records: [] } : {});
    await vi.waitFor(() => expect(isBusy(controller.getState())).toBe(false));
  });

  it('uses a restart review once: a failed request leaves no review and no requested flag', async () => {
    const plan = { id: 'r1', createdAt: 1, expiresAt: 91, warnings: [] };
    const backEnd = fakeBackEnd({ prepare_restart: plan, restart_windows: () => Promise.reject('Review expired.') });
    const { controller } = mountedController(backEnd);
    await settle();
    await controller.prepareRestart();
    expect(controller.getState().restartPlan).toEqual(plan);
    await controller.confirmRestart();
    expect(controller.getState()).toMatchObject({ restartPlan: null, restartRequested: false, error: 'Review expired.' });
    expect(backEnd.sent('restart_windows').map(([, args]) => args)).toEqual([{ planId: 'r1', confirmed: true }]);
  });

  it('marks a requested restart and says so', async () => {
    const backEnd = fakeBackEnd({ prepare_restart: { id: 'r1', createdAt: 1, expiresAt: 91, warnings: [] }, restart_windows: {} });
    const { controller } = mountedController(backEnd);
    await settle();
    await controller.prepareRestart();
    await controller.confirmRestart();
    expect(controller.getState()).toMatchObject({
      restartRequested: true,
      notice: { text: 'Restart requested from Windows. The session has not yet been confirmed closed.' },
    });
  });

  it.each([
    ['an installed sibling', { status: 'available', message: 'Ready.' }, [{}]],
    ['a missing sibling', { status: 'not-installed', message: 'Not installed.' }, [{ website: true }]],
    ['a failed check', () => Promise.reject('Discovery failed.'), []],
  ])('the sidebar card opens %s as it should', async (_, status, opened) => {
    const backEnd = fakeBackEnd({ get_companion_status: status, open_companion: { message: 'Opened.' } });
    const { controller } = mountedController(backEnd);
    await settle();
    await controller.openCompanionFromCard();
    expect(backEnd.sent('open_companion').map(([, args]) => args)).toEqual(opened);
  });

  it.each([
    [false, 'workspace.settings.supportWeb'],
    [true, 'workspace.settings.supportMail'],
  ])('open_support answering %s gives its notice', async (answer, key) => {
    const backEnd = fakeBackEnd({ open_support: answer });
    const { controller } = mountedController(backEnd);
    await settle();
    await controller.runCommand('open_support');
    expect(controller.getState().notice).toMatchObject({ key });
  });
});

describe('timers and events', () => {
  it('polls every 750 ms while busy, never with two of its polls outstanding, and stops when idle', async () => {
    vi.useFakeTimers();
    const pending = [];
    const backEnd = fakeBackEnd({
      get_status: () => new Promise((resolve) => pending.push(resolve)),
      get_saved_jobs: () => new Promise(() => {}),
    });
    const controller = createController({ host: true, invoke: backEnd.invoke, listen: async () => () => {} });
    controller.mount();
    const running = { statusRevision: 4, inventory: null, operation: { kind: 'download', canCancel: false } };
    pending.splice(0).forEach((resolve) => resolve(running));
    await vi.advanceTimersByTimeAsync(0);
    expect(isBusy(controller.getState())).toBe(true);
    const before = backEnd.sent('get_status').length;

    await vi.advanceTimersByTimeAsync(750 * 3);
    expect(backEnd.sent('get_status')).toHaveLength(before + 1);

    pending.splice(0).forEach((resolve) => resolve({ ...running, operation: null }));
    await vi.advanceTimersByTimeAsync(0);
    expect(isBusy(controller.getState())).toBe(false);
    await vi.advanceTimersByTimeAsync(750 * 3);
    expect(backEnd.sent('get_status')).toHaveLength(before + 1);
  });

  it('re-reads the saved jobs on Updates while busy, one read at a time, and drops a read that outlives the polling', async () => {
    vi.useFakeTimers();
    const statuses = [];
    const reads = [];
    const backEnd = fakeBackEnd({
      get_status: () => new Promise((resolve) => statuses.push(resolve)),
      get_saved_jobs: () => new Promise((resolve) => reads.push(resolve)),
    });
    const controller = createController({ host: true, invoke: backEnd.invoke, listen: async () => () => {} });
    controller.mount();
    controller.navigate('updates');
    const running = { statusRevision: 4, inventory: null, operation: { kind: 'download', canCancel: false } };
    statuses.splice(0).forEach((resolve) => resolve(running));
    await vi.advanceTimersByTimeAsync(0);
    reads.splice(0).forEach((resolve) => resolve([]));
    await vi.advanceTimersByTimeAsync(0);
    const before = backEnd.sent('get_saved_jobs').length;

    await vi.advanceTimersByTimeAsync(750 * 3);
    expect(backEnd.sent('get_saved_jobs')).toHaveLength(before + 1);

    statuses.splice(0).forEach((resolve) => resolve({ ...running, operation: null }));
    await vi.advanceTimersByTimeAsync(0);
    expect(isBusy(controller.getState())).toBe(false);
    reads.splice(0).forEach((resolve) => resolve([{ id: 'late', phase: 'running' }]));
    await vi.advanceTimersByTimeAsync(750 * 3);
    expect(controller.getState().savedJobs).toEqual([]);
    expect(backEnd.sent('get_saved_jobs')).toHaveLength(before + 1);
  });

  it('polls once on the first finding of a scan', async () => {
    let firstFinding;
    const backEnd = fakeBackEnd();
    const { controller } = mountedController(backEnd, {
      listen: async (event, handler) => {
        if (event === 'scan-first-finding') firstFinding = handler;
        return () => {};
      },
    });
    await settle();
    const before = backEnd.sent('get_status').length;
    firstFinding();
    await settle();
    expect(backEnd.sent('get_status')).toHaveLength(before + 1);
    expect(controller.getState().status.statusRevision).toBe(1);
  });
});

describe('cancellation', () => {
  it('leaves the request marked when the back end can no longer cancel', async () => {
    const backEnd = fakeBackEnd({
      get_status: { statusRevision: 2, inventory: null, operation: { kind: 'download', canCancel: true } },
      cancel_operation: false,
    });
    const { controller } = mountedController(backEnd);
    await settle();

    await controller.cancel();
    expect(backEnd.sent('cancel_operation')).toEqual([['cancel_operation', {}]]);
    expect(controller.getState().cancelRequested).toBe(true);
    expect(controller.getState().notice).toEqual({ text: 'This operation can no longer be cancelled.' });

    await controller.cancel();
    expect(backEnd.sent('cancel_operation')).toHaveLength(1);
  });

  it('clears the request again when cancelling fails', async () => {
    const backEnd = fakeBackEnd({
      get_status: { statusRevision: 2, inventory: null, operation: { kind: 'download', canCancel: true } },
      cancel_operation: () => Promise.reject('Nothing to cancel.'),
    });
    const { controller } = mountedController(backEnd);
    await settle();
    await controller.cancel();
    expect(controller.getState()).toMatchObject({ cancelRequested: false, error: 'Nothing to cancel.' });
  });
});

describe('navigation', () => {
  it('counts a visit only when the page changes, and reads recovery records on the Recovery page', async () => {
    const backEnd = fakeBackEnd({ get_recovery: { records: [] } });
    const { controller } = mountedController(backEnd);
    await settle();

    controller.navigate('scan');
    expect(controller.getState()).toMatchObject({ page: 'scan', visit: 0 });
    controller.navigate('recovery');
    controller.navigate('scan');
    expect(controller.getState()).toMatchObject({ page: 'scan', visit: 2 });
    await settle();
    expect(controller.getState().recovery).toEqual({ records: [] });
  });
});

describe('commands this build lacks', () => {
  const OPTIONAL = ['get_pending_downloads', 'get_restart_status', 'get_recovery', 'catalog_resolution_state',
    'resolve_catalog_candidates', 'discard_all_downloads'];
  const INVENTORY = { scannedAt: 7, devices: [] };

  // A scan whose report matches the inventory, a visit to Recovery and a command of the Updates page.
  async function useEveryPage(built) {
    const backEnd = fakeBackEnd({
      get_status: { statusRevision: 1, inventory: INVENTORY, search: null, operation: null, lastError: null, stagedIds: [] },
      search_hardware_catalog_all: { inventoryScannedAt: 7, queryCount: 2, completedQueryCount: 2, failedQueryCount: 0 },
      catalog_resolution_state: { total: 0, completed: 0, pending: 0 },
      get_recovery: { records: [] },
      discard_all_downloads: 0,
    });
    const { controller } = mountedController(backEnd, { hasCommand: (name) => !OPTIONAL.includes(name) || built });
    await settle();
    await controller.startScan();
    await settle();
    controller.navigate('recovery');
    await settle();
    controller.navigate('updates');
    await controller.runCommand('discard_all_downloads');
    return { backEnd, state: controller.getState() };
  }

  it('are never sent, and their absence raises no error', async () => {
    const { backEnd, state } = await useEveryPage(false);
    expect(OPTIONAL.filter((name) => backEnd.sent(name).length > 0)).toEqual([]);
    expect(state).toMatchObject({ error: null, pendingDownloadsError: null, recovery: null, assessment: null });
    expect(backEnd.sent('save_last_scan')).toHaveLength(1);
  });

  it('are sent once the build has them', async () => {
    const { backEnd, state } = await useEveryPage(true);
    expect(OPTIONAL.filter((name) => name !== 'resolve_catalog_candidates' && backEnd.sent(name).length === 0)).toEqual([]);
    expect(state).toMatchObject({ error: null, recovery: { records: [] }, assessment: { total: 0 } });
  });
});

describe('catalog package reviews and the shared resolution', () => {
  const INVENTORY = { scannedAt: 7, devices: [] };
  const REPORT = {
    inventoryScannedAt: 7, deviceCount: 0, routedDeviceCount: 0, queryCount: 0, completedQueryCount: 0, failedQueryCount: 0,
    running: false, cancelled: false, queries: [], routes: [],
  };
  const RESOLUTION = { inventoryScannedAt: 7, total: 0, completed: 0, pending: 0, failed: 0, running: false, candidates: [] };
  const withInventory = (answers) => fakeBackEnd({
    get_status: { statusRevision: 1, inventory: INVENTORY, search: null, operation: null, lastError: null, stagedIds: [] },
    ...answers,
  });

  it('publishes the scan\'s resolution where the compatibility review reads it, without another read', async () => {
    const backEnd = withInventory({ search_hardware_catalog_all: REPORT, catalog_resolution_state: RESOLUTION });
    const { controller } = mountedController(backEnd);
    await settle();
    await controller.startScan();
    const { status, catalogReport, settings } = controller.getState();
    const key = resolutionKey(status.inventory, catalogReport, settings);
    expect(await controller.resolutionCache.read(key)).toEqual(RESOLUTION);
    expect(backEnd.sent('catalog_resolution_state')).toHaveLength(1);
  });

  it('lists in the unified results a resolution that the compatibility review continued after the scan', async () => {
    const inventory = { scannedAt: 7, devices: [{ id: 'PCI\\A', name: 'Wi-Fi', present: true, problemCode: 0 }] };
    const report = {
      ...REPORT, deviceCount: 1, routedDeviceCount: 1, queryCount: 1, completedQueryCount: 1,
      queries: [{ id: 'q1', deviceIndices: [0], status: 'checked', hasMore: false, rows: [{ updateId: 'U-1', title: 'Wi-Fi 2.0' }] }],
      routes: [{ inventoryIndex: 0, status: 'catalogSearch', queryIds: ['q1'], deferredHardwareIdCount: 0 }],
    };
    const relation = { deviceId: 'PCI\\A', status: 'newer', candidateVersion: '2.0', candidateProvider: 'Intel' };
    const resolutionOf = (status, pending) => ({
      ...RESOLUTION, total: 1, completed: 1 - pending, pending, candidates: [{ updateId: 'u-1', queryId: 'q1', status, devices: [relation] }],
    });
    const backEnd = fakeBackEnd({
      get_status: { statusRevision: 1, inventory, search: null, operation: null, lastError: null, stagedIds: [] },
      search_hardware_catalog_all: report, catalog_resolution_state: resolutionOf('pending', 1),
    });
    const { controller } = mountedController(backEnd);
    await settle();
    await controller.startScan();
    // The inputs the Scan screen's list is built from.
    const rows = () => {
      const state = controller.getState();
      return buildRows({ inventory: state.status.inventory, catalogState: state.catalogReport, resolution: state.resolution })
        .map((row) => [row.key, row.coverage]);
    };
    expect(rows()).toEqual([['device:pci\\a', 'incomplete']]);

    // What the compatibility review does with each batch answer.
    const { status, catalogReport, settings } = controller.getState();
    const key = resolutionKey(status.inventory, catalogReport, settings);
    const continued = resolutionOf('reviewable', 0);
    controller.resolutionCache.publish(key, continued);
    controller.reportResolution(continued);
    expect(rows()).toEqual([['catalog:u-1', undefined]]);

    // A later batch that fails clears the shared snapshot; the list keeps the last valid answer.
    controller.resolutionCache.publish(key, null);
    expect(rows()).toEqual([['catalog:u-1', undefined]]);
  });

  it('refuses a package review without this inventory\'s catalog search, and sends one with it', async () => {
    const backEnd = withInventory({ prepare_catalog_packages: { id: 'r' } });
    const { controller } = mountedController(backEnd);
    await settle();
    const args = { selections: [{ queryId: 'q', updateId: 'u' }] };
    await expect(controller.runCatalogPackages('prepare_catalog_packages', args))
      .rejects.toThrow('Scan again before starting a download review.');
    controller.reportCatalog(REPORT);
    controller.requestReview(['x'], 'download');
    await expect(controller.runCatalogPackages('prepare_catalog_packages', args))
      .rejects.toThrow('Scan again before starting a download review.');
    controller.setUpdatesView({ reviewRequest: null });
    await expect(controller.runCatalogPackages('prepare_catalog_packages', args)).resolves.toEqual({ id: 'r' });
    expect(backEnd.sent('prepare_catalog_packages')).toEqual([['prepare_catalog_packages', args]]);
  });
});

describe('error banners', () => {
  const base = { page: 'scan', error: null, errorPage: null, stopped: false, status: { lastError: null } };
  it.each([
    ['an error on the page that raised it', { page: 'recovery', error: 'R', errorPage: 'recovery' }, 'R'],
    ['no error of another page', { page: 'activity', error: 'R', errorPage: 'recovery' }, null],
    ['the engine error on Scan rather than another page\'s', { error: 'R', errorPage: 'recovery', status: { lastError: 'E' } }, 'E'],
    ['the page\'s own error before the engine\'s', { error: 'S', errorPage: 'scan', status: { lastError: 'E' } }, 'S'],
    ['the engine error on Updates', { page: 'updates', status: { lastError: 'E' } }, 'E'],
    ['no engine error on Settings', { page: 'settings', status: { lastError: 'E' } }, null],
    ['no stopped-scan note beside a stopped scan', { stopped: true, status: { lastError: 'Stopped.', lastErrorKind: 'cancelled' } }, null],
    // The kind decides, not the words: the same sentence of another kind still shows.
    ['a failure worded like the stop', { stopped: true, status: { lastError: 'Scan stopped. Remaining sources were not checked.', lastErrorKind: 'io' } },
      'Scan stopped. Remaining sources were not checked.'],
    ['a stop while the page shows no stopped scan', { status: { lastError: 'Stopped.', lastErrorKind: 'cancelled' } }, 'Stopped.'],
    // The engine may report the stop before the page has taken it in; the user's own stop is no error.
    ['no stop note while the user\'s own stop is under way', { cancelRequested: true, status: { lastError: 'Stopped.', lastErrorKind: 'cancelled' } }, null],
    ['a failure of another kind while a stop is under way', { cancelRequested: true, status: { lastError: 'Disk full.', lastErrorKind: 'io' } }, 'Disk full.'],
  ])('show %s', (_, patch, expected) => {
    expect(shownError({ ...base, ...patch })).toBe(expected);
  });

  it('stay on the page whose command failed, even when the answer comes after the user moved on', async () => {
    let reject;
    const backEnd = fakeBackEnd({
      get_recovery: () => Promise.reject('The recovery store is locked.'),
      ignore_update: () => new Promise((_, failed) => { reject = failed; }),
    });
    const { controller } = mountedController(backEnd);
    await settle();
    controller.navigate('recovery');
    await settle();
    expect(shownError(controller.getState())).toBe('Recovery could not be read. The recovery store is locked.');
    controller.navigate('settings');
    expect(shownError(controller.getState())).toBeNull();

    controller.navigate('updates');
    const ignoring = controller.runCommand('ignore_update', { updateId: 'u' });
    controller.navigate('activity');
    reject('The update is unknown.');
    await ignoring;
    expect(shownError(controller.getState())).toBeNull();
    controller.navigate('updates');
    expect(shownError(controller.getState())).toBe('The update is unknown.');
  });
});

describe('web preview', () => {
  function previewController() {
    vi.useFakeTimers();
    const controller = createController({
      host: false,
      invoke: vi.fn(),
      listen: vi.fn(),
      nowSeconds: () => 1_800_000_000,
      loadSample: async () => ({ sampleCatalogState, sampleSnapshot }),
    });
    controller.mount();
    return controller;
  }

  // It shows Scan when it starts, as the real scan does; a page the user goes to meanwhile stays.
  it('loads the sample snapshot after the two sample stages', async () => {
    const controller = previewController();
    controller.navigate('drivers');
    const scan = controller.runSampleScan();
    expect(controller.getState()).toMatchObject({ page: 'scan', preview: true, scanPhase: 'inventory', commandRunning: true });
    await vi.advanceTimersByTimeAsync(800);
    expect(controller.getState().status.scanProgress).toMatchObject({ stage: 'windowsUpdate', completedChecks: 1 });
    controller.navigate('settings');
    await vi.advanceTimersByTimeAsync(1000);
    await scan;

    const state = controller.getState();
    expect(state).toMatchObject({ page: 'settings', scanPhase: 'results', commandRunning: false });
    expect(state.status.inventory.devices).toHaveLength(12);
    expect(state.status.search.updates.map((update) => update.deviceIds[0])).toEqual(['wifi', 'audio', 'bluetooth']);
    expect(state.status.scanProgress).toEqual({ stage: 'results', completedChecks: 6, totalChecks: 6, state: 'completed' });
    expect(state.history).toEqual([expect.objectContaining({ id: 'sample-scan', time: 1_800_000_000, outcome: 'success' })]);
    expect(isCatalogStateValid(state.catalogReport, state.status.inventory)).toBe(true);
  });

  it('ends a stopped sample scan without samples, and exits the preview to the initial state', async () => {
    const controller = previewController();
    const scan = controller.runSampleScan();
    await vi.advanceTimersByTimeAsync(100);
    await controller.cancel();
    await scan;
    expect(controller.getState()).toMatchObject({ stopped: true, scanPhase: 'results', commandRunning: false });
    expect(controller.getState().status.inventory).toBeNull();

    controller.navigate('settings');
    controller.exitPreview();
    expect(controller.getState()).toMatchObject({ preview: false, page: 'scan', scanPhase: 'idle', stopped: false, history: [] });
  });
});

describe('unified download dialog', () => {
  const standard = { standardIds: ['wu-1'], catalogSelections: [] };
  const catalogOnly = { standardIds: [], catalogSelections: [{ queryId: 'q', updateId: '00000000-0000-4000-8000-000000000001' }] };
  const search = { updates: [{ id: 'wu-1' }], sources: [] };
  const statusWith = (updateFreshness) => ({ statusRevision: 1, inventory: { devices: [], scannedAt: 1 },
    search, operation: null, lastError: null, stagedIds: [], updateFreshness });

  it.each([
    ['fresh results with standard offers', { state: 'fresh', expiresAt: 4_102_444_800 }, standard, true],
    ['stale results with standard offers', { state: 'stale' }, standard, false],
    ['stale results with catalog candidates only', { state: 'stale' }, catalogOnly, true],
  ])('opens on %s: %s', async (_, freshness, selection, opens) => {
    const backEnd = fakeBackEnd({ get_status: statusWith(freshness) });
    const { controller } = mountedController(backEnd);
    await settle();
    await settle();
    expect(controller.openUnifiedDownload(selection)).toBe(opens);
    expect(isBusy(controller.getState())).toBe(opens);
    if (opens) {
      expect(controller.getState().unifiedDownload).toEqual({ selection, offers: search.updates });
      expect(controller.openUnifiedDownload(selection)).toBe(false);
      controller.closeUnifiedDownload();
      expect(controller.getState()).toMatchObject({ unifiedDownload: null, downloadActivity: false });
    }
  });

  it('never opens outside the desktop app', () => {
    const controller = createController({ host: false, invoke: vi.fn(), listen: async () => () => {} });
    expect(controller.openUnifiedDownload(catalogOnly)).toBe(false);
  });
});
