// The application's shared state and its routing: one copy of the back end's state, the page
// shown, the busy flags that every screen reads, and the one gate through which commands are sent
// and answers applied. A feature's own logic (the scan, the Activity log's changes, the checks of
// Diagnostics, the review queue of Updates, the companion card) lives in its feature folder and
// reaches this state through the core handed to it. It is plain JavaScript so that its rules can
// be exercised without a page; the shell subscribes to it.

import { failureText, retryWhileBusy, sleep } from './busy-retry.js';
import { noticeForAnswer } from './notices.js';
import { INITIAL_STATUS, createStatusTracker } from './status.js';
import { packageReviewRefusal } from '../shared/catalog/catalog-packages.js';
import { createResolutionCache } from '../shared/catalog/catalog-resolution.js';
import { createHistoryChanges } from '../features/activity/history-changes.js';
import { createDiagnosticRun } from '../features/diagnostics/diagnostic-run.js';
import { createScanRun } from '../features/scan/scan-run.js';
import { createUnifiedDialog } from '../features/scan/unified-dialog.js';
import { COMPANION_UNAVAILABLE, createCompanionCard } from '../features/settings/companion-card.js';
import { PENDING_DOWNLOADS_COMMAND } from '../features/updates/pending-downloads.js';
import { createReviewQueue } from '../features/updates/review-queue.js';
import { RESTART_REQUESTED_NOTICE } from '../shell/restart.js';

export const CLOCK_INTERVAL_MS = 15_000;
export const BUSY_POLL_INTERVAL_MS = 750;
export const SCHEDULE_POLL_INTERVAL_MS = 2_000;
export const UNCONFIRMED_TEXT =
  'The operation did not return a confirmed result. Review the app message and try a new review.';

export const INITIAL_SETTINGS = Object.freeze({ ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] });

// Commands whose answer replaces a record the controller keeps.
const ANSWER_STATE = { get_companion_status: 'companion', get_schedule: 'schedule', configure_schedule: 'schedule' };
const SELECTION_RESETTING = ['scan_devices', 'refresh_catalog', 'import_catalog'];

function initialState(clock) {
  return {
    status: INITIAL_STATUS,
    settings: INITIAL_SETTINGS,
    history: [],
    catalogStatus: null,
    schedule: null,
    companion: null,
    savedJobs: [],
    savedJobsError: null,
    undoOffer: null,
    pendingDownloads: [],
    pendingDownloadsError: null,
    recovery: null,
    recoveryInspections: {},
    diagnostics: { network: null, audio: null, display: null },
    recoveryCards: {},
    error: null,
    errorPage: null,
    notice: null,
    commandRunning: false,
    ownReads: 0,
    startingScan: false,
    cancelRequested: false,
    catalogActivity: false,
    downloadActivity: false,
    selectionOpen: false,
    updateInstalling: false,
    restartRequested: false,
    restartPlan: null,
    clock,
    page: 'scan',
    visit: 0,
    preview: false,
    scanPhase: 'idle',
    stopped: false,
    extendedScan: null,
    saveFailed: false,
    catalogReport: null,
    assessment: null,
    resolution: null,
    catalogRefresh: 0,
    selection: [],
    queue: [],
    updatesMode: 'choose',
    driversView: { search: '', classFilter: 'all' },
    reviewRequest: null,
    dismissedScheduledScan: null,
    unifiedDownload: null,
  };
}

export function isWorking(state) {
  return state.commandRunning || state.ownReads > 0 || state.catalogActivity || state.downloadActivity ||
    state.selectionOpen || state.status.operation != null;
}

export function isBusy(state) {
  return isWorking(state) || state.updateInstalling || state.startingScan;
}

// The pages whose actions start the engine's operations, where the engine's last error shows.
export const ENGINE_ERROR_PAGES = ['scan', 'updates'];

