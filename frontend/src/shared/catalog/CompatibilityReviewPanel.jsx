import { useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { failureText } from '../../app/busy-retry.js';
import { invoke, isHost } from '../../host.js';
import { useTexts } from '../../texts/provider.jsx';
import { CatalogPackageReview } from './CatalogPackageReview.jsx';
import { isCatalogStateValid } from './catalog-discovery.js';
import { reviewDialogOpen } from './catalog-packages.js';
import {
  FOREIGN_EVIDENCE, hasCheckedRows, hasWorkLeft, INVALID_PROGRESS, isResolutionValid, madeNoProgress, NO_PROGRESS,
  progressAddsUp, relationLabel, RESOLUTION_FOLLOW_MS, resolutionKey, reviewPackages, runLabel, selectHighestVersions,
  shownDevice,
} from './catalog-resolution.js';
import { BackendFailure } from '../BackendDetail.jsx';

const SCOPE = 'Checks public catalog metadata against this PC in small batches. No driver files are downloaded or installed. Package signatures and installation compatibility still need verification.';
const DEFAULT_VIEW = 'Default: highest reported versions per device and provider. Duplicate entries are grouped only when their reported file hash and device evidence match. Metadata does not prove installation compatibility or verify downloaded files.';

// Reads go through the snapshot the scan shares; a run publishes every batch answer itself, and its
// batch number makes every read that began before it stale.
function useResolution({ inventory, catalogState, settings, disabled, externalRunning, controller }) {
  const cache = controller.resolutionCache;
  const key = useMemo(() => resolutionKey(inventory, catalogState, settings), [inventory, catalogState, settings]);
  const accept = (answer) => (isResolutionValid(answer, catalogState, inventory) ? answer : null);
  const [view, setView] = useState(() => ({
    resolution: accept(cache.snapshot(key)), working: false, stopping: false, error: null, loadFailed: false, showAll: false,
  }));
  const patch = (change) => setView((current) => ({ ...current, ...change }));
  const life = useRef({ live: true, batch: 0, working: false, stop: false });

  async function load({ force = false } = {}) {
    const own = life.current;
    const batch = own.batch;
    try {
      const answer = accept(await cache.read(key, { force }));
      if (!own.live || own.working || own.batch !== batch) return;
      patch({ resolution: answer, error: null, loadFailed: false });
      controller.reportResolution(answer);
    } catch (failure) {
      if (own.live && !own.working && own.batch === batch) patch({ error: failureText(failure), loadFailed: true });
    }
  }

  useEffect(() => {
    const own = { live: true, batch: 0, working: false, stop: false };
    life.current = own;
    const held = accept(cache.snapshot(key));
    setView((current) => ({ ...current, resolution: held, error: null, loadFailed: false }));
    if (held === null) controller.reportResolution(null);
    load({ force: externalRunning });
    return () => { own.live = false; };
  }, [key]);

  // The back end's own resolution ended: what the cache held was made before it.
  const wasRunning = useRef(externalRunning);
  useEffect(() => {
    const ended = wasRunning.current && !externalRunning;
    wasRunning.current = externalRunning;
    if (!ended) return;
    cache.publish(key, null);
    load({ force: true });
  }, [externalRunning]);

  const following = !view.working && (externalRunning || view.resolution?.running === true);
  useEffect(() => {
    if (!following) return undefined;
    const timer = setInterval(() => load({ force: true }), RESOLUTION_FOLLOW_MS);
    return () => clearInterval(timer);
  }, [following, key]);

  async function run() {
    const own = life.current;
    if (disabled || catalogState?.running === true || own.working || !isCatalogStateValid(catalogState, inventory)) return;
    own.batch += 1;
    own.working = true;
    own.stop = false;
    cache.publish(key, null);
    patch({ error: null, working: true, stopping: false });
    controller.setCatalogActivity(true);
    let previous = null;
    try {
      while (own.live && !own.stop) {
        const answer = await invoke('resolve_catalog_candidates', { confirmed: true });
        if (!progressAddsUp(answer)) throw new Error(INVALID_PROGRESS);
        if (!isResolutionValid(answer, catalogState, inventory)) throw new Error(FOREIGN_EVIDENCE);
        cache.publish(key, answer);
        if (own.live) patch({ resolution: answer });
        controller.reportResolution(answer);
        if (answer.cancelled === true || answer.pending === 0 || own.stop) break;
        if (madeNoProgress(previous, answer)) throw new Error(NO_PROGRESS);
        previous = answer;
      }
    } catch (failure) {
      cache.publish(key, null);
      if (own.live) patch({ error: failureText(failure) });
    } finally {
      own.working = false;
      controller.setCatalogActivity(false);
      if (own.live) patch({ working: false, stopping: false });
    }
  }

  return {
    view,
    run,
    stop() {
      if (!life.current.working) return;
      life.current.stop = true;
      patch({ stopping: true });
    },
    refresh() {
      cache.publish(key, null);
      load({ force: true });
    },
    setShowAll: (showAll) => patch({ showAll }),
  };
}

function ProgressLine({ resolution }) {
  const { number, t } = useTexts();
  return (
    <p class="resolution-progress" role="status">
      {t('catalogResolution.progress', {
        completed: number(resolution.completed), total: number(resolution.total), failed: number(resolution.failed),
      })}
    </p>
  );
}

function CandidateEvidence({ candidate }) {
  const { message, t } = useTexts();
  const devices = candidate.devices.filter(shownDevice);
  return (
    <li class="resolution-candidate" data-update={candidate.updateId} data-status={candidate.status}>
      <details>
        <summary>{candidate.title}</summary>
        {candidate.message && <p class="muted">{message(candidate.message)}</p>}
        {candidate.status === 'failed' && <p class="warning">{message('Metadata check failed')}</p>}
        <ul class="plain-list">
          {devices.map((device, index) => (
            <li key={index} data-relation={device.status}>
              <strong>{device.name}</strong> <span class="badge">{message(relationLabel(device.status))}</span>
              <div>
                {t('catalogPackage.versions', {
                  installed: device.installedVersion || t('common.notReported'), candidate: device.candidateVersion || t('common.notReported'),
                })}
              </div>
              <div class="muted">{device.installedProvider || t('common.notReported')} → {device.candidateProvider || t('common.notReported')}</div>
            </li>
          ))}
        </ul>
      </details>
    </li>
  );
}

// Turns the catalog search's candidates into a short list worth a package review, by comparing their
// public metadata with this PC in batches; the list feeds the catalog package review.
export function CompatibilityReviewPanel({ inventory, catalogState, settings, disabled, externalRunning, controller }) {
  const { message, number, plural, t } = useTexts();
  const review = useResolution({ inventory, catalogState, settings, disabled, externalRunning, controller });
  const { resolution, working, stopping, error, loadFailed, showAll } = review.view;
  const shown = useMemo(() => (resolution === null ? null : showAll ? resolution : selectHighestVersions(resolution)),
    [resolution, showAll]);
  const packages = useMemo(() => (shown === null ? null : reviewPackages(catalogState, shown)), [catalogState, shown]);
  const running = resolution?.running === true || externalRunning;
  const progressAbove = resolution !== null && (working || running || resolution.failed > 0);
  const runDisabled = disabled || working || running || catalogState.running === true || !hasWorkLeft(resolution);
  const evidence = resolution === null ? [] : resolution.candidates.filter((candidate) => candidate.status !== 'pending');
  return (
    <section class="panel compatibility-review" aria-label={message('Component compatibility review')} data-panel="compatibility-review">
      <h3>{message('Component compatibility review')}</h3>
      {packages !== null && (
        <div class="badges">
          <span class="badge">{plural('catalogResolution.packages', packages.packageCount)}</span>
          <span class="badge">{t('catalogResolution.devices', { count: number(packages.deviceCount) })}</span>
        </div>
      )}
      {error !== null && <BackendFailure text={error} />}
      {loadFailed && (
        <div class="panel-actions">
          <button type="button" onClick={review.refresh}>{message('Refresh local state')}</button>
        </div>
      )}
      {progressAbove && <ProgressLine resolution={resolution} />}
      {working && (
        <div class="panel-actions">
          <button type="button" disabled={stopping} onClick={review.stop}>
            {message(stopping ? 'Stopping after this batch…' : 'Stop after this batch')}
          </button>
        </div>
      )}
      {packages !== null && packages.packageCount > 0 && (
        <CatalogPackageReview key={showAll ? 'all' : 'highest'} catalogState={packages.state} inventory={inventory} desktop
          disabled={disabled || working || running || catalogState.running === true} run={controller.runCatalogPackages} />
      )}
      <details class="resolution-evidence">
        <summary>{message('Per-device comparison evidence')}</summary>
        <p class="muted">{message(SCOPE)}</p>
        {resolution !== null && (
          <>
            {!progressAbove && <ProgressLine resolution={resolution} />}
            <p class="muted">{message(DEFAULT_VIEW)}</p>
            <label class="check-field">
              <input type="checkbox" checked={showAll} disabled={disabled || working}
                onChange={(event) => review.setShowAll(event.currentTarget.checked)} />
              {message('Show all reviewed versions and provider alternatives')}
            </label>
          </>
        )}
        <div class="panel-actions">
          <button type="button" class="primary" disabled={runDisabled} onClick={review.run}>{message(runLabel(resolution))}</button>
        </div>
        {evidence.length > 0 && (
          <ul class="plain-list">
            {evidence.map((candidate) => <CandidateEvidence key={candidate.updateId} candidate={candidate} />)}
          </ul>
        )}
      </details>
    </section>
  );
}

// The panel's place on the Scan and Updates screens: only in the desktop application, for an
// inventory whose catalog search found rows, and recreated for every inventory.
export function CompatibilityReviewSlot({ state, busy, controller }) {
  const { status, catalogReport } = state;
  const inventory = status.inventory;
  const shown = isHost && !state.preview && controller.hasCommand('catalog_resolution_state') &&
    controller.hasCommand('resolve_catalog_candidates') && inventory != null &&
    isCatalogStateValid(catalogReport, inventory) && hasCheckedRows(catalogReport);
  if (!shown) return null;
  return (
    <CompatibilityReviewPanel key={inventory.scannedAt} inventory={inventory} catalogState={catalogReport} settings={state.settings}
      disabled={busy || reviewDialogOpen(state) || catalogReport.running === true}
      externalRunning={status.operation?.kind === 'catalog-resolution' && !state.catalogActivity} controller={controller} />
  );
}
