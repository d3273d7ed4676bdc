import { useEffect, useRef, useState } from 'preact/hooks';

import { useTexts } from '../texts/provider.jsx';
import {
  CHECK_COMMAND, CHECK_TIMEOUT_MS, INITIAL_CARD, INSTALL_TIMEOUT_MS, cardHeadline, cardLine, cardVisible, failureDetail, nextProgress,
} from './update-card.js';

// The updater as the window offers it: a check answers the offered release ({ rid, version, ... })
// or null; the installation of that release, named by its rid, reports "Started", "Progress" and
// "Finished" as the pushed event "update-download" ({ event, data }). Once the installer has
// started the window ends by itself and the installer reopens the application, so the answer to
// the installation, or to the restart asked after it, may never come.
export const UPDATER_COMMANDS = { check: CHECK_COMMAND, install: 'plugin:updater|download_and_install',
  restart: 'plugin:process|restart' };
export const UPDATE_DOWNLOAD_EVENT = 'update-download';

// The card above the workspace: checks for a signed build of the application and installs it on
// request. It runs only in the desktop window whose build has the updater (updatesConfigured).
export function UpdateCard({ page, busy, invoke, listen, onInstalling }) {
  const { t } = useTexts();
  const [card, setCard] = useState(INITIAL_CARD);
  const guard = useRef(false);
  const mounted = useRef(true);
  const failedCheck = useRef(false);
  const patch = (change) => mounted.current && setCard((current) => ({ ...current, ...change }));

  async function check() {
    if (guard.current) return;
    guard.current = true;
    patch({ update: null, failure: null, detail: '', checking: true });
    try {
      const update = await invoke(UPDATER_COMMANDS.check, { timeout: CHECK_TIMEOUT_MS });
      failedCheck.current = false;
      patch({ update: update ?? null, upToDate: true });
    } catch (failure) {
      failedCheck.current = true;
      patch({ failure: 'check', detail: failureDetail(failure) });
    } finally {
      guard.current = false;
      patch({ checking: false });
    }
  }

  async function install() {
    if (!card.update || busy || guard.current) return;
    guard.current = true;
    patch({ failure: null, detail: '', progress: 0 });
    onInstalling(true);
    let count = { contentLength: 0, downloaded: 0, progress: 0 };
    let stop = null;
    try {
      stop = await listen(UPDATE_DOWNLOAD_EVENT, (event) => {
        count = nextProgress(count, event.detail ?? {});
        patch({ progress: count.progress });
      });
      await invoke(UPDATER_COMMANDS.install, { rid: card.update.rid, timeout: INSTALL_TIMEOUT_MS });
      // The window may already be ending for the installer: a restart that fails then is no failure
      // of the update.
      await invoke(UPDATER_COMMANDS.restart).catch(() => {});
    } catch (failure) {
      patch({ progress: null, failure: 'install', detail: failureDetail(failure) });
    } finally {
      stop?.();
      guard.current = false;
      if (mounted.current) onInstalling(false);
    }
  }

  useEffect(() => {
    check();
    let stopReopened = null;
    listen('app-reopened', () => check()).then((stop) => { stopReopened = stop; }).catch(() => {});
    const online = () => failedCheck.current && check();
    window.addEventListener('online', online);
    return () => {
      mounted.current = false;
      stopReopened?.();
      window.removeEventListener('online', online);
    };
  }, []);

  if (!cardVisible(card, page)) return null;
  const headline = cardHeadline(card);
  const line = cardLine(card, busy);
  const installing = card.progress !== null;
  return (
    <section class="update-card" data-card="update" aria-live="polite">
      <strong>{t(headline.key, headline.values)}</strong>
      {line && !installing && <p>{t(line.key, line.values)}</p>}
      {installing && (
        <label class="update-progress">
          <span>{t(line.key, line.values)}</span>
          <progress max="100" value={card.progress} />
        </label>
      )}
      {card.failure && card.detail && (
        <details><summary>{t('updater.details')}</summary><p class="muted">{card.detail}</p></details>
      )}
      {!installing && (
        <div class="panel-actions">
          {!card.update && (
            <button type="button" disabled={card.checking} onClick={check}>
              {t(card.failure === 'check' ? 'updater.retryCheck' : 'updater.check')}
            </button>
          )}
          {card.update && <button type="button" class="primary" disabled={busy} onClick={install}>{t('updater.updateNow')}</button>}
          {(card.update || card.failure) && !card.checking && (
            <button type="button" onClick={() => patch({ update: null, failure: null, detail: '', upToDate: false })}>
              {t('updater.later')}
            </button>
          )}
        </div>
      )}
    </section>
  );
}
