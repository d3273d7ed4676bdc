import { useEffect, useRef, useState } from 'preact/hooks';

import { failureText } from '../../app/busy-retry.js';
import { isHost } from '../../host.js';
import { useTexts } from '../../texts/provider.jsx';
import { CatalogPackageReview } from '../../shared/catalog/CatalogPackageReview.jsx';
import {
  ARCHIVE_LIBRARIES, archivesApply, canRemovePackage, DRIVER_FILES_COMMAND, inWindow, LIBRARY_COMMANDS, offersDriverFiles,
  vendorWord,
} from './downloads.js';
import { SourceArchivesPanel } from './SourceArchivesPanel.jsx';
import { useSecondClock } from '../../shared/use-clock.js';
import { VerificationDetails } from './VerificationDetails.jsx';
import { BackendFailure, BackendList } from '../../shared/BackendDetail.jsx';

const EMPTY = Object.freeze({
  listing: null, verifications: {}, review: null, confirmed: false, success: null, error: null, working: false,
});

// The vendor package library: one local operation at a time, each through the shared command
// call that shows its failure here rather than in the page's error box.
function useLibrary({ controller, desktop, busy, sample }) {
  const [view, setView] = useState(() => (sample ? { ...EMPTY, listing: sample } : EMPTY));
  const [listed, setListed] = useState(false);
  const working = useRef(false);
  const patch = (change) => setView((current) => ({ ...current, ...change }));

  async function operate(start, command, args, done, failed) {
    if (!desktop || busy || working.current) return;
    working.current = true;
    patch({ ...start, working: true });
    try {
      done(await controller.runConfirmed(command, args));
    } catch (failure) {
      failed(failureText(failure));
    } finally {
      working.current = false;
      patch({ working: false });
    }
  }

  function list() {
    setListed(false);
    return operate({ error: null, review: null, confirmed: false, verifications: {} }, 'download_library', {},
      (listing) => { patch({ listing }); setListed(true); },
      (error) => { patch({ listing: null, error }); setListed(true); });
  }

  const verify = (entry, command) => operate(
    { error: null, success: null, review: null, confirmed: false },
    command, { id: entry.id },
    (verification) => setView((current) => ({ ...current, verifications: { ...current.verifications, [entry.id]: verification } })),
    (error) => setView((current) => {
      const { [entry.id]: _dropped, ...others } = current.verifications;
      return { ...current, verifications: others, error };
    }));

  const review = (entry, reset) => operate(
    { error: null, success: null, review: null, confirmed: false },
    'prepare_package_removal', { id: entry.id },
    (plan) => { reset(); patch({ review: plan }); },
    (error) => patch({ error }));

  async function remove(clock) {
    if (!canRemovePackage(view.review, { clock, confirmed: view.confirmed, working: busy || working.current })) return;
    const planId = view.review.id;
    patch({ review: null, confirmed: false });
    let removed = false;
    await operate({ error: null }, 'remove_downloaded_package', { planId, confirmed: true },
      (answer) => { patch({ success: answer?.message ?? null, listing: null, verifications: {} }); removed = true; },
      (error) => patch({ listing: null, error }));
    if (removed) await list();
  }

  return {
    view, listed, list, verify, review, remove,
    confirm: (confirmed) => patch({ confirmed }),
    keep: () => patch({ review: null, confirmed: false }),
  };
}

function RemovalReview({ review, entry, confirmed, clock, enabled, onConfirm, onKeep, onRemove }) {
  const { bytes, date, message, t } = useTexts();
  const open = inWindow(review, clock);
  const recordOnly = review.recordOnly === true;
  return (
    <div class="review removal-review" role="group" aria-label={message('Review download removal')} data-review="package-removal">
      <h3>{message(recordOnly ? 'Remove this download record?' : 'Remove this downloaded package?')}</h3>
      <p>
        {entry ? `${vendorWord(entry)} ` : ''}{review.version} · {recordOnly ? message('The package file is missing') : bytes(review.sizeBytes)}
      </p>
      <p class="muted"><code>{review.fileName}</code></p>
      <p>
        {message(recordOnly ? 'Only this local record will be removed.'
          : 'The downloaded file and its local receipt will be removed. You would need to download the package again to keep a copy.')}
        {' '}{message('Installed drivers are unchanged.')}
      </p>
      {review.warnings?.length > 0 && <BackendList texts={review.warnings} />}
      <label class="check-field">
        <input type="checkbox" checked={confirmed} onChange={(event) => onConfirm(event.currentTarget.checked)} />
        {message(recordOnly ? 'Remove this local record.' : 'Remove this file from the download library.')}
      </label>
      <p class={open ? 'muted' : 'panel-failure'}>
        {open ? t('workspace.reviewValidUntil', { date: date(review.expiresAt) })
          : message('This review expired. Close it and review the file again.')}
      </p>
      <div class="panel-actions">
        <button type="button" onClick={onKeep}>{message('Keep it')}</button>
        <button type="button" class="danger" disabled={!enabled} onClick={onRemove}>
          {message(recordOnly ? 'Remove record' : 'Remove download')}
        </button>
      </div>
    </div>
  );
}

