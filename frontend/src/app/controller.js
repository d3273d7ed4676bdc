// The main controller's state: one copy of the back end's state, the navigation, the busy flags
// that every screen reads, and the rules by which commands are sent and answers applied. It is
// plain JavaScript so that its rules can be exercised without a page; the shell subscribes to it.

import { failureText, retryWhileBusy, sleep } from './busy-retry.js';
import { noticeForAnswer } from './notices.js';
import { INITIAL_STATUS, createStatusTracker } from './status.js';
import { batchDownloads, isEligibleForDownload, isStale } from '../shared/offers.js';
import { packageReviewRefusal } from '../shared/catalog/catalog-packages.js';
import { createResolutionCache, resolutionKey } from '../shared/catalog/catalog-resolution.js';
import { CHECKS, KEPT_WHILE_RUNNING } from '../features/diagnostics/diagnostics.js';
import { assessmentProblem } from '../features/scan/scan-progress.js';
import { companionArguments } from '../features/settings/settings.js';
import { RESTART_REQUESTED_NOTICE } from '../shell/restart.js';

export const CLOCK_INTERVAL_MS = 15_000;
export const BUSY_POLL_INTERVAL_MS = 750;
export const SCHEDULE_POLL_INTERVAL_MS = 2_000;
export const SAMPLE_INVENTORY_MS = 800;
export const SAMPLE_SOURCES_MS = 1_000;
// The catalog search waits longer for a busy back end than other commands: the update sources
// may still be finishing the previous operation.
export const CATALOG_SEARCH_RETRIES = 40;

export const CANCELLED_BEFORE_START = 'Scan cancelled before it started.';
export const SCAN_STOPPED_NOTICE =
  'Scan stopped. Completed results are retained; unchecked devices are not marked up to date.';
export const UNBATCHABLE_SELECTION =
  'One selected source cannot be reviewed for download. Choose supported offers individually.';
export const RESUME_EXPIRED =
  'The previous scan expired or your hardware changed. A fresh scan has started.';

export const UNCONFIRMED_TEXT =
  'The operation did not return a confirmed result. Review the app message and try a new review.';
export const SCAN_STOPPED_ERROR = 'Scan stopped. Remaining sources were not checked.';
export const HISTORY_BUSY = 'Another operation is already running. Wait for it to finish.';

export const INITIAL_SETTINGS = Object.freeze({ ignoredDevices: [], catalogSequence: 0, ignoredUpdates: [] });

const COMPANION_UNAVAILABLE = Object.freeze({
  protocolVersion: 1,
  status: 'unavailable',
  name: 'PC Morrowby',
  message: 'Companion discovery could not complete. Try checking the installation again.',
  entryRoute: null,
});

