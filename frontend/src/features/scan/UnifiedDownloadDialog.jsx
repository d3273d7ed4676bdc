import { useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { hasCommand, invoke, isHost } from '../../host.js';
import { Icon } from '../../shell/icons.jsx';
import { useTexts } from '../../texts/provider.jsx';
import {
  CATALOG_STATUS_TEXTS, createUnifiedDownload, downloadSize, executeRequest, hasLicense, reviewMatches,
} from './unified-download.js';
import { BackendFailure } from '../../shared/BackendDetail.jsx';

const CLOCK_MS = 1_000;
const nowSeconds = () => Math.floor(Date.now() / 1000);

// A command this build lacks is answered as the build would answer it, without a round trip.
async function send(command, args) {
  if (!hasCommand(command)) throw new Error(`The command ${command} is not available in this build of Quillet Driver.`);
  return invoke(command, args);
}

function useClock() {
  const [clock, setClock] = useState(nowSeconds);
  useEffect(() => {
    const timer = setInterval(() => setClock(nowSeconds()), CLOCK_MS);
    return () => clearInterval(timer);
  }, []);
  return clock;
}

function StandardReview({ review }) {
  const { bytes, message, t } = useTexts();
  const shown = (value) => value || t('common.notReported');
  return (
    <ul class="unified-review-items">
      {review.updates.map((update) => {
        const details = update.downloadDetails;
        return (
          <li key={update.id}>
            <strong>{update.name}</strong>
            {(update.deviceNames ?? []).length > 0 && <p class="muted">{update.deviceNames.join(' · ')}</p>}
            <p>
              {shown(update.currentVersion)} → {shown(update.targetVersion)}
              {update.sizeBytes > 0 && <> · {bytes(update.sizeBytes)}</>}
            </p>
            {details && (
              <p class="muted">
                {[details.releaseDate, details.channel, details.sizeLabel].filter(Boolean).join(' · ')}
              </p>
            )}
            {typeof update.eulaText === 'string' && update.eulaText.trim() !== '' && (
              <details>
                <summary>{t('review.licenseFor')} {update.name}</summary>
                <pre class="license-text">{update.eulaText}</pre>
              </details>
            )}
          </li>
        );
      })}
    </ul>
  );
}

function CatalogReview({ review }) {
  const { bytes, t } = useTexts();
  return (
    <ul class="unified-review-items">
      {review.packages.map((item) => (
        <li key={item.updateId}>
          <strong>{item.title}</strong>
          {(item.deviceNames ?? []).length > 0 && <p class="muted">{item.deviceNames.join(' · ')}</p>}
          <p>{item.version || t('common.notReported')} · {bytes(item.bytes)}</p>
        </li>
      ))}
    </ul>
  );
}

function Results({ results, last }) {
  const { message } = useTexts();
  return (
    <section class="unified-results-list" aria-label={message('Download results')}>
      <h3>{message('Download results')}</h3>
      {last?.message && <p>{message(last.message)}</p>}
      <ul>
        {results.flatMap(({ group, result }, index) => (group.kind === 'catalog' ? result.packages ?? [] : result.updates ?? [])
          .map((entry) => (
            <li key={`${index}:${entry.updateId ?? entry.id}`}>
              <strong>{entry.title}</strong>
              {' · '}
              {message(group.kind === 'catalog' ? CATALOG_STATUS_TEXTS[entry.status] ?? entry.status : entry.result)}
              {group.kind === 'catalog' && entry.message && <span class="muted"> · {message(entry.message)}</span>}
            </li>
          )))}
      </ul>
      <p class="muted">{message('Review the outcome before continuing. Failed or incomplete downloads are not retried automatically.')}</p>
    </section>
  );
}

// The modal dialog that downloads a whole unified selection, group by group.
export function UnifiedDownloadDialog({ request, controller }) {
  const { bytes, message, number, t, time } = useTexts();
  const dialog = useRef(null);
  const clock = useClock();
  const desktop = isHost && !controller.getState().preview;
  const download = useMemo(() => createUnifiedDownload({
    selection: request.selection, offers: request.offers, send, desktop,
    onGroupDone: controller.unifiedGroupDone, onClosed: controller.closeUnifiedDownload,
  }), [request]);
  const [view, setView] = useState(download.getState());

  useEffect(() => {
    const stop = download.subscribe(setView);
    const element = dialog.current;
    if (!element.open) element.showModal();
    download.open();
    return () => {
      stop();
      download.drop();
      if (element.open) element.close();
    };
  }, [download]);

  const { groups, index, review, working, stopped, error, result, results, skipped, processed, started, accepted } = view;
  const group = groups[index];
  const total = groups.length;
  const expired = review !== null && !(review.expiresAt > clock);
  const matches = review !== null && group !== undefined && reviewMatches(group, review, clock);
  const ready = review !== null && desktop && working === null && !stopped && matches &&
    !executeRequest(group, review, accepted, clock).problem;
  const failed = error !== null;
  const catalogWithout = group?.kind === 'catalog' && review !== null && review.packages.length === 0;
  const canReviewNext = (result !== null || catalogWithout) && working === null && !stopped && !failed &&
    (review === null || catalogWithout) && index + 1 < total;
  const canReviewFirst = working === null && !stopped && !failed && review === null && result === null && processed === 0 &&
    group !== undefined;
  const size = review ? downloadSize(group, review) : null;
  const askAccept = review !== null && (group.kind === 'catalog' ? review.packages.length > 0 : hasLicense(review));

  return (
    <dialog ref={dialog} class="unified-download-dialog" aria-labelledby="unified-download-title"
      onCancel={(event) => { event.preventDefault(); download.close(); }}>
      <div class="dialog-body">
        <header class="dialog-identity">
          <div>
            {total > 0 && <p class="muted">{t('unified.batch', { current: number(Math.min(index + 1, total)), total: number(total) })}</p>}
            <h2 id="unified-download-title">{message('Review your downloads')}</h2>
          </div>
          <button type="button" class="icon-button dialog-close" aria-label={message('Close')} title={message('Close')}
            disabled={working !== null} onClick={download.close}>
            <Icon name="close" />
          </button>
        </header>
        <p>{message('Download your entire selection in sequence. We pause for new license terms or package confirmations. Files only; installation is a separate choice.')}</p>
        {total > 0 && (
          <>
            <p>{t('unified.groupsProcessed', { completed: number(processed), total: number(total) })}</p>
            <progress max={total} value={processed} aria-label={t('unified.groupsProcessed', { completed: number(processed), total: number(total) })} />
          </>
        )}
        {started && review !== null && <p role="status">{message('Confirmation needed to continue your selection.')}</p>}
        {working && (
          <p role="status" class="working">
            {message(working === 'prepare' ? 'Checking the selected packages…' : 'Downloading and checking files…')}
          </p>
        )}
        {stopped && <p role="status">{message('Remaining downloads cancelled. An active transfer may need time to stop safely.')}</p>}
        <BackendFailure text={error} class="dialog-error" />
        {review !== null && (
          <section class="unified-review">
            <p>
              <strong>{message('Download size')}</strong>
              {': '}
              {size !== null ? bytes(size) : message('Confirmed during download')}
            </p>
            {group.kind === 'catalog' ? <CatalogReview review={review} /> : <StandardReview review={review} />}
            {(review.warnings ?? []).length > 0 && (
              <ul class="warnings">{review.warnings.map((warning) => <li key={warning}>{message(warning)}</li>)}</ul>
            )}
            {review.requiresAdmin && <p>{t('review.admin')}</p>}
            {askAccept && (
              <label class="accept">
                <input type="checkbox" checked={accepted} disabled={working !== null || stopped || expired}
                  onChange={(event) => download.accept(event.currentTarget.checked)} />
                {group.kind === 'catalog'
                  ? message('Download the reviewed catalog files for verification. This does not install drivers or confirm Windows will select them.')
                  : t('review.accept')}
              </label>
            )}
            <p class="muted">
              {expired
                ? t('review.expired')
                : t('unified.expiresAt', { time: time(review.expiresAt) })}
            </p>
          </section>
        )}
        {skipped.length > 0 && (
          <section aria-label={message('Not included in this download')}>
            <h3>{message('Not included in this download')}</h3>
            <ul>{skipped.map((entry, position) => <li key={position}><strong>{entry.title}</strong> · {message(entry.message)}</li>)}</ul>
          </section>
        )}
        {results.length > 0 && <Results results={results} last={result} />}
        <footer class="dialog-actions">
          {working !== null
            ? <button type="button" disabled={stopped} onClick={download.cancel}>{message('Cancel')}</button>
            : <button type="button" onClick={download.close}>{message('Close')}</button>}
          {canReviewFirst && (
            <button type="button" disabled={!desktop} onClick={() => download.prepare(0, false)}>{message('Review first group')}</button>
          )}
          {review !== null && (
            <button type="button" class="primary" disabled={!ready} onClick={download.execute}>{message('Download selection')}</button>
          )}
          {canReviewNext && <button type="button" class="primary" onClick={download.reviewNext}>{message('Review next group')}</button>}
        </footer>
      </div>
    </dialog>
  );
}
