import { useRef, useState } from 'preact/hooks';

import { failureText } from '../../app/busy-retry.js';
import { isBusy } from '../../app/controller.js';
import { Icon } from '../../shell/icons.jsx';
import { BackendDetail } from '../../shared/BackendDetail.jsx';
import { activityKindKey } from '../../shared/labels.js';
import { useTexts } from '../../texts/provider.jsx';
import { ERROR_KEYS, INVALID_EXPORT, entryIcon, isValidExport, outcomeKey } from './activity.js';

const IDLE = { refreshing: false, changing: false, exporting: false };

function ExportResult({ result }) {
  const { bytes, date, plural, t } = useTexts();
  if (!isValidExport(result)) return null;
  if (result.status === 'cancelled') return <p class="panel-answer">{t('workspace.activity.exportCancelled')}</p>;
  return (
    <div class="panel-answer activity-export">
      <strong>{plural('workspace.activity.saved', result.entryCount, { size: bytes(result.bytes) })}</strong>
      <p>{t('workspace.activity.snapshot', { date: date(result.exportedAt) })}</p>
      <p class="muted activity-path">{result.path}</p>
      <p>{plural('workspace.activity.redacted', result.redactedFieldCount)}</p>
    </div>
  );
}

function EntryRow({ entry }) {
  const { date, message, t } = useTexts();
  const valid = Number.isFinite(entry.time);
  const kindKey = activityKindKey(entry.kind);
  return (
    <li class="activity-entry" data-outcome={entry.outcome}>
      <Icon name={entryIcon(entry)} />
      <div>
        <strong>{kindKey ? t(kindKey) : message(entry.title)}</strong>{' '}
        <span class="badge tone-neutral">{t(outcomeKey(entry))}</span>
        <BackendDetail text={entry.detail} />
      </div>
      <time class="activity-time" dateTime={valid ? new Date(entry.time * 1000).toISOString() : undefined}>
        <span>{date(entry.time, { month: 'short', day: 'numeric' })}</span>
        <span>{date(entry.time, { timeStyle: 'short' })}</span>
      </time>
    </li>
  );
}

// The activity feed with its own refresh, export, clear and undo; one of them at a time.
export function ActivityScreen({ state, controller }) {
  const { locale, message, plural, t, time } = useTexts();
  const guard = useRef(false);
  const [flags, setFlags] = useState(IDLE);
  const [refreshedAt, setRefreshedAt] = useState(null);
  const [pendingClear, setPendingClear] = useState(null);
  const [lastExport, setLastExport] = useState(null);
  const [restored, setRestored] = useState(null);
  const [error, setError] = useState(null);

  const busy = isBusy(state);
  const desktop = controller.hasCommand('get_history') && !state.preview;
  const working = flags.refreshing || flags.changing || flags.exporting;
  const history = state.history;
  const undoOffer = state.undoOffer;

  async function act(kind, flag, body) {
    if (!desktop || guard.current) return;
    guard.current = true;
    setFlags({ ...IDLE, [flag]: true });
    setError(null);
    try {
      await body();
    } catch (failure) {
      setError({ kind, text: failureText(failure) });
    } finally {
      guard.current = false;
      setFlags(IDLE);
    }
  }

  const refresh = () => act('refresh', 'refreshing', async () => {
    setPendingClear(null);
    await controller.refreshHistory();
    setRefreshedAt(new Date());
  });

  const exportFeed = () => {
    if (busy || history.length === 0) return;
    act('export', 'exporting', async () => {
      setLastExport(null);
      setPendingClear(null);
      const result = await controller.runConfirmed('export_activity_report', { language: locale });
      if (!isValidExport(result)) throw new Error(INVALID_EXPORT);
      setLastExport(result);
    });
  };

  const confirmClear = () => {
    if (busy || !pendingClear) return;
    act('clear', 'changing', async () => {
      await controller.clearHistory(pendingClear);
      setPendingClear(null);
      setRestored(null);
    });
  };

  const undo = () => {
    if (busy || !undoOffer) return;
    act('undo', 'changing', async () => {
      const answer = await controller.undoClearHistory(undoOffer.token);
      setRestored(answer.restoredCount);
      setPendingClear(null);
    });
  };

  const exportDisabled = !desktop || working || busy || history.length === 0 || !controller.hasCommand('export_activity_report');
  const clearDisabled = !desktop || working || busy || history.length === 0 || !controller.hasCommand('clear_history');

  return (
    <section class="screen activity-screen" data-screen="activity">
      <div class="panel activity-toolbar">
        <p class="muted" role="status">
          {refreshedAt ? t('workspace.activity.refreshedAt', { time: time(refreshedAt) }) : t('workspace.activity.savedLocally')}
        </p>
        <div class="panel-actions">
          <button type="button" disabled={!desktop || working} onClick={refresh}>
            {flags.refreshing ? t('workspace.activity.working') : t('workspace.activity.refresh')}
          </button>
          <button type="button" disabled={exportDisabled} onClick={exportFeed}>
            {flags.exporting ? t('workspace.activity.exporting') : t('workspace.activity.export')}
          </button>
          <button type="button" disabled={clearDisabled} onClick={() => {
            setPendingClear(history.map((entry) => entry.id));
            setError(null);
          }}>
            {t('workspace.activity.clear')}
          </button>
        </div>
      </div>
      <p class="muted">{t('workspace.activity.exportNote')}</p>
      <ExportResult result={lastExport} />
      {pendingClear && (
        <div class="panel review activity-clear" data-panel="clear-activity">
          <strong>{plural('workspace.activity.clearQuestion', pendingClear.length)}</strong>
          <p>{t('workspace.activity.clearKeeps')}</p>
          <p class="muted">{t('workspace.activity.undoLasts')}</p>
          <div class="panel-actions">
            <button type="button" onClick={() => setPendingClear(null)}>{t('workspace.activity.keep')}</button>
            <button type="button" class="danger" disabled={busy || working || pendingClear.length === 0}
              onClick={confirmClear}>
              {t('workspace.activity.clearEntries')}
            </button>
          </div>
        </div>
      )}
      {undoOffer && (
        <div class="panel activity-undo" data-panel="undo-activity">
          <strong>{plural('workspace.activity.cleared', undoOffer.count)}</strong>
          <p class="muted">{t('workspace.activity.undoLasts')}</p>
          <button type="button" disabled={busy || working} onClick={undo}>{t('workspace.activity.undo')}</button>
        </div>
      )}
      {!undoOffer && restored !== null && (
        <p class="panel-answer">{plural('workspace.activity.restored', restored)}</p>
      )}
      {error && <p class="panel-failure" role="alert">{t(ERROR_KEYS[error.kind], { detail: message(error.text) })}</p>}
      {history.length === 0 ? (
        <p class="empty-state">{t('workspace.activity.empty')}</p>
      ) : (
        <ul class="activity-list" aria-busy={working ? 'true' : 'false'}>
          {history.map((entry) => <EntryRow key={entry.id} entry={entry} />)}
        </ul>
      )}
    </section>
  );
}