// Commands whose answer replaces a record the controller keeps.
const ANSWER_STATE = { get_companion_status: 'companion', get_schedule: 'schedule', configure_schedule: 'schedule' };
const SELECTION_RESETTING = ['scan_devices', 'refresh_catalog', 'import_catalog'];
const SAMPLE_CHECKS = 6;
const sampleProgress = (stage, completedChecks, state) => ({ stage, completedChecks, totalChecks: SAMPLE_CHECKS, state });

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
// engine operations, the engine's last error, except its note about a stopped scan while the page
// already shows the scan as stopped. An error of one page never follows the user to another.
export function shownError(state) {
  if (state.error && state.errorPage === state.page) return state.error;
  if (!ENGINE_ERROR_PAGES.includes(state.page)) return null;
  const engineError = state.status.lastError;
  if (!engineError || (engineError === SCAN_STOPPED_ERROR && state.stopped)) return null;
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
  let scanRunning = false;
  let stopRequested = false;
  let wakeSampleScan = null;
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

    if (hasCommand('get_pending_downloads')) {
      try {
        const pendingDownloads = await retryWhileBusy(() => invoke('get_pending_downloads', {}), { alive, wait });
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

  // Clearing and undoing hold the whole application busy and drop every history answer that was
  // on its way when they began; the undo offer lasts until the next clear that removes entries.
  async function changeHistory(command, args, settle) {
    if (historyChanging || inFlight) throw new Error(HISTORY_BUSY);
    historyChanging = true;
    inFlight = true;
    historyRequest += 1;
    set({ commandRunning: true });
    try {
      const answer = await invoke(command, args);
      if (mounted) set({ history: answer.events, ...settle(answer) });
      return answer;
    } finally {
      historyRequest += 1;
      historyChanging = false;
      inFlight = false;
      set({ commandRunning: false });
    }
  }

  const clearHistory = (expectedEntryIds) => changeHistory('clear_history', { expectedEntryIds }, (answer) => {
    if (!(answer.clearedCount > 0)) return {};
    return { undoOffer: answer.undoToken ? { token: answer.undoToken, count: answer.clearedCount } : null };
  });

  const undoClearHistory = (undoToken) => changeHistory('undo_clear_history', { undoToken }, () => ({ undoOffer: null }));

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

  // A check's answer is kept until the window reloads. The network result stays shown while its
  // check runs again; the audio and display results are cleared as theirs starts.
  async function runDiagnostic(name) {
    const command = CHECKS[name];
    if (!command || !host || !hasCommand(command) || isBusy(state) || inFlight) return;
    if (!KEPT_WHILE_RUNNING.includes(name)) set({ diagnostics: { ...state.diagnostics, [name]: null } });
    const answer = await runCommand(command);
    if (answer !== undefined && mounted) set({ diagnostics: { ...state.diagnostics, [name]: answer } });
  }

  // The sidebar card asks first and opens only on an answer: the sibling itself when it is
  // installed and trusted, else its web page.
  async function openCompanionFromCard() {
    const companion = await runCommand('get_companion_status');
    if (companion === undefined) return undefined;
    return runCommand('open_companion', companionArguments(companion));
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
      if (state.status.lastError === failureText(failure)) set({ status: { ...state.status, lastError: null } });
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

  async function cancel() {
    if (scanRunning && !state.cancelRequested) {
      stopRequested = true;
      set({ cancelRequested: true });
      if (!host) {
        wakeSampleScan?.();
        return;
      }
      if (state.startingScan) return;
      set({ notice: { text: 'Stopping after the current system check. No further scan stages will start.' } });
      try {
        await invoke('cancel_operation', { scanOnly: true });
      } catch (failure) {
        set({ error: failureText(failure) });
      }
      return;
    }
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

  // A catalog report counts only for the inventory it was made from.
  const reportMatches = (report, status) => report != null && status.inventory != null &&
    report.inventoryScannedAt === status.inventory.scannedAt;

  async function resolveCandidates() {
    if (!hasCommand('resolve_catalog_candidates')) return null;
    let previous = null;
    for (;;) {
      const answer = await invoke('resolve_catalog_candidates', { confirmed: true });
      const problem = assessmentProblem(previous, answer);
      if (problem) throw new Error(problem);
      if (stopRequested) return previous;
      set({ assessment: answer, resolution: answer });
      previous = answer;
      if (answer.cancelled === true || answer.pending === 0) return answer;
    }
  }

  async function runScanStages(resume) {
    let report = null;
    if (!resume) {
      set({ catalogReport: null });
      try {
        report = await retryWhileBusy(
          () => invoke('search_hardware_catalog_all', { confirmed: true, includeSources: true, useRecentDatabase: !syncRequested }),
          { retries: CATALOG_SEARCH_RETRIES, alive: () => mounted && !stopRequested, wait },
        );
      } finally {
        set({ catalogRefresh: state.catalogRefresh + 1 });
      }
    } else {
      const resumed = await invoke('resume_scan', {});
      if (resumed === false) {
        set({ catalogReport: null, assessment: null, resolution: null, notice: { text: RESUME_EXPIRED } });
      }
      await refreshStatusAndHistory();
      if (stopRequested) return null;
      set({ scanPhase: 'catalog' });
      try {
        report = await invoke('search_hardware_catalog_all', { confirmed: true });
      } finally {
        set({ catalogRefresh: state.catalogRefresh + 1 });
      }
    }
    if (stopRequested) return null;
    set({ catalogReport: report });
    if (report && report.cancelled !== true) {
      if (resume) await resolveCandidates();
      const status = await refreshStatusAndHistory();
      if (!stopRequested && reportMatches(report, status) && hasCommand('catalog_resolution_state')) {
        // The compatibility review shares this entry, so it shows the scan's answer without reading it again.
        const key = resolutionKey(status.inventory, report, state.settings);
        resolutionCache.publish(key, resume ? state.resolution : null);
        const resolution = await resolutionCache.read(key);
        if (!stopRequested) set({ assessment: resolution, resolution });
      }
    }
    return report;
  }

  let syncRequested = false;

  // The whole scan: start request, catalog search with the update sources, candidate resolution
  // and saving the result. One at a time; it holds the in-flight mark from start to end.
  async function startScan({ sync = false, resume = false } = {}) {
    if (!host) return runSampleScan();
    const resuming = resume && state.stopped && state.extendedScan === true;
    if (isBusy(state) || inFlight || scanRunning) return undefined;
    stopRequested = false;
    scanRunning = true;
    syncRequested = sync;
    set({ cancelRequested: false, error: null, notice: null });
    navigate('scan');
    inFlight = true;
    set({ startingScan: true });
    let started = true;
    try {
      await invoke('begin_full_scan', {});
    } catch (failure) {
      started = false;
      if (!stopRequested) set({ error: failureText(failure), errorPage: 'scan' });
    }
    set({ startingScan: false });
    if (!started || stopRequested) {
      inFlight = false;
      scanRunning = false;
      if (stopRequested) set({ cancelRequested: false, notice: { text: CANCELLED_BEFORE_START } });
      stopRequested = false;
      return undefined;
    }

    resolutionCache.clear();
    set({
      extendedScan: true, saveFailed: false, stopped: false, selection: [], queue: [], updatesMode: 'choose',
      ...(resuming ? {} : { assessment: null, resolution: null }),
      commandRunning: true,
      scanPhase: resuming ? (state.catalogReport ? 'catalog' : 'sources') : 'inventory',
    });
    try {
      const report = await runScanStages(resuming);
      const stopped = stopRequested || report?.cancelled === true;
      set({ stopped, scanPhase: 'results' });
      if (!stopped) {
        try {
          await retryWhileBusy(() => invoke('save_last_scan', { includesCatalog: true }), { alive, wait });
        } catch {
          set({ saveFailed: true });
        }
      }
      refreshAll().catch((failure) => mounted && set({ error: failureText(failure), errorPage: 'scan' }));
    } catch (failure) {
      if (stopRequested) set({ stopped: true, scanPhase: 'results' });
      else set({ error: failureText(failure), errorPage: 'scan', scanPhase: 'error' });
      await refreshAll({ restart: true }).catch(() => {});
    } finally {
      const askedToStop = stopRequested;
      scanRunning = false;
      stopRequested = false;
      inFlight = false;
      set({ commandRunning: false, ...(askedToStop ? { notice: { text: SCAN_STOPPED_NOTICE } } : {}) });
    }
    return undefined;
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

  // Queues every eligible offer among `ids` in review batches and asks for the first batch.
  function reviewAll(ids) {
    if (isBusy(state) || inFlight || isStale(state.status, state)) return;
    const wanted = new Set(ids);
    const offers = (state.status.search?.updates ?? [])
      .filter((offer) => wanted.has(offer.id) && isEligibleForDownload(offer, state.settings.ignoredDevices));
    if (offers.length === 0 || offers.length !== wanted.size) return;
    const batches = batchDownloads(offers);
    if (batches.flat().length !== offers.length) {
      set({ error: UNBATCHABLE_SELECTION });
      return;
    }
    set({ selection: offers.map((offer) => offer.id), queue: batches, updatesMode: 'custom' });
    navigate('updates');
    requestReview(batches[0], 'download');
  }

  // The unified download dialog opens on a selection of the unified results, with the offers it
  // was made from; while it is open the application counts as busy.
  function openUnifiedDownload(selection) {
    if (!host || state.preview || isBusy(state) || inFlight || state.unifiedDownload !== null) return false;
    if (selection.standardIds.length > 0 && isStale(state.status, state)) return false;
    set({ unifiedDownload: { selection, offers: state.status.search?.updates ?? [] }, downloadActivity: true });
    return true;
  }

  function closeUnifiedDownload() {
    set({ unifiedDownload: null, downloadActivity: false });
    refreshAll().catch((failure) => mounted && set({ error: failureText(failure) }));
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
    set({ error: null, status: { ...state.status, lastError: null } });
  }

  // Resolves after `ms`, or at once when the user stops the sample scan.
  function sampleWait(ms) {
    return Promise.race([wait(ms), new Promise((resolve) => { wakeSampleScan = resolve; })]);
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
    navigate('scan');
  }

  async function runSampleScan() {
    if (host || isBusy(state) || scanRunning) return;
    scanRunning = true;
    stopRequested = false;
    set({
      preview: true,
      commandRunning: true,
      cancelRequested: false,
      stopped: false,
      error: null,
      notice: null,
      scanPhase: 'inventory',
      status: { ...state.status, scanProgress: sampleProgress('inventory', 0, 'running') },
    });
    try {
      await sampleWait(SAMPLE_INVENTORY_MS);
      if (stopRequested) return;
      set({ scanPhase: 'sources', status: { ...state.status, scanProgress: sampleProgress('windowsUpdate', 1, 'running') } });
      await sampleWait(SAMPLE_SOURCES_MS);
      if (stopRequested) return;
      const { sampleCatalogState, sampleSnapshot, sampleRecords, sampleResolution } = await loadSample();
      const now = nowSeconds();
      loadSnapshot(sampleSnapshot(now), now);
      if (sampleRecords) set(sampleRecords(now));
      const catalogReport = sampleCatalogState(state.status.inventory);
      set({ catalogReport, resolution: sampleResolution?.(state.status.inventory, catalogReport) ?? null });
      set({ status: { ...state.status, scanProgress: sampleProgress('results', SAMPLE_CHECKS, 'completed') } });
    } catch (failure) {
      set({ error: failureText(failure) });
    } finally {
      if (stopRequested) set({ stopped: true, scanPhase: 'results' });
      scanRunning = false;
      stopRequested = false;
      wakeSampleScan = null;
      set({ commandRunning: false });
    }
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

  function onFirstFinding() {
    const wanted = () => !(scanRunning && stopRequested);
    if (wanted()) pollStatus(wanted).catch(() => {});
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
      listen('scan-first-finding', onFirstFinding)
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
    runSampleScan,
    startScan,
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
    isScanRunning: () => scanRunning,
    hasCommand: (name) => host && hasCommand(name),
  };
}
