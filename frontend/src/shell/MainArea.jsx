import { useEffect, useRef } from 'preact/hooks';

import { shownError } from '../app/controller.js';
import { useTexts } from '../texts/provider.jsx';
import { operationTitle } from '../shared/labels.js';
import { Icon } from './icons.jsx';
import { pageById } from './pages.js';
import { COMPANION_NAME, PRODUCT_NAME, PRODUCT_VERSION } from './product.js';

const PERCENT = 100;

// On the Devices page the screen's own action takes the emblem's place.
export function PageHeader({ page, action }) {
  const { message } = useTexts();
  const entry = pageById(page);
  return (
    <header class="page-header">
      <div>
        <p class="page-area">{message(entry.area)}</p>
        <h1>{message(entry.title)}</h1>
        <p class="page-summary">{message(entry.summary)}</p>
      </div>
      {page === 'drivers' ? action : <span class="page-emblem"><Icon name={entry.icon} /></span>}
    </header>
  );
}

export function PreviewNote() {
  const { message } = useTexts();
  return (
    <aside class="preview-note">
      <strong>{message('You’re viewing the web preview.')}</strong>
      <p>{message('Device scans run in the Windows desktop app. Explore the interface with clearly marked sample data.')}</p>
    </aside>
  );
}

export function PreviewBanner({ busy, onExit }) {
  const { message } = useTexts();
  return (
    <div class="preview-banner" role="status">
      <strong>{message('Interface preview')}</strong>
      <span>{message('Sample data · No access to your PC')}</span>
      <button type="button" disabled={busy} onClick={onExit}>{message('Exit preview')}</button>
    </div>
  );
}

export function ErrorBox({ state, onDismiss }) {
  const { message } = useTexts();
  const error = shownError(state);
  if (!error) return null;
  return (
    <section class="error-box" role="alert">
      <div>
        <h2>{message('The operation could not complete')}</h2>
        {/* Shown as it came, in English, and marked so, like every other back-end sentence. */}
        <p class="backend-detail" data-detail lang="en">{error}</p>
      </div>
      <button type="button" class="icon-button" aria-label={message('Dismiss error')} title={message('Dismiss error')}
        onClick={onDismiss}>
        <Icon name="close" />
      </button>
    </section>
  );
}

// The page's notice; `beside` names the control whose own notice this is, else the notice shows
// only where it names none. A notice beside its control is brought into view there.
export function Notice({ notice, onDismiss, beside = undefined }) {
  const { message, number, plural, t } = useTexts();
  const shown = Boolean(notice) && notice.beside === beside;
  const box = useRef(null);
  useEffect(() => {
    if (shown && beside !== undefined) box.current?.scrollIntoView({ block: 'nearest' });
  }, [notice, shown, beside]);
  if (!shown) return null;
  let text = message(notice.text);
  if (notice.key) {
    const values = Object.fromEntries(Object.entries(notice.values)
      .map(([name, value]) => [name, typeof value === 'number' ? number(value) : value]));
    text = typeof notice.values.count === 'number' ? plural(notice.key, notice.values.count, values) : t(notice.key, values);
  }
  return (
    <section ref={box} class="notice" role="status">
      <p>{text}</p>
      <button type="button" class="icon-button" aria-label={message('Dismiss message')} title={message('Dismiss message')}
        onClick={onDismiss}>
        <Icon name="close" />
      </button>
    </section>
  );
}

function cancelLabel(state, scanRunning) {
  if (state.cancelRequested) return 'Cancellation requested';
  if (scanRunning) return 'Stop scan';
  const kind = state.status.operation?.kind;
  if (kind === 'hardware-catalog' || kind === 'catalog-resolution') return 'Cancel search';
  return 'Cancel download';
}

export function OperationPanel({ state, scanRunning, onCancel }) {
  const texts = useTexts();
  const { message, number } = texts;
  const operation = state.status.operation;
  const total = operation?.totalBytes ?? 0;
  const percent = total > 0 ? Math.min(PERCENT, Math.floor((operation.completedBytes / total) * PERCENT)) : null;
  const cancellable = scanRunning || operation?.canCancel === true;
  return (
    <section class="operation-panel" aria-live="polite">
      <Icon name="refresh" className="icon spinning" />
      <div class="operation-text">
        <strong>{operation?.label ? operationTitle(texts, operation) : message('Starting operation')}</strong>
        <p>
          {message(operation?.kind === 'search'
            ? 'Windows Update may take a few minutes. You can keep inspecting your devices.'
            : 'Please wait while the operation completes.')}
        </p>
        {percent !== null && (
          <div class="operation-progress">
            <progress max={PERCENT} value={percent} aria-label={message('Download progress')} />
            <span>{number(percent / PERCENT, { style: 'percent' })}</span>
          </div>
        )}
      </div>
      {cancellable && (
        <button type="button" disabled={state.cancelRequested} onClick={onCancel}>
          {message(cancelLabel(state, scanRunning))}
        </button>
      )}
    </section>
  );
}

export function ScheduledScanBanner({ state, onView, onDismiss }) {
  const { message, t } = useTexts();
  const receipt = state.schedule?.lastScan;
  if (!receipt || receipt.id === state.dismissedScheduledScan) return null;
  const summary = t('app.scheduledScanSummary', {
    offers: receipt.offers, checked: receipt.sourcesChecked, total: receipt.sourceCount,
  });
  const next = state.status.search
    ? 'Choose what to download from Scan.'
    : 'A fresh scan is required before downloading; this is the last recorded result.';
  return (
    <section class="scheduled-banner" role="status">
      <div>
        <h2>{message('Scheduled scan completed')}</h2>
        <p>{summary} {message(next)}</p>
      </div>
      <button type="button" onClick={() => onView(receipt.id)}>{message('View Scan')}</button>
      <button type="button" class="icon-button" aria-label={message('Dismiss scheduled scan notice')}
        title={message('Dismiss scheduled scan notice')} onClick={() => onDismiss(receipt.id)}>
        <Icon name="close" />
      </button>
    </section>
  );
}

const COMPANION_STATES = { available: 'Signed installation found', 'not-installed': 'Not installed' };

export function Footer({ companion, onOpenSettings }) {
  const { message } = useTexts();
  return (
    <footer class="main-footer">
      <button type="button" class="footer-companion" onClick={onOpenSettings}>
        <strong>{COMPANION_NAME}</strong>
        <span>{message(COMPANION_STATES[companion?.status] ?? 'Not connected')}</span>
      </button>
      <span class="footer-product">{PRODUCT_NAME} / {PRODUCT_VERSION}</span>
    </footer>
  );
}
