import { useMemo, useRef } from 'preact/hooks';

import appIcon from '../../assets/app-icon.png';
import { isHost } from '../../host.js';
import { useTexts } from '../../texts/provider.jsx';
import { isEligibleForDownload, isStale } from '../../shared/offers.js';
import { operationTitle, sourceName } from '../../shared/labels.js';
import { useCatalogClimb, useProgressEstimate, useReducedMotion, useTimeEstimate } from './scan-hooks.js';
import {
  catalogCounts, catalogFailure, catalogPercent, devicesFound, displayedPhase, durationWords, isConsistentProgress, isScanningPhase,
  shownProgress,
} from './scan-progress.js';
import { isCatalogStateValid } from '../../shared/catalog/catalog-discovery.js';
import { CatalogDiscoveryPanel } from './CatalogDiscoveryPanel.jsx';
import { CompatibilityReviewSlot } from '../../shared/catalog/CompatibilityReviewPanel.jsx';
import { CoverageSummary } from './CoverageSummary.jsx';
import { isLastScanEnabled } from './last-scan.js';
import { LastScanCard, useLastScanCard } from './LastScanCard.jsx';
import { UnifiedResults } from './UnifiedResults.jsx';

const SHOWN_FINDINGS = 5;
const RING_RADIUS = 52;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

const HEADINGS = { inventory: 'Reading your devices', sources: 'Checking update sources' };

export function foundDevices(state) {
  const ignoredDevices = state.settings.ignoredDevices;
  const eligibleOffers = (state.status.search?.updates ?? []).filter((offer) => isEligibleForDownload(offer, ignoredDevices));
  return devicesFound({ status: state.status, ignoredDevices, eligibleOffers, shortlist: [] });
}

function ProgressRing({ value, estimated, stageText }) {
  const { message, t } = useTexts();
  const known = value !== null;
  return (
    <div class="progress-ring" role="progressbar" aria-label={message('Driver scan')} aria-valuemin="0" aria-valuemax="100"
      aria-valuenow={known ? value : undefined}
      aria-valuetext={known && estimated ? t('scan.approximately', { percent: value, stage: stageText }) : stageText}>
      <svg viewBox="0 0 120 120" aria-hidden="true" class={known ? '' : 'indeterminate'}>
        <circle class="ring-track" cx="60" cy="60" r={RING_RADIUS} />
        <circle class="ring-value" cx="60" cy="60" r={RING_RADIUS}
          stroke-dasharray={`${known ? (RING_LENGTH * value) / 100 : RING_LENGTH / 4} ${RING_LENGTH}`} />
      </svg>
      <span class="ring-text">
        <strong>{known ? <>{value}<small>%</small></> : '…'}</strong>
        <small>{message(estimated ? 'Estimated progress' : 'This stage')}</small>
      </span>
    </div>
  );
}

function TimeEstimate({ estimate }) {
  const { number, t } = useTexts();
  if (!estimate) return null;
  if (estimate.kind === 'calculating') return <p class="time-estimate">{t('scanTime.calculating')}</p>;
  const words = durationWords(estimate.seconds);
  const time = t(words.key, { count: number(words.count) });
  return <p class="time-estimate">{t(estimate.kind === 'stage' ? 'scanTime.stage' : 'scanTime.lastScan', { time })}</p>;
}

function Findings({ found }) {
  const { number, t } = useTexts();
  if (found.size === 0) return null;
  const entries = [...found.values()].slice(0, SHOWN_FINDINGS);
  return (
    <section class="findings" aria-live="polite">
      <strong>{found.size === 1 ? t('scanLive.one', { count: number(1) }) : t('scanLive.many', { count: number(found.size) })}</strong>
      <ul>
        {entries.map((entry) => (
          <li key={entry.name}>{entry.name}{entry.version ? <span class="muted"> · {entry.version}</span> : null}</li>
        ))}
      </ul>
    </section>
  );
}

function StopButton({ requested, onStop }) {
  const { message } = useTexts();
  return (
    <button type="button" class="stop-button" disabled={requested} onClick={onStop}>
      {message(requested ? 'Stopping…' : 'Stop scan')}
    </button>
  );
}

function ResultsView({ state, busy, stopped, resumable, controller, report }) {
  const texts = useTexts();
  const { message, number, t } = texts;
  const { status } = state;
  const stale = isStale(status, state);
  const failedSources = (status.search?.sources ?? []).filter((source) => source.status === 'error');
  const failedQueries = catalogFailure(report);
  return (
    <section class="scan-results">
      <header class="results-head">
        <h1>{message(stopped ? 'Scan stopped' : 'Scan results')}</h1>
        <button type="button" class="primary" disabled={busy} onClick={() => controller.startScan()}>{message('Scan')}</button>
        {stopped && resumable && (
          <button type="button" disabled={busy} onClick={() => controller.startScan({ resume: true })}>{message('Resume')}</button>
        )}
      </header>
      {!stale && !stopped && failedSources.length > 0 && (
        <p class="source-errors" role="status">
          {t('scan.sourceErrors', { names: failedSources.map((source) => sourceName(texts, source)).join(', ') })}
        </p>
      )}
      {!stale && !stopped && failedQueries && (
        <p class="catalog-errors" role="status">
          {t('scan.catalogFailed', { failed: number(failedQueries.failed), total: number(failedQueries.total) })}
        </p>
      )}
      <UnifiedResults state={state} busy={busy} controller={controller} />
    </section>
  );
}

