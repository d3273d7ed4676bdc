// Timers of the Scan screen: the eased progress within a stage, the catalog counts' climb, and
// the remaining-time tracker that also records how long a complete scan took.

import { useEffect, useRef, useState } from 'preact/hooks';

import { readStored, writeStored } from '../../storage.js';
import {
  advanceEstimate, CATALOG_CLIMB_MS, climbCatalog, DURATION_KEY, durationRecordText, ESTIMATE_TICK_MS,
  ESTIMATE_TICK_REDUCED_MS, estimateTarget, exactProgress, MAX_SCAN_MS, MIN_SCAN_MS, readDurationRecord,
  remainingTime, restartEstimate,
} from './scan-progress.js';

const TIME_ESTIMATE_TICK_MS = 1_000;

export function useReducedMotion() {
  const [reduced, setReduced] = useState(() => globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true);
  useEffect(() => {
    const query = globalThis.matchMedia?.('(prefers-reduced-motion: reduce)');
    if (!query) return undefined;
    const changed = () => setReduced(query.matches);
    query.addEventListener('change', changed);
    return () => query.removeEventListener('change', changed);
  }, []);
  return reduced;
}

const progressKey = (progress) => (progress ? `${progress.stage}|${progress.completedChecks}|${progress.state}` : '');

// The estimate object of scan-progress.js, restarted on every change of the progress and moved
// on by a timer while the page is visible.
export function useProgressEstimate(progress, active, reduced) {
  const [estimate, setEstimate] = useState(null);
  const key = progressKey(progress);
  useEffect(() => {
    if (!active || exactProgress(progress, true) === null) {
      setEstimate(null);
      return undefined;
    }
    setEstimate((previous) => ({ ...restartEstimate(previous, progress, performance.now()), lastTick: performance.now() }));
    const timer = setInterval(() => {
      if (document.hidden) return;
      setEstimate((current) => {
        if (!current || current.shown === null) return current;
        const now = performance.now();
        const target = estimateTarget(progress, now - current.stageStart);
        return { ...current, shown: advanceEstimate(current.shown, target, now - current.lastTick), lastTick: now };
      });
    }, reduced ? ESTIMATE_TICK_REDUCED_MS : ESTIMATE_TICK_MS);
    return () => clearInterval(timer);
  }, [key, active, reduced]);
  return estimate;
}

// The shown catalog percentage climbs towards the counted one; it jumps under reduced motion and
// when the count switches between the catalog search and the assessment.
export function useCatalogClimb(target, assessment, reduced) {
  const [shown, setShown] = useState(target);
  const mode = useRef(assessment);
  useEffect(() => {
    const switched = mode.current !== assessment;
    mode.current = assessment;
    if (switched || reduced || target === null) {
      setShown(target);
      return undefined;
    }
    setShown((current) => (current === null || target < current ? target : current));
    const timer = setInterval(() => setShown((current) => climbCatalog(current, target)), CATALOG_CLIMB_MS);
    return () => clearInterval(timer);
  }, [target, assessment, reduced]);
  return shown;
}

// `view`: { scanning, phase, stage, counts, stopRequested, scannedAt }; `succeeded` is evaluated
// when the scan ends. Returns the current estimate or null.
export function useTimeEstimate(view, succeeded, now = () => Date.now()) {
  const tracker = useRef(null);
  const [estimate, setEstimate] = useState(null);
  const { scanning, phase, stage, counts } = view;

  if (scanning && !tracker.current) {
    const startedInInventory = phase === 'inventory';
    const record = startedInInventory ? readDurationRecord(readStored(DURATION_KEY), now()) : null;
    const start = now();
    tracker.current = {
      start, stage, stageStart: start, lastChange: start, baseline: counts?.completed ?? 0, counts,
      previous: record?.duration ?? null, fromInventory: startedInInventory, sawCatalog: false, stopRequested: false,
    };
  }
  const current = tracker.current;
  if (current && scanning) {
    if (phase === 'catalog') current.sawCatalog = true;
    if (view.stopRequested) current.stopRequested = true;
    const countsDown = counts && current.counts && counts.completed < current.counts.completed;
    if (stage !== current.stage || countsDown) {
      current.stage = stage;
      current.stageStart = now();
      current.baseline = counts?.completed ?? 0;
    }
    if (counts?.completed !== current.counts?.completed || counts?.total !== current.counts?.total) current.lastChange = now();
    current.counts = counts;
  }

  useEffect(() => {
    if (!scanning || view.stopRequested) {
      setEstimate(null);
      return undefined;
    }
    const tick = () => {
      const t = tracker.current;
      const at = now();
      const total = t.counts ? t.counts.total - t.baseline : 0;
      const completed = t.counts ? t.counts.completed - t.baseline : 0;
      setEstimate(remainingTime({
        elapsed: at - t.start, stageTime: at - t.stageStart, quiet: at - t.lastChange, completed, total, previous: t.previous,
      }));
    };
    tick();
    const timer = setInterval(tick, TIME_ESTIMATE_TICK_MS);
    return () => clearInterval(timer);
  }, [scanning, view.stopRequested]);

  useEffect(() => {
    if (scanning || !tracker.current) return;
    const t = tracker.current;
    tracker.current = null;
    const duration = now() - t.start;
    if (succeeded() && t.fromInventory && t.sawCatalog && !t.stopRequested && duration >= MIN_SCAN_MS && duration <= MAX_SCAN_MS) {
      writeStored(DURATION_KEY, durationRecordText(duration, now(), view.scannedAt));
      globalThis.dispatchEvent(new Event(DURATION_KEY));
    }
  }, [scanning]);

  return estimate;
}
