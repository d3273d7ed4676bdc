import { useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { failureText } from '../../app/busy-retry.js';
import { invoke } from '../../host.js';
import { Icon } from '../../shell/icons.jsx';
import { useTexts } from '../../texts/provider.jsx';
import {
  acceptedResults, canDownload, clampPage, describeCandidate, filterCandidates, installedVersions, isReviewExpired,
  isVerifiedResult, MAX_SELECTED_PACKAGES, packageCandidates, packageStatusText, pageCount, pageOf, resultInstalled,
  REVIEW_CLOCK_MS, selectionsToCheck, selectPage, toggleSelected,
} from './catalog-packages.js';
import { BackendDetail } from '../BackendDetail.jsx';

const FRESH = Object.freeze({
  page: 0, filter: '', selection: [], review: null, approved: false, working: null, results: null, error: null,
  resultsLoading: false, resultsFailed: false,
});

function Failure({ text }) {
  const { message } = useTexts();
  return (
    <div class="panel-failure" role="alert">
      <p>{message('The package operation could not be completed. Review the details before trying again.')}</p>
      <details class="technical-details">
        <summary>{message('Technical details')}</summary>
        <code><BackendDetail text={text} inline class="" /></code>
      </details>
    </div>
  );
}

function CandidateRow({ candidate, devices, checked, disabled, onToggle }) {
  const { bytes, t } = useTexts();
  const { names } = describeCandidate(candidate, devices);
  const installed = installedVersions(candidate, devices).map((version) => version ?? t('common.notReported')).join(' / ');
  return (
    <li class="package-candidate" data-update={candidate.id}>
      <label class="check-field">
        <input type="checkbox" checked={checked} disabled={disabled} onChange={(event) => onToggle(candidate.id, event.currentTarget.checked)} />
        <strong>{candidate.title}</strong>
      </label>
      {names.length > 0 && <div class="muted">{names.join(' · ')}</div>}
      <div>
        {t('catalogPackage.versions', { installed: installed || t('common.notReported'), candidate: candidate.version ?? t('common.notReported') })}
        {' · '}{bytes(candidate.bytes)}
      </div>
    </li>
  );
}

function Review({ review, expired, approved, canStart, working, disabled, onApprove, onDownload, onClose }) {
  const { bytes, message, number, t } = useTexts();
  const packages = Array.isArray(review.packages) ? review.packages : [];
  const skipped = Array.isArray(review.skipped) ? review.skipped : [];
  return (
    <section class="package-review" aria-label={message('Review your download')} data-review={review.id}>
      <h4>{message('Review your download')}</h4>
      <p>{t('catalogPackage.reviewSize', { count: number(packages.length), size: bytes(review.totalBytes) })}</p>
      <p class="muted">{message('Files will be downloaded from Microsoft and checked locally. No driver will be installed. OEM restrictions and Windows driver ranking still require compatibility review.')}</p>
      <ul class="plain-list">
        {packages.map((item) => (
          <li key={item.updateId}>
            <details>
              <summary>{item.title} · {bytes(item.bytes)}</summary>
              {Array.isArray(item.deviceNames) && item.deviceNames.length > 0 && <div class="muted">{item.deviceNames.join(' · ')}</div>}
              <div>{item.version ?? t('common.notReported')}</div>
              <div>{message('SHA-256:')} <code>{item.sha256}</code></div>
            </details>
          </li>
        ))}
      </ul>
      {skipped.length > 0 && (
        <div class="package-skipped">
          <h5>{message('Excluded from this download')}</h5>
          <ul class="plain-list">
            {skipped.map((item, index) => (
              <li key={index}><strong>{item.title}</strong> <span class="muted">{message(item.message)}</span></li>
            ))}
          </ul>
        </div>
      )}
      {expired ? (
        <p class="warning" role="status">{message('This review has expired. Check your selection again for fresh metadata.')}</p>
      ) : packages.length > 0 && (
        <label class="check-field">
          <input type="checkbox" checked={approved} disabled={disabled || working !== null}
            onChange={(event) => onApprove(event.currentTarget.checked)} />
          {message('I approve downloading these packages for local verification.')}
        </label>
      )}
      <div class="panel-actions">
        <button type="button" class="primary" disabled={!canStart} onClick={onDownload}>{message('Download and verify')}</button>
        <button type="button" disabled={working !== null} onClick={onClose}>{message('Close review')}</button>
      </div>
    </section>
  );
}

function ResultItem({ result }) {
  const { message, t } = useTexts();
  const verified = isVerifiedResult(result);
  const payload = result.payloadVerification ?? {};
  const devices = Array.isArray(result.devices) ? result.devices : [];
  return (
    <li class="package-result" data-update={result.updateId} data-status={result.status}>
      <strong>{result.title}</strong>
      <div class={verified ? 'result-status verified' : 'result-status'}>{message(packageStatusText(result.status))}</div>
      {result.dmaRemappingReviewRequired === true && (
        <p class="warning">{message('Security review required: this package contains a DMA-remapping opt-out. Compare it with your current driver before installation; a newer version alone is not a recommendation.')}</p>
      )}
      {result.fileName && (
        <details>
          <summary>{message('Downloaded file location')}</summary>
          <code>{result.fileName}</code>
        </details>
      )}
      <ul class="plain-list">
        {devices.map((device, index) => {
          const installed = resultInstalled(device);
          const installedText = installed === null ? t('common.notReported') : message(installed);
          const candidate = device.packageVersion ?? t('common.notReported');
          return (
            <li key={index}>
              {device.name}: {device.replacement === true ? (
                <>
                  {message('Manufacturer driver alternative — compatibility review required')}{' '}
                  {t('catalogPackage.versions', { installed: installedText, candidate })}
                </>
              ) : `${installedText} → ${candidate}`}
            </li>
          );
        })}
      </ul>
      <p class="muted">
        {payload.status === 'verified'
          ? t('catalogPackage.allAuthenticated', { count: payload.fileCount })
          : message('Complete package authentication unavailable. Installation compatibility still pending.')}
      </p>
      <details class="technical-details">
        <summary>{message('Technical details')}</summary>
        {result.publisher && <p>{t('catalogPackage.publisher', { publisher: result.publisher })}</p>}
        {result.message && <p><code>{result.message}</code></p>}
        {payload.message && <p><code>{payload.message}</code></p>}
      </details>
    </li>
  );
}

function Results({ results }) {
  const { message, number } = useTexts();
  return (
    <section class="package-results" aria-label={message('Package verification results')}>
      <h4>{message('Package verification results')} <span class="badge">{number(results.packages.length)}</span></h4>
      <p class="muted">{message('Saved downloads matched to the current device inventory. Saved records do not replace package verification.')}</p>
      <p class="muted">{message('No drivers were installed. These results describe downloaded package checks only.')}</p>
      {results.cancelled === true && <p class="warning" role="status">{message('The operation was cancelled. Completed results are shown below.')}</p>}
      <ul class="plain-list">
        {results.packages.map((result) => <ResultItem key={result.updateId} result={result} />)}
      </ul>
    </section>
  );
}

// Up to sixteen catalog candidates are chosen, checked by the back end, reviewed and downloaded for
// verification; nothing is installed. `run` sends the check and the download: directly, or through
// the controller's guarded path. Saved results are read only in the desktop application.
export function CatalogPackageReview({ catalogState, inventory, disabled, desktop, run }) {
  const { message, number, plural, t } = useTexts();
  const [view, setView] = useState(FRESH);
  const patch = (change) => setView((current) => ({ ...current, ...change }));
  const [now, setNow] = useState(() => Date.now());
  const life = useRef({ live: true, request: 0, busy: false });
  const devices = inventory?.devices ?? [];
  const scannedAt = inventory?.scannedAt;

  const candidates = useMemo(() => packageCandidates(catalogState), [catalogState]);
  const matching = useMemo(() => filterCandidates(candidates, view.filter, devices), [candidates, view.filter, devices]);
  const page = clampPage(view.page, matching.length);
  const shown = pageOf(matching, page);
  const matchingIds = new Set(matching.map((candidate) => candidate.id));
  const hiddenSelected = view.selection.filter((id) => !matchingIds.has(id)).length;

  async function loadResults() {
    const own = life.current;
    const request = ++own.request;
    patch({ resultsLoading: true, resultsFailed: false });
    try {
      const results = acceptedResults(await invoke('catalog_package_results', {}));
      if (own.live && request === own.request) patch({ results, resultsLoading: false });
    } catch {
      if (own.live && request === own.request) patch({ resultsLoading: false, resultsFailed: true });
    }
  }

  useEffect(() => {
    const own = { live: true, request: 0, busy: false };
    life.current = own;
    setView(FRESH);
    return () => { own.live = false; };
  }, [scannedAt]);

  useEffect(() => {
    if (desktop && !disabled && inventory != null) loadResults();
  }, [desktop, disabled, scannedAt]);

  useEffect(() => {
    if (view.review === null) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), REVIEW_CLOCK_MS);
    return () => clearInterval(timer);
  }, [view.review]);

  const changeSelection = (selection) => {
    if (disabled || life.current.busy) return;
    patch({ selection, review: null, approved: false, error: null });
  };

  // One operation at a time: a second press while one runs is ignored.
  async function operate(working, start, settle, failed) {
    const own = life.current;
    if (own.busy) return;
    own.busy = true;
    patch({ working, ...start });
    try {
      const answer = await settle();
      if (own.live) patch(answer);
    } catch (failure) {
      if (own.live) patch({ error: failureText(failure), ...failed });
    } finally {
      own.busy = false;
      if (own.live) patch({ working: null });
    }
  }

  const check = () => {
    const selections = selectionsToCheck(candidates, view.selection);
    if (disabled || view.working !== null || selections === null) return;
    operate('prepare', { review: null, approved: false, error: null },
      async () => ({ review: await run('prepare_catalog_packages', { selections }) }), {});
  };

  const download = () => {
    if (!canDownload({ disabled, working: view.working, review: view.review, approved: view.approved, nowMs: Date.now() })) return;
    const reviewId = view.review.id;
    life.current.request += 1;
    operate('download', { resultsLoading: false, resultsFailed: false, error: null },
      async () => ({
        results: acceptedResults(await run('execute_catalog_packages', { reviewId, confirmed: true })),
        review: null, approved: false, selection: [],
      }),
      { review: null, approved: false });
  };

  if (candidates.length === 0 && view.results === null && !view.resultsLoading && !view.resultsFailed) return null;

  const locked = disabled || view.working !== null;
  const pages = pageCount(matching.length);
  const expired = view.review !== null && isReviewExpired(view.review, now);
  return (
    <section class="catalog-packages" aria-label={message('Review catalog packages')} data-panel="catalog-packages">
      {candidates.length > 0 && (
        <>
          <h4>{message('Review catalog packages')} <span class="badge">{plural('catalogPackage.unique', candidates.length)}</span></h4>
          <p class="muted">{message('Choose candidates for a metadata check, then review the download. Search matches are not verified updates.')}</p>
          <label class="search-field">
            <Icon name="search" />
            <input type="search" aria-label={message('Find a device, package or version')} placeholder={message('Find a device, package or version')}
              value={view.filter} onInput={(event) => patch({ filter: event.currentTarget.value, page: 0 })} />
          </label>
          {view.filter.trim() !== '' && (
            <p class="muted">{t('catalogPackage.matching', { count: number(matching.length), total: number(candidates.length) })}</p>
          )}
          {hiddenSelected > 0 && <p class="muted">{t('catalogPackage.hiddenSelected', { count: number(hiddenSelected) })}</p>}
          <div class="toolbar selection-tools">
            <button type="button" disabled={locked || shown.length === 0} onClick={() => changeSelection(selectPage(shown))}>
              {message('Select this page')}
            </button>
            <button type="button" disabled={locked || view.selection.length === 0} onClick={() => changeSelection([])}>
              {message('Clear selection')}
            </button>
            <span>{t('catalogPackage.selected', { count: number(view.selection.length) })}</span>
          </div>
          {shown.length === 0 ? (
            <p>{message('No candidates match this search. Clear or change the search to see other packages.')}</p>
          ) : (
            <ul class="plain-list package-candidates">
              {shown.map((candidate) => {
                const checked = view.selection.includes(candidate.id);
                return (
                  <CandidateRow key={candidate.id} candidate={candidate} devices={devices} checked={checked}
                    disabled={locked || (!checked && view.selection.length >= MAX_SELECTED_PACKAGES)}
                    onToggle={(id, ticked) => changeSelection(toggleSelected(view.selection, id, ticked))} />
                );
              })}
            </ul>
          )}
          {pages > 1 && (
            <div class="toolbar pager">
              <button type="button" disabled={page === 0} onClick={() => patch({ page: page - 1 })}>{message('Previous')}</button>
              <span>{t('catalogPackage.page', { page: number(page + 1), total: number(pages) })}</span>
              <button type="button" disabled={page >= pages - 1} onClick={() => patch({ page: page + 1 })}>{message('Next')}</button>
            </div>
          )}
          <div class="panel-actions">
            <button type="button" class="primary" disabled={locked || view.selection.length === 0} onClick={check}>
              {message('Check selection')}
            </button>
          </div>
        </>
      )}
      {view.working === 'prepare' && <p role="status">{message('Checking package metadata…')}</p>}
      {view.working === 'download' && <p role="status">{message('Downloading and verifying packages. Use the app’s Cancel action to stop.')}</p>}
      {view.error !== null && <Failure text={view.error} />}
      {view.review !== null && (
        <Review review={view.review} expired={expired} approved={view.approved} working={view.working} disabled={disabled}
          canStart={canDownload({ disabled, working: view.working, review: view.review, approved: view.approved, nowMs: now })}
          onApprove={(approved) => patch({ approved })} onDownload={download}
          onClose={() => patch({ review: null, approved: false })} />
      )}
      {view.resultsLoading && <p role="status">{message('Loading your latest package results…')}</p>}
      {view.resultsFailed && (
        <p role="status">
          {message('Your previous results could not be loaded.')}
          <button type="button" onClick={loadResults}>{message('Reload results')}</button>
        </p>
      )}
      {view.results !== null && <Results results={view.results} />}
    </section>
  );
}