function CentreView({ state, busy, phase, scanning, stopped, resumable, controller, found, timeEstimate, progressView }) {
  const { message, number, t } = useTexts();
  const { counts, value, estimated, stageText } = progressView;
  let heading = stopped ? 'Scan stopped' : 'Driver scan';
  if (scanning) heading = phase === 'catalog' ? (counts?.assessment ? 'Component compatibility review' : 'Searching component catalog') : HEADINGS[phase];
  let belowRing = stageText;
  if (phase === 'catalog' && counts) {
    belowRing = t(counts.assessment ? 'scan.assessmentCounts' : 'scan.catalogCounts', {
      completed: number(counts.completed), total: number(counts.total),
    });
  } else if (estimated) {
    belowRing = message('The animation estimates progress within the current check. Completion is confirmed by the scan.');
  }
  const note = stopped
    ? 'Scan stopped. Completed results are retained; unchecked devices are not marked up to date.'
    : !isHost || state.preview
      ? 'Sample scans use demonstration data.'
      : 'The scan checks the available driver sources and sends Hardware IDs to Microsoft to search its component catalog. No driver packages are downloaded or installed during the scan.';
  return (
    <section class="scan-centre">
      <h1>{message(heading)}</h1>
      {!scanning && <p class="scan-tagline">{message('Discover, review, then download.')}</p>}
      {scanning ? (
        <>
          <ProgressRing value={value} estimated={estimated} stageText={stageText} />
          <p class="scan-stage">{belowRing}</p>
          <Findings found={found} />
          {!state.cancelRequested && <TimeEstimate estimate={timeEstimate} />}
          <StopButton requested={state.cancelRequested} onStop={controller.cancel} />
        </>
      ) : (
        <>
          <button type="button" class="primary start-scan" disabled={busy} onClick={() => controller.startScan()}>
            {message('Start scan')}
          </button>
          <img class="scan-emblem" src={appIcon} alt="" width="72" height="72" />
          {stopped && resumable && (
            <button type="button" disabled={busy} onClick={() => controller.startScan({ resume: true })}>{message('Resume')}</button>
          )}
          <p class="scan-note">{message(note)}</p>
        </>
      )}
      {phase === 'catalog' && state.status.search != null && !isStale(state.status, state) && (
        <section class="panel results-so-far">
          <h2>{message('Results so far')}</h2>
          <p class="muted">
            {message('Microsoft Update Catalog is still being searched. Its drivers are added here once they are verified; you can review and download when the scan ends.')}
          </p>
          <UnifiedResults state={state} busy={busy} controller={controller} />
        </section>
      )}
    </section>
  );
}

// The stage text, in the catalog phase the assessment label or the search; otherwise the stage
// of a running progress, the operation's label, or the heading.
function stageTextFor(phase, status, message, t) {
  const { operation, scanProgress } = status;
  if (phase === 'catalog') {
    if (operation?.kind === 'catalog-resolution') {
      return `${message('Component compatibility review')}: ${operation.completedBytes}/${operation.totalBytes}`;
    }
    return message('Searching component catalog');
  }
  if (isConsistentProgress(scanProgress) && scanProgress.state === 'running') return t(`scan.stage.${scanProgress.stage}`);
  if (operation?.label) return operationTitle({ message, t }, operation);
  return message(HEADINGS[phase] ?? 'Driver scan');
}

