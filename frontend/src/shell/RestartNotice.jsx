import { useEffect, useRef, useState } from 'preact/hooks';

import { useTexts } from '../texts/provider.jsx';
import { canRestart, notCurrent, postponeKey, restartExpired, restartNotice } from './restart.js';
import { BackendList } from '../shared/BackendDetail.jsx';

const TICK_MS = 1000;
const nowSeconds = () => Date.now() / 1000;

export function RestartNotice({ state, busy, controller }) {
  const { message, t } = useTexts();
  const restart = state.status.restartStatus;
  const key = postponeKey(restart);
  const [postponed, setPostponed] = useState(null);
  const lastCurrent = useRef(null);
  if (restart && !notCurrent(restart)) lastCurrent.current = { checkedAt: restart.checkedAt, state: restart.state };
  const view = restartNotice(restart, {
    busy, requested: state.restartRequested, postponed: postponed === key, lastCurrent: lastCurrent.current,
  });
  if (!view) return null;
  if (view.kind === 'check') {
    return (
      <section class="restart-notice" data-restart="check" role="status">
        <strong>{t('workspace.restart.check')}</strong>
        {view.message && <p>{message(view.message)}</p>}
        <button type="button" disabled={busy} onClick={() => controller.runCommand('get_restart_status')}>
          {t('workspace.restart.checkStatus')}
        </button>
      </section>
    );
  }
  return (
    <section class="restart-notice" data-restart="required" role="status">
      <strong>{t(view.headline)}</strong>
      {view.line && <p>{t(view.line)}</p>}
      <div class="panel-actions">
        <button type="button" class="primary restart-now" disabled={view.restartDisabled} onClick={controller.prepareRestart}>
          {t(state.restartRequested ? 'workspace.restart.requested' : 'workspace.restart.now')}
        </button>
        {view.later && <button type="button" onClick={() => setPostponed(key)}>{t('workspace.restart.later')}</button>}
      </div>
    </section>
  );
}

// The modal review of a prepared restart; it asks for consent and expires with its plan.
export function RestartDialog({ plan, busy, controller }) {
  const { t } = useTexts();
  const dialog = useRef(null);
  const [consent, setConsent] = useState(false);
  const [now, setNow] = useState(nowSeconds);
  const desktop = controller.hasCommand('restart_windows');

  useEffect(() => {
    const element = dialog.current;
    if (!element.open) element.showModal();
    const timer = setInterval(() => setNow(nowSeconds()), TICK_MS);
    return () => {
      clearInterval(timer);
      if (element.open) element.close();
    };
  }, []);

  const expired = restartExpired(plan, now);
  const close = () => !busy && controller.closeRestart();
  const confirm = () => {
    if (canRestart(plan, { desktop, busy, consent, now: nowSeconds() })) controller.confirmRestart();
  };
  return (
    <dialog ref={dialog} class="restart-dialog" aria-labelledby="restart-dialog-title"
      onCancel={(event) => { event.preventDefault(); close(); }}>
      <h2 id="restart-dialog-title">{t('workspace.restart.ready')}</h2>
      <p>{t('workspace.restart.appsClose')}</p>
      {plan.warnings?.length > 0 && (
        <BackendList texts={plan.warnings} />
      )}
      <label class="check-field">
        <input type="checkbox" class="restart-consent" checked={consent} disabled={busy} onChange={(event) => setConsent(event.currentTarget.checked)} />
        {t('workspace.restart.consent')}
      </label>
      {expired && <p class="panel-failure" role="alert">{t('workspace.restart.expired')}</p>}
      {!desktop && <p class="muted">{t('workspace.restart.preview')}</p>}
      <div class="panel-actions">
        <button type="button" disabled={busy} onClick={close}>{t('workspace.restart.later')}</button>
        <button type="button" class="danger restart-confirm" disabled={!canRestart(plan, { desktop, busy, consent, now })} onClick={confirm}>
          {t('workspace.restart.confirm')}
        </button>
      </div>
    </dialog>
  );
}