// The error box shows an error only on the page that raised it; else, on the pages that start
// engine operations, the engine's last error, except the note of a stopped operation (by its kind)
// once the user has asked for the stop or the page shows the scan as stopped: the engine may report
// the stop a moment before the page takes it in, and the user's own stop is no error. An error of
// one page never follows the user to another.
export function shownError(state) {
  if (state.error && state.errorPage === state.page) return state.error;
  if (!ENGINE_ERROR_PAGES.includes(state.page)) return null;
  const engineError = state.status.lastError;
  if (!engineError || (state.status.lastErrorKind === 'cancelled' && (state.stopped || state.cancelRequested))) return null;
  return engineError;
}

export function createController({
  host,
  invoke,
  listen,
  // Whether this build has a command; the controller never sends one that it lacks.
  hasCommand = () => true,
  wait = sleep,
  nowSeconds = () => Math.floor(Date.now() / 1000),
  loadSample = () => import('../preview.js'),
}) {
  let state = initialState(nowSeconds());
  const listeners = new Set();
  const tracker = createStatusTracker();
  let mounted = false;
  let inFlight = false;
  let historyRequest = 0;
  let historyChanging = false;
  const timers = { clock: null, busy: null, schedule: null };
  let busyPollRunning = false;
  let busyJobsRunning = false;
  const resolutionCache = createResolutionCache(invoke);

  // An error belongs to the page shown when it was raised, unless the patch names another.
  function set(patch) {
    if ('error' in patch && !('errorPage' in patch)) patch = { ...patch, errorPage: patch.error ? state.page : null };
    state = { ...state, ...patch };
    for (const listener of listeners) listener(state);
    syncTimers();
  }

  const alive = () => mounted;

  async function pollStatus(accept = () => true) {
    const request = tracker.begin();
    const answer = await invoke('get_status', { knownRevision: tracker.knownRevision });
    if (mounted && accept()) {
      const merged = tracker.merge(request, answer, state.status);
      if (merged) set({ status: merged });
    }
    return state.status;
  }

  function applyHistory(request, history) {
    if (mounted && !historyChanging && request === historyRequest) set({ history });
  }

  // The window's own reads of the restart status and the recovery records are engine operations,
  // and the engine runs one at a time: while one runs, the window is busy, so that no button
  // offers an action the engine would refuse as "already running".
  async function ownRead(read) {
    set({ ownReads: state.ownReads + 1 });
    try {
      return await read();
    } finally {
      set({ ownReads: state.ownReads - 1 });
    }
  }

  async function refreshAll({ restart = false } = {}) {
    const request = ++historyRequest;
    const [, settings, history, catalogStatus] = await Promise.all([
      pollStatus(),
      invoke('get_settings', {}),
      invoke('get_history', {}),
      invoke('get_catalog_status', {}),
    ]);
    if (mounted) set({ settings, catalogStatus });
    applyHistory(request, history);

    try {
      const savedJobs = await invoke('get_saved_jobs', {});
      if (mounted) set({ savedJobs, savedJobsError: null });
    } catch (failure) {
      if (mounted) set({ savedJobs: [], savedJobsError: failureText(failure) });
    }

    if (hasCommand(PENDING_DOWNLOADS_COMMAND)) {
      try {
        const pendingDownloads = await retryWhileBusy(() => invoke(PENDING_DOWNLOADS_COMMAND, {}), { alive, wait });
        if (mounted) set({ pendingDownloads, pendingDownloadsError: null });
      } catch (failure) {
        if (mounted) set({ pendingDownloads: [], pendingDownloadsError: failureText(failure) });
      }
    }

    if (restart && hasCommand('get_restart_status')) {
      // Asking refreshes the observation that the next status snapshot carries; the answer itself is
      // not used.
      await ownRead(() => retryWhileBusy(() => invoke('get_restart_status', {}), { alive, wait })).catch(() => {});
    }
    return pollStatus();
  }

  // The Activity page's own read; an answer that a later read or a clear overtook is dropped.
  async function refreshHistory() {
    const request = ++historyRequest;
    const history = await invoke('get_history', {});
    applyHistory(request, history);
  }

  async function refreshStatusAndHistory() {
    const request = ++historyRequest;
    const [status, history] = await Promise.all([pollStatus(), invoke('get_history', {})]);
    applyHistory(request, history);
    return status;
  }

  async function refreshRecovery() {
    if (!hasCommand('get_recovery')) return state.status;
    try {
      const recovery = await ownRead(() => retryWhileBusy(() => invoke('get_recovery', {}), { alive, wait }));
      if (mounted) set({ recovery });
    } catch (failure) {
      if (mounted) {
        set({ recovery: null, error: `Recovery could not be read. ${failureText(failure)}`, errorPage: 'recovery' });
      }
    }
    return pollStatus();
  }

  async function runCommand(command, args = {}, strict = false) {
    if (!host || !hasCommand(command) || isBusy(state) || inFlight) return undefined;
    inFlight = true;
    const page = state.page;
    // A new inventory or catalog invalidates what the user had chosen from the old one.
    if (SELECTION_RESETTING.includes(command)) set({ selection: [], queue: [] });
    set({ commandRunning: true, error: null, notice: null, cancelRequested: false });
    try {
      const answer = await invoke(command, args);
      if (Object.hasOwn(ANSWER_STATE, command)) set({ [ANSWER_STATE[command]]: answer });
      const notice = noticeForAnswer(command, answer);
      if (notice) set({ notice });
      return answer;
    } catch (failure) {
      if (strict) throw failure;
      set({ error: failureText(failure), errorPage: page });
      return undefined;
    } finally {
      try {
        await refreshAll({ restart: true });
        if (state.page === 'recovery') await refreshRecovery();
      } catch (failure) {
        if (mounted) set({ error: failureText(failure), errorPage: page });
      }
      inFlight = false;
      set({ commandRunning: false });
    }
  }

  // A restart review opens only from an answer and is used once: it is discarded before the
  // request is sent, so a failed request needs a new review.
  async function prepareRestart() {
    if (!host || isBusy(state)) return;
    const plan = await runCommand('prepare_restart');
    if (plan && mounted) set({ restartPlan: plan });
  }

  async function confirmRestart() {
    const plan = state.restartPlan;
    if (!plan) return;
    set({ restartPlan: null });
    const answer = await runCommand('restart_windows', { planId: plan.id, confirmed: true });
    if (answer !== undefined && mounted) set({ restartRequested: true, notice: { text: RESTART_REQUESTED_NOTICE } });
  }

  async function runConfirmed(command, args = {}) {
    const answer = await runCommand(command, args, true);
    if (answer === undefined) throw new Error(UNCONFIRMED_TEXT);
    return answer;
  }

  // The catalog package reviews of the compatibility review and the Downloads screen: refused
  // unless they start from this inventory's settled catalog search, failures back to the panel.
  async function runCatalogPackages(command, args) {
    const refusal = packageReviewRefusal(state);
    if (refusal) throw new Error(refusal);
    return runInPanel(command, args);
  }

  // For a panel that shows its own failure: the engine keeps the same text as its last error,
  // which the error box would show again, and on Scan as well, so the panel takes it over.
  async function runInPanel(command, args = {}) {
    try {
      return await runConfirmed(command, args);
    } catch (failure) {
      if (state.status.lastError === failureText(failure)) set({ status: { ...state.status, lastError: null, lastErrorKind: null } });
      throw failure;
    }
  }

  function navigate(page) {
    if (page === state.page) return;
    set({ page, visit: state.visit + 1 });
    if (host && mounted && page === 'recovery') {
      refreshRecovery().catch((failure) => set({ error: failureText(failure), errorPage: 'recovery' }));
    }
  }

  // A running scan stops after its current stage; another operation is cancelled when it can be.
  async function cancel() {
    if (await scan.stop()) return;
    if (host && state.status.operation?.canCancel === true && !state.cancelRequested) {
      set({ cancelRequested: true });
      try {
        const cancelled = await invoke('cancel_operation', {});
        set({
          notice: {
            text: cancelled === true
              ? 'Cancellation requested. Waiting for the download to stop safely.'
              : 'This operation can no longer be cancelled.',
          },
        });
      } catch (failure) {
        set({ error: failureText(failure), cancelRequested: false });
      }
    }
  }

  function setSelection(selection, patch = {}) {
    set({ selection, ...patch });
  }

  // The review dialog takes the request from here; it records the page visit that asked, so that
  // a late answer does not open over another page, and the control that asked, which takes the
  // focus back when the review closes.
  function requestReview(ids, action, control = globalThis.document?.activeElement ?? null) {
    set({ reviewRequest: { ids: [...new Set(ids)], action, page: state.page, visit: state.visit, control } });
  }

  // Inside the desktop app the back end keeps the exclusions; the preview keeps its own copy.
  function setIgnored(deviceId, ignored) {
    if (host) return runCommand('set_ignored', { deviceId, ignored });
    if (!state.preview) return undefined;
    const others = state.settings.ignoredDevices.filter((id) => id !== deviceId);
    set({ settings: { ...state.settings, ignoredDevices: ignored ? [...others, deviceId] : others } });
    return undefined;
  }

  function dismissError() {
    set({ error: null, status: { ...state.status, lastError: null, lastErrorKind: null } });
  }

  function loadSnapshot(snapshot, now) {
    set({
      status: snapshot,
      selection: [],
      queue: [],
      scanPhase: 'results',
      settings: INITIAL_SETTINGS,
      preview: true,
      error: null,
      history: [{
        id: 'sample-scan',
        time: now,
        kind: 'scan',
        title: 'Sample device scan',
        detail: 'Preview data only. No changes were made to your computer.',
        outcome: 'success',
      }],
    });
  }

  function exitPreview() {
    if (host || isBusy(state)) return;
    set({ ...initialState(state.clock), page: state.page, visit: state.visit });
    navigate('scan');
  }

  async function initialLoads() {
    refreshAll({ restart: true }).catch((failure) => mounted && set({ error: failureText(failure) }));
    invoke('get_schedule', {})
      .then((schedule) => mounted && set({ schedule }))
      .catch((failure) => mounted && set({ error: failureText(failure) }));
    invoke('get_companion_status', {})
      .then((companion) => mounted && set({ companion }))
      .catch(() => mounted && set({ companion: COMPANION_UNAVAILABLE }));
  }

  function busyTick() {
    const timer = timers.busy;
    if (!busyPollRunning) {
      busyPollRunning = true;
      pollStatus(() => timers.busy === timer)
        .catch(() => {})
        .finally(() => { busyPollRunning = false; });
    }
    if (state.page === 'updates' && !busyJobsRunning) {
      busyJobsRunning = true;
      // An answer that arrives after the polling stopped would overwrite the refresh that followed.
      const polling = () => mounted && timers.busy === timer;
      invoke('get_saved_jobs', {})
        .then((savedJobs) => polling() && set({ savedJobs, savedJobsError: null }))
        .catch((failure) => polling() && set({ savedJobs: [], savedJobsError: failureText(failure) }))
        .finally(() => { busyJobsRunning = false; });
    }
  }

  function scheduleTick() {
    const requests = [invoke('get_schedule', {}).then((schedule) => mounted && set({ schedule }))];
    if (!isBusy(state)) requests.push(pollStatus());
    Promise.allSettled(requests);
  }

  function toggleTimer(name, wanted, intervalMs, tick) {
    if (wanted && timers[name] === null) {
      timers[name] = setInterval(tick, intervalMs);
    } else if (!wanted && timers[name] !== null) {
      clearInterval(timers[name]);
      timers[name] = null;
    }
  }

  function syncTimers() {
    const polling = host && mounted;
    toggleTimer('busy', polling && isBusy(state) && !state.startingScan, BUSY_POLL_INTERVAL_MS, busyTick);
    toggleTimer('schedule', polling && state.schedule?.preferences?.enabled === true, SCHEDULE_POLL_INTERVAL_MS,
      scheduleTick);
  }

  // Starts the loads, timers and event subscription; answers that arrive after the returned
  // function ran are dropped.
  function mount() {
    mounted = true;
    timers.clock = setInterval(() => set({ clock: nowSeconds() }), CLOCK_INTERVAL_MS);
    let unlisten = null;
    let unmounted = false;
    if (host) {
      initialLoads();
      listen('scan-first-finding', scan.onFirstFinding)
        .then((stop) => (unmounted ? stop() : (unlisten = stop)))
        .catch(() => {});
    }
    syncTimers();
    return () => {
      unmounted = true;
      mounted = false;
      unlisten?.();
      clearInterval(timers.clock);
      timers.clock = null;
      syncTimers();
    };
  }

  // What the features' own logic reaches of the shared state: they read and patch it, send through
  // the same gates, and take the in-flight mark only through `hold` and `history`.
  const core = {
    host, invoke, wait, hasCommand, nowSeconds, loadSample, resolutionCache,
    get: () => state,
    set,
    alive,
    isBusy: () => isBusy(state),
    isFree: () => !isBusy(state) && !inFlight,
    canSend: (command) => host && hasCommand(command) && !isBusy(state) && !inFlight,
    hold: (held) => { inFlight = held; },
    // A change of the history takes it and the in-flight mark; answers of reads begun before
    // either end are dropped.
    history: {
      lock() {
        if (historyChanging || inFlight) return false;
        historyChanging = true;
        inFlight = true;
        historyRequest += 1;
        return true;
      },
      unlock() {
        historyRequest += 1;
        historyChanging = false;
        inFlight = false;
      },
    },
    pollStatus, refreshAll, refreshStatusAndHistory, navigate, loadSnapshot, requestReview, runCommand,
  };
  const scan = createScanRun(core);
  const { clearHistory, undoClearHistory } = createHistoryChanges(core);
  const { openUnifiedDownload, closeUnifiedDownload } = createUnifiedDialog(core);
  const runDiagnostic = createDiagnosticRun(core);
  const openCompanionFromCard = createCompanionCard(core);
  const reviewAll = createReviewQueue(core);

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    mount,
    navigate,
    pollStatus,
    refreshAll,
    refreshStatusAndHistory,
    refreshHistory,
    clearHistory,
    undoClearHistory,
    refreshRecovery,
    runCommand,
    runDiagnostic,
    runConfirmed,
    runInPanel,
    runCatalogPackages,
    resolutionCache,
    openCompanionFromCard,
    prepareRestart,
    confirmRestart,
    closeRestart: () => set({ restartPlan: null }),
    // While the application update installs, every other action waits.
    setUpdateInstalling: (installing) => set({ updateInstalling: installing === true }),
    // An inspection stays shown after leaving the page, until the same record is inspected again.
    keepInspection: (id, devices) => set({ recoveryInspections: { ...state.recoveryInspections, [id]: devices } }),
    // The restore-point card and the restoration panels keep their reviews and answers here, in
    // memory only, so that they outlive a visit to another page.
    keepRecoveryCard: (key, card) => set({ recoveryCards: { ...state.recoveryCards, [key]: card } }),
    retryWhileBusy: (call, options = {}) => retryWhileBusy(call, { wait, ...options }),
    cancel,
    dismissError,
    dismissNotice: () => set({ notice: null }),
    dismissScheduledScan: (id) => set({ dismissedScheduledScan: id }),
    runSampleScan: scan.runSampleScan,
    startScan: scan.startScan,
    exitPreview,
    setSelection,
    requestReview,
    reviewAll,
    setIgnored,
    openUnifiedDownload,
    // Each group's result changes the downloads and activity that other pages show.
    unifiedGroupDone: () => refreshAll().catch(() => {}),
    closeUnifiedDownload,
    setDriversView: (view) => set({ driversView: { ...state.driversView, ...view } }),
    setUpdatesView: (patch) => set(patch),
    reportCatalog: (catalogReport) => set({ catalogReport }),
    setCatalogActivity: (catalogActivity) => set({ catalogActivity }),
    // The compatibility review's latest valid resolution, kept for the other catalog views.
    reportResolution: (resolution) => set({ resolution }),
    isScanRunning: scan.isRunning,
    hasCommand: (name) => host && hasCommand(name),
  };
}