export function ScanScreen({ state, busy, controller }) {
  const { message, t } = useTexts();
  const reduced = useReducedMotion();
  const { status } = state;
  const scanRunning = controller.isScanRunning();
  const phase = displayedPhase({ status, scanPhase: state.scanPhase, catalogActivity: state.catalogActivity });
  const scanning = isScanningPhase(phase);
  const report = state.catalogReport && status.inventory && state.catalogReport.inventoryScannedAt === status.inventory.scannedAt
    ? state.catalogReport : null;
  const counts = phase === 'catalog' ? catalogCounts({ operation: status.operation, assessment: state.assessment, report }) : null;
  const estimate = useProgressEstimate(status.scanProgress, scanning && phase !== 'catalog', reduced);
  const catalogShown = useCatalogClimb(catalogPercent(counts), counts?.assessment ?? false, reduced);
  const progress = phase === 'catalog'
    ? { value: catalogShown === null ? null : Math.round(catalogShown), estimated: false }
    : shownProgress(estimate, status.scanProgress);
  const stageText = stageTextFor(phase, status, message, t);
  const found = useMemo(() => foundDevices(state), [status, state.settings]);
  const stopped = state.stopped;
  const resumable = stopped && state.extendedScan === true;
  // Opening the catalog disclosure takes the keyboard to the panel it revealed.
  const discoveryHeading = useRef(null);
  const openDiscovery = (event) => {
    if (event.currentTarget.open) discoveryHeading.current?.focus();
  };
  const savedScans = isHost && !state.preview && controller.hasCommand('last_scan_summary');
  const lastScan = useLastScanCard(isLastScanEnabled({
    host: savedScans, scanPhase: state.scanPhase, status, startingScan: state.startingScan,
  }));

  const succeeded = () => {
    const latest = controller.getState();
    const search = latest.status.search;
    const finalReport = latest.catalogReport;
    return latest.scanPhase === 'results' && search != null && !latest.stopped && !isStale(latest.status, latest) &&
      !latest.error && finalReport != null && !finalReport.running && !finalReport.cancelled &&
      finalReport.failedQueryCount === 0 && finalReport.completedQueryCount === finalReport.queryCount &&
      !(search.sources ?? []).some((source) => source.status === 'error');
  };
  const trackerStage = phase === 'catalog'
    ? (state.assessment ? 'assessment' : 'catalog')
    : `${phase}:${status.scanProgress?.stage ?? 'starting'}`;
  const timeEstimate = useTimeEstimate({
    scanning: scanning && scanRunning, phase, stage: trackerStage, counts: phase === 'catalog' ? counts : null,
    stopRequested: state.cancelRequested, scannedAt: status.inventory?.scannedAt,
  }, succeeded);

  if (state.startingScan) {
    return (
      <section class="screen scan-screen" data-screen="scan">
        <section class="scan-centre starting" role="status">
          <p>{message('Asking the scan service to start…')}</p>
          <StopButton requested={state.cancelRequested} onStop={controller.cancel} />
        </section>
      </section>
    );
  }

  const showResults = status.search != null && !scanning;
  const cardShown = lastScan.view.summary !== null && isLastScanEnabled({
    host: savedScans, scanPhase: state.scanPhase, status, startingScan: state.startingScan,
  });
  return (
    <section class="screen scan-screen" data-screen="scan" data-phase={phase}>
      {state.saveFailed && <p class="save-failed" role="status">{message('You can review these results now. They could not be saved for your next visit.')}</p>}
      {lastScan.view.readFailed && !cardShown && (
        <p class="last-scan-failed" role="status">
          {message('Saved results could not be checked right now.')}
          <button type="button" onClick={lastScan.card.read}>{message('Try again')}</button>
        </p>
      )}
      {lastScan.view.unavailable && !cardShown && (
        <p class="last-scan-failed" role="status">{message('Saved results are unavailable for this account and PC.')}</p>
      )}
      {cardShown ? (
        <LastScanCard card={lastScan.card} view={lastScan.view} busy={busy}
          canDownload={controller.hasCommand('execute_last_scan_download')}
          onStartScan={() => controller.startScan()} />
      ) : showResults ? (
        <ResultsView state={state} busy={busy || scanning} stopped={stopped} resumable={resumable} controller={controller}
          report={report} />
      ) : (
        <CentreView state={state} busy={busy} phase={phase} scanning={scanning} stopped={stopped} resumable={resumable}
          controller={controller} found={found} timeEstimate={timeEstimate}
          progressView={{ counts, value: progress.value, estimated: scanning && phase !== 'catalog' && progress.estimated, stageText }} />
      )}
      <details class="panel scan-details">
        <summary>{message('Details')}</summary>
        {status.scanCoverage && <CoverageSummary coverage={status.scanCoverage} />}
        {isHost && status.search && (
          <button type="button" disabled={busy || scanning} onClick={() => controller.startScan({ sync: true })}>
            {message('Scan with a new Windows Update sync')}
          </button>
        )}
        {state.scanPhase === 'results' && <CompatibilityReviewSlot state={state} busy={busy} controller={controller} />}
        <details class="catalog-explore" data-slot="catalog-panels" onToggle={openDiscovery}>
          <summary>{message('Explore Microsoft driver catalog')}</summary>
          <CatalogDiscoveryPanel key={status.inventory?.scannedAt ?? 'none'} inventory={status.inventory} busy={busy}
            desktop={isHost && !state.preview && controller.hasCommand('hardware_catalog_state')}
            externalRunning={status.operation?.kind === 'hardware-catalog' || (scanRunning && state.scanPhase === 'catalog')}
            refreshToken={state.catalogRefresh} controller={controller} headingRef={discoveryHeading}
            sample={state.preview && report !== null && isCatalogStateValid(report, status.inventory) ? report : null} />
        </details>
      </details>
    </section>
  );
}
