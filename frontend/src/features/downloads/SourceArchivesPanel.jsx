import { useEffect, useRef, useState } from 'preact/hooks';

import { invoke } from '../../host.js';
import { useTexts } from '../../texts/provider.jsx';
import {
  canInstallReview, failureShown, INSTALL_RESULT_UNAVAILABLE, INSTALL_REVIEW_FAILED, inWindow, installReviewInTime,
  isLanEntry, resultNeedsVerification,
} from './downloads.js';
import { useSecondClock } from '../../shared/use-clock.js';
import { BackendFailure, BackendList } from '../../shared/BackendDetail.jsx';

const IDLE_INSTALL = Object.freeze({ review: null, accepted: false, working: false, error: null, result: null });

// The installation review of one verified LAN archive, through its source's `lanInstall` commands.
// An answer for an earlier file name is dropped: the sequence number moves on whenever the entry's
// file changes.
function LanInstall({ commands, fileName, desktop, busy, libraryWorking }) {
  const { bytes, message, number } = useTexts();
  const [view, setView] = useState(IDLE_INSTALL);
  const [clock, resetClock] = useSecondClock(view.review !== null);
  const sequence = useRef(0);
  const patch = (change) => setView((current) => ({ ...current, ...change }));
  useEffect(() => {
    sequence.current += 1;
    setView(IDLE_INSTALL);
  }, [fileName]);

  async function reviewInstall() {
    if (!desktop || busy || view.working) return;
    const asked = ++sequence.current;
    setView({ ...IDLE_INSTALL, working: true });
    try {
      const review = await invoke(commands.prepare, { fileName });
      if (asked !== sequence.current) return;
      resetClock();
      patch({ review, working: false });
    } catch (failure) {
      if (asked === sequence.current) patch({ error: failureShown(failure, INSTALL_REVIEW_FAILED), working: false });
    }
  }

  async function install() {
    const { review, accepted } = view;
    if (!desktop || busy || view.working || accepted !== true || !canInstallReview(review, Math.floor(Date.now() / 1000))) return;
    const asked = ++sequence.current;
    setView({ ...IDLE_INSTALL, working: true });
    try {
      const result = await invoke(commands.execute, { planId: review.id, confirmed: true });
      if (asked === sequence.current) patch({ result, working: false });
    } catch (failure) {
      if (asked === sequence.current) patch({ error: failureShown(failure, INSTALL_RESULT_UNAVAILABLE), working: false });
    }
  }

  const { review, result } = view;
  const inTime = review !== null && installReviewInTime(review, clock);
  const installable = review !== null && canInstallReview(review, clock);
  const disabled = !desktop || busy || view.working || libraryWorking;
  return (
    <div class="lan-install" data-lan-install={fileName}>
      <button type="button" disabled={disabled} onClick={reviewInstall}>
        {message(view.working ? 'Processing…' : 'Review installation')}
      </button>
      <BackendFailure text={view.error} />
      {result && (
        <div class="plan-result" role="status" data-status={result.status}>
          <p class="panel-answer">{message(result.message)}</p>
          {result.rebootRequired && <p>{message('Windows requires a restart. Save your work, then choose Restart now or Later in the app.')}</p>}
          {resultNeedsVerification(result) && <p>{message('The outcome needs verification. Review Activity and Recovery before attempting another installation.')}</p>}
        </div>
      )}
      {review && (
        <div class="review lan-review" role="group" aria-label={message('LAN installation review')} data-review="lan-install">
          <h4>{message('LAN installation review')}</h4>
          <p><strong>{review.title}</strong></p>
          <dl class="device-fields">
            <dt>{message('Installed → offered version')}</dt>
            <dd>{review.device?.version ?? '—'} → {review.version}</dd>
            <dt>{message('Exact device instance')}</dt>
            <dd><code>{review.device?.deviceId}</code></dd>
            <dt>{message('Reviewed files · complete archive')}</dt>
            <dd>{number(review.files?.length ?? 0)} · {bytes(review.archiveBytes)}</dd>
          </dl>
          {!inTime && <p class="panel-failure">{message('This review has expired or its timing is invalid. Request a new review.')}</p>}
          {!installable && (
            <div class="lan-blockers">
              <p><strong>{message('Installation is unavailable')}</strong></p>
              <BackendList texts={review.blockers ?? []} />
            </div>
          )}
          <p class="muted">{message('The current OEM driver must be exported and a new restore point verified before changes. A saved snapshot does not prove that recovery will succeed.')}</p>
          {review.warnings?.length > 0 && <BackendList texts={review.warnings} />}
          <details class="verification-disclosure">
            <summary>{message('Package and dependency details')}</summary>
            <div class="verification-disclosure-body">
              <div><span class="muted">{message('SHA-256')}</span> <code>{review.archiveSha256}</code></div>
              <div><span class="muted">{message('Selected INF section')}</span> {review.dependencyGraph?.selectedSection}</div>
              <div><span class="muted">{message('Dependency sections reviewed')}</span> {number(review.dependencyGraph?.dependencies?.length ?? 0)}</div>
              <ul class="plain-list">
                {(review.files ?? []).map((file) => (
                  <li key={file.name}>{file.name} · {bytes(file.bytes)} <code>{file.sha256}</code></li>
                ))}
              </ul>
              <p class="muted">{message('These files belong to the reviewed installation profile. Download verification alone does not authorize installation; current Windows trust checks run again before changes.')}</p>
            </div>
          </details>
          {installable && (
            <>
              <label class="check-field">
                <input type="checkbox" checked={view.accepted} disabled={view.working}
                  onChange={(event) => patch({ accepted: event.currentTarget.checked })} />
                {message('I accept this installation review and the possible interruption of Ethernet connectivity.')}
              </label>
              <div class="panel-actions">
                <button type="button" onClick={() => patch({ review: null, accepted: false })}>{message('Close review')}</button>
                <button type="button" class="primary" disabled={disabled || !view.accepted} onClick={install}>
                  {message('Install reviewed driver')}
                </button>
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );
}

function ArchiveEntry({ archives, check, desktop, installs, busy, working, onRemove }) {
  const { bytes, date, message } = useTexts();
  const { receipt } = check;
  return (
    <li class="library-entry" data-archive-entry={receipt.fileName}>
      <div class="library-entry-head">
        <h3>{receipt.title}</h3>
        <span class={`badge ${check.integrityVerified ? 'tone-accent' : 'tone-warning'}`}>
          {message(check.integrityVerified ? 'Archive checksum verified' : 'Archive verification needs attention')}
        </span>
      </div>
      <p class="muted">{receipt.version} · {bytes(receipt.sizeBytes)} · {date(receipt.verifiedAt)}</p>
      <details class="verification-disclosure">
        <summary>{receipt.fileName}</summary>
        <div class="verification-disclosure-body">
          <div><span class="muted">SHA-256</span> <code>{receipt.sha256}</code></div>
          <div>{receipt.catalogSigner}</div>
          <p>{message(check.message)}</p>
        </div>
      </details>
      <div class="panel-actions">
        <button type="button" disabled={!desktop || busy || working || !check.integrityVerified} onClick={onRemove}>
          {message('Remove archive')}
        </button>
      </div>
      {isLanEntry(check, archives) && (
        <LanInstall commands={archives.lanInstall} fileName={receipt.fileName} desktop={desktop && installs} busy={busy}
          libraryWorking={working} />
      )}
    </li>
  );
}

function ArchiveRemovalReview({ review, confirmed, clock, enabled, onConfirm, onCancel, onRemove }) {
  const { bytes, message } = useTexts();
  return (
    <div class="review removal-review" role="group" aria-label={message('Remove archive')} data-review="archive-removal">
      <p>{message('Remove this downloaded archive and its receipt? Installed drivers and recovery backups are not changed.')}</p>
      <p class="muted"><code>{review.fileName}</code> · {review.version} · {bytes(review.sizeBytes)}</p>
      <label class="check-field">
        <input type="checkbox" checked={confirmed} onChange={(event) => onConfirm(event.currentTarget.checked)} />
        {message('I confirm removal of this downloaded archive.')}
      </label>
      <div class="panel-actions">
        <button type="button" onClick={onCancel}>{message('Cancel')}</button>
        <button type="button" class="danger" disabled={!enabled || !confirmed || !inWindow(review, clock)} onClick={onRemove}>
          {message('Remove archive')}
        </button>
      </div>
    </div>
  );
}

// One source's own archive library (`archives`, from ARCHIVE_LIBRARIES) below the vendor library,
// where that source applies to this PC (`applies`) or holds something. Its commands are called
// directly and every failure stays in this panel; one library operation runs at a time.
export function SourceArchivesPanel({ archives, controller, busy, listed, sample, applies }) {
  const { message } = useTexts();
  const { library } = archives;
  const desktop = archives.libraryCommands.every((command) => controller.hasCommand(command));
  const installs = archives.installCommands.length > 0 &&
    archives.installCommands.every((command) => controller.hasCommand(command));
  const [view, setView] = useState({ entries: sample ?? [], working: false, message: null, review: null, confirmed: false });
  const [clock, resetClock] = useSecondClock(view.review !== null);
  const loaded = useRef(false);
  const working = useRef(false);
  const patch = (change) => setView((current) => ({ ...current, ...change }));

  async function operate(body) {
    if (!desktop || busy || working.current) return;
    working.current = true;
    patch({ working: true, message: null });
    try {
      await body();
    } finally {
      working.current = false;
      patch({ working: false });
    }
  }

  async function readList() {
    const answer = await invoke(library.list, {});
    const entries = Array.isArray(answer) ? answer : [];
    patch({ entries, message: entries.length === 0 && applies ? archives.empty : null });
  }

  const refresh = () => operate(async () => {
    try {
      await readList();
    } catch (failure) {
      patch({ message: failureShown(failure, archives.refreshFailed) });
    }
  });

  useEffect(() => {
    if (desktop && listed && !busy && !loaded.current) {
      loaded.current = true;
      refresh();
    }
  }, [desktop, listed, busy]);

  const prepareRemoval = (fileName) => operate(async () => {
    patch({ review: null, confirmed: false });
    try {
      const review = await invoke(library.prepareRemoval, { fileName });
      resetClock();
      patch({ review });
    } catch (failure) {
      patch({ message: failureShown(failure, archives.refreshFailed) });
    }
  });

  const remove = () => {
    const { review, confirmed } = view;
    if (!review || !confirmed || !inWindow(review, clock)) return undefined;
    return operate(async () => {
      patch({ review: null, confirmed: false });
      let answer;
      try {
        answer = await invoke(library.remove, { planId: review.id, confirmed: true });
      } catch (failure) {
        await readList().catch(() => {});
        patch({ message: failureShown(failure, archives.refreshFailed) });
        return;
      }
      setView((current) => ({ ...current, entries: current.entries.filter((check) => check.receipt.fileName !== review.fileName) }));
      try {
        await readList();
        patch({ message: answer?.message ?? null });
      } catch {
        patch({ message: [answer?.message, archives.refreshFailed].filter(Boolean) });
      }
    });
  };

  const texts = view.message === null ? [] : [view.message].flat();
  const titleId = `source-archives-title-${archives.source}`;
  if (view.entries.length === 0 && (!view.working || !applies) && texts.length === 0 && view.review === null) return null;
  return (
    <section class="panel source-archives" data-panel="source-archives" data-source={archives.source}
      aria-labelledby={titleId}>
      <div class="panel-head">
        <h2 id={titleId}>{message(archives.title)}</h2>
        <button type="button" disabled={!desktop || busy || view.working} onClick={refresh}>{message('Refresh downloads')}</button>
      </div>
      {view.entries.some((check) => check.integrityVerified) && (
        <p class="muted">{message('The selected base INF was authenticated. This does not authenticate every archive payload or authorize installation.')}</p>
      )}
      {texts.length > 0 && <p class="panel-answer" role="status">{texts.map((text) => message(text)).join(' ')}</p>}
      {view.review && (
        <ArchiveRemovalReview review={view.review} confirmed={view.confirmed} clock={clock} enabled={desktop && !busy && !view.working}
          onConfirm={(confirmed) => patch({ confirmed })} onCancel={() => patch({ review: null, confirmed: false })} onRemove={remove} />
      )}
      <ul class="library-entries">
        {view.entries.map((check) => (
          <ArchiveEntry key={check.receipt.fileName} archives={archives} check={check} desktop={desktop} installs={installs} busy={busy} working={view.working}
            onRemove={() => prepareRemoval(check.receipt.fileName)} />
        ))}
      </ul>
    </section>
  );
}
