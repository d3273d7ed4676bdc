// The scan as the Scan page runs it: the start request, the catalog search with the update
// sources, the candidate resolution and saving the result, one at a time; and its sample run in
// the web preview. It works on the controller's shared state through the core the controller
// hands it, and holds the controller's in-flight mark from the start to the end.

import { failureText, retryWhileBusy } from '../../app/busy-retry.js';
import { resolutionKey } from '../../shared/catalog/catalog-resolution.js';
import { assessmentProblem } from './scan-progress.js';

export const SAMPLE_INVENTORY_MS = 800;
export const SAMPLE_SOURCES_MS = 1_000;
// The catalog search waits longer for a busy back end than other commands: the update sources
// may still be finishing the previous operation.
export const CATALOG_SEARCH_RETRIES = 40;

export const CANCELLED_BEFORE_START = 'Scan cancelled before it started.';
export const SCAN_STOPPED_NOTICE =
  'Scan stopped. Completed results are retained; unchecked devices are not marked up to date.';
export const RESUME_EXPIRED =
  'The previous scan expired or your hardware changed. A fresh scan has started.';

const SAMPLE_CHECKS = 6;
const sampleProgress = (stage, completedChecks, state) => ({ stage, completedChecks, totalChecks: SAMPLE_CHECKS, state });

// A catalog report counts only for the inventory it was made from.
const reportMatches = (report, status) => report != null && status.inventory != null &&
  report.inventoryScannedAt === status.inventory.scannedAt;

export function createScanRun(core) {
  const { host, invoke, wait, hasCommand, nowSeconds, loadSample, get, set, alive, resolutionCache } = core;
  let scanRunning = false;
  let stopRequested = false;
  let syncRequested = false;
  let wakeSampleScan = null;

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
          { retries: CATALOG_SEARCH_RETRIES, alive: () => alive() && !stopRequested, wait },
        );
      } finally {
        set({ catalogRefresh: get().catalogRefresh + 1 });
      }
    } else {
      const resumed = await invoke('resume_scan', {});
      if (resumed === false) {
        set({ catalogReport: null, assessment: null, resolution: null, notice: { text: RESUME_EXPIRED } });
      }
      await core.refreshStatusAndHistory();
      if (stopRequested) return null;
      set({ scanPhase: 'catalog' });
      try {
        report = await invoke('search_hardware_catalog_all', { confirmed: true });
      } finally {
        set({ catalogRefresh: get().catalogRefresh + 1 });
      }
    }
    if (stopRequested) return null;
    set({ catalogReport: report });
    if (report && report.cancelled !== true) {
      if (resume) await resolveCandidates();
      const status = await core.refreshStatusAndHistory();
      if (!stopRequested && reportMatches(report, status) && hasCommand('catalog_resolution_state')) {
        // The compatibility review shares this entry, so it shows the scan's answer without reading it again.
        const key = resolutionKey(status.inventory, report, get().settings);
        resolutionCache.publish(key, resume ? get().resolution : null);
        const resolution = await resolutionCache.read(key);
        if (!stopRequested) set({ assessment: resolution, resolution });
      }
    }
    return report;
  }

  // The whole scan: one at a time; it holds the in-flight mark from start to end.
  async function startScan({ sync = false, resume = false } = {}) {
    if (!host) return runSampleScan();
    const state = get();
    const resuming = resume && state.stopped && state.extendedScan === true;
    if (!core.isFree() || scanRunning) return undefined;
    stopRequested = false;
    scanRunning = true;
    syncRequested = sync;
    set({ cancelRequested: false, error: null, notice: null });
    core.navigate('scan');
    core.hold(true);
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
      core.hold(false);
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
      scanPhase: resuming ? (get().catalogReport ? 'catalog' : 'sources') : 'inventory',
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
      core.refreshAll().catch((failure) => alive() && set({ error: failureText(failure), errorPage: 'scan' }));
    } catch (failure) {
      if (stopRequested) set({ stopped: true, scanPhase: 'results' });
      else set({ error: failureText(failure), errorPage: 'scan', scanPhase: 'error' });
      await core.refreshAll({ restart: true }).catch(() => {});
    } finally {
      const askedToStop = stopRequested;
      scanRunning = false;
      stopRequested = false;
      core.hold(false);
      set({ commandRunning: false, ...(askedToStop ? { notice: { text: SCAN_STOPPED_NOTICE } } : {}) });
    }
    return undefined;
  }

  // Stops a running scan after its current stage; answers false when no scan runs.
  async function stop() {
    if (!scanRunning) return false;
    if (get().cancelRequested) return true;
    stopRequested = true;
    set({ cancelRequested: true });
    if (!host) {
      wakeSampleScan?.();
      return true;
    }
    if (get().startingScan) return true;
    set({ notice: { text: 'Stopping after the current system check. No further scan stages will start.' } });
    try {
      await invoke('cancel_operation', { scanOnly: true });
    } catch (failure) {
      set({ error: failureText(failure) });
    }
    return true;
  }

  // Resolves after `ms`, or at once when the user stops the sample scan.
  function sampleWait(ms) {
    return Promise.race([wait(ms), new Promise((resolve) => { wakeSampleScan = resolve; })]);
  }

  // Like the real scan it shows Scan when it starts, never when it ends: by then the user may
  // have gone to another page, and its end would take them away from it.
  async function runSampleScan() {
    if (host || core.isBusy() || scanRunning) return;
    scanRunning = true;
    stopRequested = false;
    core.navigate('scan');
    set({
      preview: true,
      commandRunning: true,
      cancelRequested: false,
      stopped: false,
      error: null,
      notice: null,
      scanPhase: 'inventory',
      status: { ...get().status, scanProgress: sampleProgress('inventory', 0, 'running') },
    });
    try {
      await sampleWait(SAMPLE_INVENTORY_MS);
      if (stopRequested) return;
      set({ scanPhase: 'sources', status: { ...get().status, scanProgress: sampleProgress('windowsUpdate', 1, 'running') } });
      await sampleWait(SAMPLE_SOURCES_MS);
      if (stopRequested) return;
      const { sampleCatalogState, sampleSnapshot, sampleRecords, sampleResolution } = await loadSample();
      const now = nowSeconds();
      core.loadSnapshot(sampleSnapshot(now), now);
      if (sampleRecords) set(sampleRecords(now));
      const catalogReport = sampleCatalogState(get().status.inventory);
      set({ catalogReport, resolution: sampleResolution?.(get().status.inventory, catalogReport) ?? null });
      set({ status: { ...get().status, scanProgress: sampleProgress('results', SAMPLE_CHECKS, 'completed') } });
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

  // The back end's note that the scan found its first result: the status shows it at once,
  // unless the user already asked the scan to stop.
  function onFirstFinding() {
    const wanted = () => !(scanRunning && stopRequested);
    if (wanted()) core.pollStatus(wanted).catch(() => {});
  }

  return { startScan, runSampleScan, stop, onFirstFinding, isRunning: () => scanRunning };
}
