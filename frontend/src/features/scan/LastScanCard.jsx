import { useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { invoke } from '../../host.js';
import { Icon } from '../../shell/icons.jsx';
import { useTexts } from '../../texts/provider.jsx';
import { createLastScanCard, LAST_SCAN_READ_INTERVAL_MS } from './last-scan.js';
import { sourceLabel } from '../../shared/offers.js';
import { OperationResultPanel, ReviewDialog } from '../../shared/review/ReviewDialog.jsx';
import { BackendFailure } from '../../shared/BackendDetail.jsx';

const looking = () => document.visibilityState === 'visible' && document.hasFocus();

// The card's reads follow the window: on enabling, on focus and on showing again, and every
// minute while a summary exists and someone can see it.
export function useLastScanCard(enabled) {
  const [cardState, setCardState] = useState(null);
  const card = useMemo(() => createLastScanCard({ invoke, onChange: setCardState }), []);
  useEffect(() => {
    if (!enabled) return undefined;
    card.read();
    const onFocus = () => card.read();
    const onBlur = () => card.suspend();
    const onVisibility = () => (document.visibilityState === 'visible' ? card.read() : card.suspend());
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    document.addEventListener('visibilitychange', onVisibility);
    const timer = setInterval(() => {
      if (card.getState().summary && looking()) card.read();
    }, LAST_SCAN_READ_INTERVAL_MS);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('visibilitychange', onVisibility);
      clearInterval(timer);
    };
  }, [enabled]);
  return { card, view: cardState ?? card.getState() };
}

function OfferRow({ offer, disabled, checking, onCheck }) {
  const { message } = useTexts();
  const detail = [message(sourceLabel(offer.source)), offer.version].filter(Boolean).join(' · ');
  return (
    <li class="last-scan-offer">
      <div>
        <strong>{offer.title}</strong>
        <span class="muted">{detail}</span>
        <span class="muted">{(offer.deviceNames ?? []).join(', ')}</span>
      </div>
      {offer.canReview ? (
        <button type="button" disabled={disabled} onClick={() => onCheck(offer)}>
          {message(checking ? 'Checking compatibility…' : 'Check compatibility')}
        </button>
      ) : (
        <span class="muted">{message('Requires a new scan')}</span>
      )}
    </li>
  );
}

export function LastScanCard({ card, view, busy, canDownload, onStartScan }) {
  const { date, message, number } = useTexts();
  const heading = useRef(null);
  const resume = useRef(null);
  const open = view.offers !== null;
  const working = busy || view.action !== null;
  // The review is a modal dialog; the card waits behind it.
  const disabled = working || view.review !== null;
  const wasOpen = useRef(open);
  useEffect(() => {
    if (open && !wasOpen.current) heading.current?.focus();
    if (!open && wasOpen.current) resume.current?.focus();
    wasOpen.current = open;
  }, [open]);

  if (view.suspended) {
    return <section class="panel last-scan-card" role="status"><p>{message('Opening results…')}</p></section>;
  }
  const { summary } = view;
  return (
    <section class="panel last-scan-card" aria-labelledby="last-scan-heading">
      <header class="last-scan-head">
        {open ? (
          <button type="button" class="back" disabled={disabled} onClick={card.close}>
            <Icon name="back" />{message('Last scan')}
          </button>
        ) : (
          <Icon name="history" />
        )}
        <h1 id="last-scan-heading" tabIndex={-1} ref={heading}>{message(open ? 'Saved results' : 'Last scan')}</h1>
      </header>
      <p class="muted">{message('Completed on this PC')} · {date(summary.scannedAt)}</p>
      <dl class="last-scan-facts">
        <div><dt>{message('Devices checked')}</dt><dd>{number(summary.deviceCount)}</dd></div>
        <div><dt>{message('Saved offers')}</dt><dd>{number(summary.updateCount)}</dd></div>
      </dl>
      {open ? (
        <>
          <p>{message('Before downloading, check that the driver still matches this PC.')}</p>
          {view.offers.length === 0 ? (
            <p class="muted">{message('This scan has no saved offers.')}</p>
          ) : (
            <ul class="last-scan-offers">
              {view.offers.map((offer) => (
                <OfferRow key={offer.key} offer={offer} disabled={disabled} checking={view.action === `check:${offer.key}`}
                  onCheck={card.check} />
              ))}
            </ul>
          )}
        </>
      ) : (
        <button type="button" class="primary" ref={resume} disabled={disabled} onClick={card.open}>
          {message(view.action === 'open' ? 'Opening results…' : 'Resume last scan')}
        </button>
      )}
      <BackendFailure text={view.error} class="last-scan-error" />
      {view.review && (
        <ReviewDialog key={view.review.id} review={view.review} action="download" busy={working} preview={false}
          canExecute={canDownload} failure={view.reviewFailure} onClose={card.closeReview} onConfirm={card.download} />
      )}
      {view.result && <OperationResultPanel result={view.result} onDismiss={card.dismissResult} />}
      <footer>
        <button type="button" disabled={disabled} onClick={onStartScan}>{message('Start a new scan')}</button>
      </footer>
    </section>
  );
}