function LibraryEntry({ entry, verification, disabled, deeper, onVerify, onVerifyFiles, onReview }) {
  const { bytes, date, message } = useTexts();
  return (
    <li class="library-entry" data-entry={entry.id}>
      <div class="library-entry-head">
        <h3>{vendorWord(entry)} {entry.version}</h3>
        <span class="badge tone-neutral">{message(entry.state)}</span>
      </div>
      <p class="muted">{bytes(entry.sizeBytes)}{message(' · Download only')}</p>
      <p>{message(entry.message)}</p>
      <p class="muted">{message('Download receipt: ')}{date(entry.verifiedAt)}{message('. Stored details do not verify the file today.')}</p>
      {verification && <VerificationDetails verification={verification} />}
      <details class="verification-disclosure">
        <summary>{message('File and receipt details')}</summary>
        <div class="verification-disclosure-body">
          <div><span class="muted">{message('File')}</span> <code>{entry.fileName}</code></div>
          <div><span class="muted">{message('Recorded SHA-256')}</span> <code>{entry.sha256}</code></div>
          <div><span class="muted">{message('Recorded publisher')}</span> {entry.publisher?.name ?? message('Not reported')}</div>
        </div>
      </details>
      <div class="panel-actions">
        <button type="button" disabled={disabled || entry.canVerify !== true} onClick={onVerify}>{message('Verify file')}</button>
        {deeper && <button type="button" disabled={disabled} onClick={onVerifyFiles}>{message('Verify driver files')}</button>}
        <button type="button" disabled={disabled || entry.canRemove !== true} onClick={onReview}>{message('Review removal')}</button>
      </div>
      {deeper && <p class="muted">{message('This deeper check may take several minutes and temporarily needs up to 3.5 GiB of free space. It extracts and verifies files without running them.')}</p>}
    </li>
  );
}

function Capacity({ listing }) {
  const { bytes, date, message, number } = useTexts();
  const count = listing.entries.length;
  return (
    <>
      <p class="library-capacity muted">
        {number(count)} {message(count === 1 ? 'recorded package' : 'recorded packages')} ·{' '}
        {listing.truncated && message('At least ')}{bytes(listing.totalBytes)}{message(' of ')}{bytes(listing.maxBytes)}
        {message(' cache capacity')} · {message('Read ')}{date(listing.checkedAt)}
      </p>
      {listing.truncated && <p class="muted">{message('Some entries could not be read or the inventory limit was reached. The list and byte count may be incomplete; no files have been removed.')}</p>}
    </>
  );
}

function Issues({ issues }) {
  const { message } = useTexts();
  if (!issues?.length) return null;
  return (
    <div class="library-issues">
      <h3>{message('Files needing attention')}</h3>
      <p class="muted">{message('These files have no usable download record or need further inspection. They have been preserved.')}</p>
      <ul class="plain-list">
        {issues.map((issue) => <li key={issue.fileName}><code>{issue.fileName}</code> {message(issue.message)}</li>)}
      </ul>
    </div>
  );
}

