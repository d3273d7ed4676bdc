import { useEffect, useRef, useState } from 'preact/hooks';

import { Icon } from '../../shell/icons.jsx';
import { useTexts } from '../../texts/provider.jsx';
import { NotBuiltNote } from '../NotBuiltNote.jsx';
import { SOURCE_REVIEWS } from '../generated/sources.js';
import { sourceLabel, VENDOR_SOURCES } from '../offers.js';
import { PlanResult } from './PlanPanels.jsx';
import { canSaveReview, hasLicenseText, isSuccessOutcome, offersSave, reviewValid } from './plans.js';
import { useSecondClock } from '../use-clock.js';
import { BackendDetail, BackendFailure } from '../BackendDetail.jsx';

function UpdateEntry({ update }) {
  const { bytes, message, t } = useTexts();
  const details = update.downloadDetails ?? null;
  const fields = [
    ['review.currentVersion', update.currentVersion ?? t('review.notReported')],
    ['review.targetVersion', update.targetVersion ?? t('review.notReportedBySource')],
    ['review.source', message(sourceLabel(update.source))],
    ['review.downloadSize', details?.sizeLabel ?? bytes(update.sizeBytes ?? 0)],
    ...(details ? [['review.release', details.releaseDate], ['review.channel', details.channel]] : []),
  ];
  return (
    <li class="review-update" data-update={update.id}>
      <strong>{update.name}</strong>
      <span class="muted">{update.deviceNames?.length > 0 ? update.deviceNames.join(', ') : t('review.checkedByService')}</span>
      <dl class="device-fields">
        {fields.map(([key, value]) => <div key={key}><dt>{t(key)}</dt><dd>{value}</dd></div>)}
      </dl>
      {hasLicenseText(update) && (
        <details class="review-license">
          <summary>{t('review.licenseFor')} {update.name}</summary>
          <pre class="plan-license">{update.eulaText}</pre>
        </details>
      )}
    </li>
  );
}

// The modal review of one prepared plan. Made anew for each review (its caller keys it by the
// review's identifier), so the licence acceptance always starts unticked. `onSave` is optional:
// without it the review cannot be saved for later. A build that cannot carry the review out says so.
// `failure` is why carrying the review out was refused; the review cannot be confirmed again.
export function ReviewDialog({ review, action, busy, preview, onClose, onConfirm, onSave = null, canExecute = true,
  failure = null }) {
  const { message, t, time } = useTexts();
  const dialog = useRef(null);
  const [accepted, setAccepted] = useState(false);
  const [clock] = useSecondClock(true);

  useEffect(() => {
    const element = dialog.current;
    if (!element.open) element.showModal();
    return () => {
      if (element.open) element.close();
    };
  }, []);

  const install = action === 'install';
  const updates = review.updates ?? [];
  const vendorDownload = !install && updates.length > 0 && updates.every((update) => VENDOR_SOURCES.includes(update.source));
  const licensed = updates.some(hasLicenseText);
  const expired = !(review.expiresAt > clock);
  const warnings = (review.warnings ?? []).map((text) => <li key={text}><BackendDetail text={text} inline class="" /></li>);
  const close = () => {
    if (!busy) onClose();
  };
  const confirmable = canExecute && !busy && !preview && failure === null
    && reviewValid(review, { action, accepted, now: clock });
  return (
    <dialog ref={dialog} class="review-dialog" data-panel="plan" data-action={action} aria-labelledby="review-dialog-title"
      onCancel={(event) => { event.preventDefault(); close(); }}>
      <header class="review-dialog-head">
        <h2 id="review-dialog-title">{t(install ? 'review.titleInstall' : 'review.titleDownload')}</h2>
        <button type="button" class="icon-button review-close" aria-label={t('review.closeLabel')} disabled={busy} onClick={close}>
          <Icon name="close" />
        </button>
      </header>
      <p>{t(install ? 'review.introInstall' : 'review.introDownload')}</p>
      <ul class="review-updates">{updates.map((update) => <UpdateEntry key={update.id} update={update} />)}</ul>
      {install && (
        <>
          <p><strong>{t('review.recovery')}</strong> {message(review.backupPolicy)}</p>
          <p>{t('review.restartMayBeRequired')}</p>
        </>
      )}
      {review.requiresAdmin === true && <p>{t('review.admin')}</p>}
      {vendorDownload ? (
        <>
          <p>{message('This saves a verified file in Downloads. Installation is not available for this package yet.')}</p>
          {warnings.length > 0 && (
            <details class="verification-disclosure">
              <summary>{message('Compatibility and verification details')}</summary>
              <ul class="review-warnings">{warnings}</ul>
            </details>
          )}
        </>
      ) : warnings.length > 0 && <ul class="review-warnings">{warnings}</ul>}
      {updates.some((update) => SOURCE_REVIEWS[update.source]?.batched === true) && (
        <p class="muted">{message('The selected chipset components share one AMD download. The complete bundle is downloaded once; choosing components here does not run or customize its installer.')}</p>
      )}
      {licensed && (
        <label class="check-field">
          <input type="checkbox" class="review-accept" checked={accepted} disabled={busy}
            onChange={(event) => setAccepted(event.currentTarget.checked)} />
          {t('review.accept')}
        </label>
      )}
      <p class={expired ? 'plan-expiry panel-failure' : 'plan-expiry muted'} role={expired ? 'alert' : undefined}>
        {expired ? t('review.expired') : t('review.expires', { time: time(review.expiresAt) })}
      </p>
      {!canExecute && <NotBuiltNote textKey="notBuilt.planExecution" />}
      {failure !== null && <BackendFailure text={failure} class="review-failure panel-failure" />}
      <div class="panel-actions">
        <button type="button" disabled={busy} onClick={close}>{t('review.cancel')}</button>
        {onSave && offersSave(review) && (
          <button type="button" class="review-save" disabled={!canSaveReview(review, { busy, preview, now: clock })} onClick={onSave}>
            {t('review.save')}
          </button>
        )}
        <button type="button" class="primary plan-confirm" disabled={!confirmable} onClick={() => onConfirm(accepted)}>
          {t(install ? 'review.confirmInstall' : 'review.confirmDownload')}
        </button>
      </div>
    </dialog>
  );
}

// The held result of the last execution, on every page until it is dismissed or replaced.
export function OperationResultPanel({ result, devices, onDismiss }) {
  const { t } = useTexts();
  return (
    <section class="panel operation-result" role="status" aria-label={t('review.result')} data-panel="operation-result">
      <header class="review-dialog-head">
        <h2>{t(isSuccessOutcome(result) ? 'review.completed' : 'review.result')}</h2>
        <button type="button" class="icon-button" aria-label={t('review.dismiss')} onClick={onDismiss}><Icon name="close" /></button>
      </header>
      <PlanResult result={result} devices={devices} />
    </section>
  );
}