function PackageLibrary({ library, desktop, busy }) {
  const { message } = useTexts();
  const { view } = library;
  const [clock, resetClock] = useSecondClock(view.review !== null);
  const disabled = !desktop || busy || view.working;
  const removable = desktop && canRemovePackage(view.review, { clock, confirmed: view.confirmed, working: busy || view.working });
  return (
    <section class="panel package-library" data-panel="package-library" aria-label={message('Downloaded packages')}>
      <div class="panel-head">
        <h2>{message('Your package library')}</h2>
        <button type="button" disabled={disabled} onClick={library.list}>{message('Refresh library')}</button>
      </div>
      <p class="muted">{message('Driver packages downloaded by this app, with their verification state. Verifying and removing a file are separate choices.')}</p>
      {!desktop && <p class="preview-note">{message('Interface preview. Reading, verifying and removing files require the Windows app.')}</p>}
      <BackendFailure text={view.error} />
      {view.success && <p class="panel-answer" role="status">{message(view.success)}</p>}
      {view.review && (
        <RemovalReview review={view.review} entry={view.listing?.entries.find((each) => each.id === view.review.packageId)}
          confirmed={view.confirmed} clock={clock} enabled={removable}
          onConfirm={library.confirm} onKeep={library.keep} onRemove={() => library.remove(clock)} />
      )}
      {view.listing === null && view.error === null && (
        <p class="muted" role="status">{message(desktop ? 'Reading the local download records…' : 'Completed native downloads will appear here.')}</p>
      )}
      {view.listing && (
        <>
          <Capacity listing={view.listing} />
          {view.listing.entries.length === 0 && <p class="empty-line">{message('Completed downloads appear here after their receipt is saved. Scanning alone does not create a package.')}</p>}
          <ul class="library-entries">
            {view.listing.entries.map((entry) => (
              <LibraryEntry key={entry.id} entry={entry} verification={view.verifications[entry.id]} disabled={disabled}
                deeper={offersDriverFiles(entry, view.verifications[entry.id])}
                onVerify={() => library.verify(entry, 'verify_downloaded_package')}
                onVerifyFiles={() => library.verify(entry, DRIVER_FILES_COMMAND)}
                onReview={() => library.review(entry, resetClock)} />
            ))}
          </ul>
          <Issues issues={view.listing.issues} />
        </>
      )}
    </section>
  );
}

function DownloadsBody({ busy, controller, sample, savedResults, inventory }) {
  const { message } = useTexts();
  const desktop = LIBRARY_COMMANDS.every((command) => controller.hasCommand(command));
  const library = useLibrary({ controller, desktop, busy, sample: sample?.library });
  const first = useRef(false);
  useEffect(() => {
    if (desktop && !busy && !first.current) {
      first.current = true;
      library.list();
    }
  }, [desktop, busy]);
  return (
    <section class="screen downloads-screen" data-screen="downloads">
      {savedResults}
      <PackageLibrary library={library} desktop={desktop} busy={busy} />
      {ARCHIVE_LIBRARIES.map((archives) => (
        <SourceArchivesPanel key={archives.source} archives={archives} controller={controller} busy={busy}
          listed={library.listed || sample !== null} sample={sample?.archives?.[archives.source] ?? null}
          applies={archivesApply(archives, inventory)} />
      ))}
      <p class="muted footnote">{message('Windows Update manages its own download cache. Manufacturer deployment packs and offline kits use separate storage. Removing a library file does not uninstall a driver.')}</p>
    </section>
  );
}

// The Downloads page: the vendor package library and, once it has listed, the archive library of
// each source that keeps its own. Nothing here installs a driver except an archive library's own
// LAN installation review. The web preview shows its sample libraries, read-only, from the
// separately loaded sample module.
export function DownloadsScreen({ state, busy, controller }) {
  const [sample, setSample] = useState(null);
  useEffect(() => {
    if (!state.preview) return undefined;
    let current = true;
    import('../../preview.js').then(({ sampleDownloads }) => current && setSample(sampleDownloads(state.clock)));
    return () => { current = false; };
  }, [state.preview]);
  if (state.preview && sample === null) return <section class="screen downloads-screen" data-screen="downloads" />;
  // Leaving the preview leaves its samples behind.
  const shown = state.preview ? sample : null;
  const inventory = state.status.inventory;
  return (
    <DownloadsBody key={shown ? 'sample' : 'live'} busy={busy} controller={controller} sample={shown} inventory={inventory}
      savedResults={isHost && !state.preview && inventory != null && controller.hasCommand('catalog_package_results') && (
        <CatalogPackageReview key={inventory.scannedAt} catalogState={null} inventory={inventory} desktop disabled={busy}
          run={controller.runCatalogPackages} />
      )} />
  );
}
