import { memo } from 'preact/compat';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { isHost } from '../../host.js';
import { Icon } from '../../shell/icons.jsx';
import { useTexts } from '../../texts/provider.jsx';
import { CoverageList, SourceSummaryText } from '../../shared/CoverageList.jsx';
import { BackendDetail } from '../../shared/BackendDetail.jsx';
import { CompatibilityReviewSlot } from '../../shared/catalog/CompatibilityReviewPanel.jsx';
import { classIcon } from '../../shared/devices.js';
import { NotBuiltNote } from '../../shared/NotBuiltNote.jsx';
import { sourceName, sourceStateKey } from '../../shared/labels.js';
import { isInstallBlocked, isReviewable, isStale, MAX_BATCH } from '../../shared/offers.js';
import { useControllerState } from '../../shell/use-controller.js';
import { SavedJobsPanel } from '../../shared/review/PlanPanels.jsx';
import { createOpener } from '../../shared/review/review-focus.js';
import {
  DISCARD_ALL_DOWNLOADS_COMMAND, DISCARD_DOWNLOAD_COMMAND, groupPending, pendingReading, STAGE_PACK_COMMAND,
} from './pending-downloads.js';
import {
  ALL_CATEGORIES, categoryChoices, describeOffers, filterRows, hiddenSelected, rowSourceLabel, sourceStanding,
  visibleSelection,
} from './updates.js';

const INITIAL_FILTERS = { category: ALL_CATEGORIES, search: '', showExcluded: false };

function Overview({ eligibleCount, mode, actionsDisabled, busy, onDownloadAll, onCustom }) {
  const { message, number, plural } = useTexts();
  return (
    <section class="panel updates-overview" aria-label={message('Driver update selection')}>
      <h2>{plural('updates.available', eligibleCount)}</h2>
      <p>{message('Choose your packages, review the download, then install supported updates separately.')}</p>
      {mode === 'choose' && eligibleCount > 0 && (
        <div class="download-choice">
          <div>
            <strong>{message('How would you like to download?')}</strong>
            <p>{message('Choose all compatible offers or make your own selection. You review every package before it starts.')}</p>
          </div>
          <button type="button" class="primary" disabled={actionsDisabled} onClick={onDownloadAll}>
            {message('Download all (')}{number(eligibleCount)})
          </button>
          <button type="button" disabled={busy} onClick={onCustom}>{message('Custom selection')}</button>
        </div>
      )}
    </section>
  );
}

const OfferRow = memo(({ row, selected, expanded, staged, actionsDisabled, busy, onSelect, onExpand, onReview, onIgnore, onStage }) => {
  const { bytes, message, t } = useTexts();
  const { offer } = row;
  const id = `offer-${offer.id}`;
  return (
    <li class={expanded ? 'offer-row expanded' : 'offer-row'}>
      <div class="offer-main">
        <input type="checkbox" aria-label={t('updates.select', { name: row.name })} checked={selected && row.eligible}
          disabled={actionsDisabled || !row.eligible} onChange={() => onSelect(offer.id)} />
        <span class="class-icon"><Icon name={classIcon(offer.driverClass)} /></span>
        <button type="button" class="offer-toggle" aria-expanded={expanded} aria-controls={id} onClick={() => onExpand(offer.id)}>
          <strong>{row.name}</strong>
          <small>
            {message(row.category)} · {offer.provider}
            {!row.eligible && message(' · Excluded or unavailable')}
          </small>
        </button>
        <span class="offer-versions">
          <small>{message('Installed')}</small>
          <span>{row.installed.version ?? message(row.installed.text)}</span>
          <small>{message('Available')}</small>
          <span>{offer.version || message('Update offered')}</span>
        </span>
        <span class="offer-source">
          <span>{message(rowSourceLabel(offer.source))}</span>
          <small>{staged ? message('Download verified') : bytes(offer.sizeBytes)}</small>
        </span>
      </div>
      {expanded && (
        <div class="offer-details" id={id}>
          <strong>{offer.title}</strong>
          {offer.note && <p>{message(offer.note)}</p>}
          <p>{row.deviceNames.length > 0 ? row.deviceNames.join(', ') : message('Device mapping not confirmed')}</p>
          <p class="muted">
            {message(offer.canInstall
              ? 'Installation available after review. A restart may be required; Windows reports the result after installation.'
              : 'Download only. Installation is unavailable for this source.')}
          </p>
          <div class="row-actions">
            <button type="button" class="primary" disabled={actionsDisabled || !row.eligible} onClick={() => onReview([offer.id])}>
              {message('Review download')}
            </button>
            <button type="button" disabled={busy || !isHost} onClick={() => onIgnore(offer)}>
              {message(offer.ignored ? 'Manage exclusions' : 'Ignore this update version')}
            </button>
            {onStage && offer.source === 'manufacturer-catalog' && (
              <button type="button" disabled={actionsDisabled || !row.eligible} onClick={() => onStage(offer)}>
                {t('plans.stagePackage')}
              </button>
            )}
          </div>
        </div>
      )}
    </li>
  );
});

function SelectVisible({ listed, selection, disabled, onChange }) {
  const { message } = useTexts();
  const box = useRef(null);
  const { checked, indeterminate } = visibleSelection(listed, selection);
  useEffect(() => { box.current.indeterminate = indeterminate; }, [indeterminate]);
  return (
    <label class="select-visible">
      <input ref={box} type="checkbox" checked={checked} disabled={disabled} onChange={() => onChange(!checked)} />
      {message('Select visible')}
    </label>
  );
}

// Right after a scan that found nothing the list says so, and asks for no fresh scan.
function EmptyList({ filters, busy, scanned, sources, onReset, onScan }) {
  const texts = useTexts();
  const { message, number, plural, t } = texts;
  const names = (listed) => listed.map((source) => sourceName(texts, source)).join(', ');
  const searching = filters.search.trim() !== '';
  const filtered = searching || filters.category !== ALL_CATEGORIES || filters.showExcluded;
  if (scanned && !filtered) {
    const standing = sourceStanding(sources);
    return (
      <div class="no-match">
        <strong>{t('updates.noneFound')}</strong>
        <p>{t('updates.noneFoundDetail')}</p>
        {standing.failed > 0 && (
          <>
            <p class="sources-unchecked">{plural('updates.sourcesUnchecked', standing.failed, { total: number(sources.length) })}</p>
            <ul class="sources-unchecked-list">
              {standing.unchecked.map((source) => (
                <li key={source.id} data-source={source.id}>
                  <strong>{sourceName(texts, source)}</strong> · {t(sourceStateKey(source.status))}
                  {source.message && <>{' · '}<BackendDetail text={source.message} inline class="" /></>}
                </li>
              ))}
            </ul>
          </>
        )}
        {standing.notForThisPc.length > 0 && (
          <p class="sources-not-applicable">{t('updates.sourcesNotForThisPc', { names: names(standing.notForThisPc) })}</p>
        )}
        {standing.notInThisBuild.length > 0 && (
          <p class="sources-not-offered">{t('updates.sourcesNotInThisBuild', { names: names(standing.notInThisBuild) })}</p>
        )}
      </div>
    );
  }
  return (
    <div class="no-match">
      <strong>{message(searching ? 'No matching offers' : 'Start with a fresh scan')}</strong>
      <p>
        {message(searching
          ? 'Try another filter. No offered update does not mean every driver is the latest available.'
          : 'Check your devices and connected update sources before choosing a download.')}
      </p>
      {filtered ? (
        <button type="button" onClick={onReset}>{message('Reset filters')}</button>
      ) : (
        <button type="button" class="primary" disabled={busy} onClick={onScan}>
          {message(searching ? 'Check again' : 'Start a new scan')}
        </button>
      )}
    </div>
  );
}

function ReviewQueue({ queue, busy, stale, onReview, onClear }) {
  const { message, number, t } = useTexts();
  const count = queue.reduce((sum, batch) => sum + batch.length, 0);
  const several = queue.length > 1;
  return (
    <section class="panel review-queue" aria-label={message('Download review queue')}>
      <div>
        <strong>{t('updates.queued', { count: number(count) })}</strong>
        <p>{message(several
          ? 'Each source and batch gets a fresh review. Nothing resumes automatically.'
          : 'Check the package details and confirm to start downloading.')}</p>
      </div>
      <button type="button" class="primary" disabled={busy || stale} onClick={onReview}>
        {message(several ? 'Review next batch' : 'Review selection')}
      </button>
      <button type="button" disabled={busy} onClick={onClear}>{message('Clear')}</button>
    </section>
  );
}

function PendingRow({ row, offers, busy, controller }) {
  const { bytes, date, message } = useTexts();
  const reading = pendingReading(row);
  const offer = offers.find((candidate) => candidate.id === row.offerId && candidate.canDownload === true);
  return (
    <li class="pending-row" data-pending={row.broken === true ? 'broken' : (reading.stored ? 'stored' : 'interrupted')}>
      <strong>{row.title}</strong>
      {row.broken !== true && (
        <span>
          {!reading.stored && <>{bytes(row.downloadedBytes)} {message('of')} </>}
          {bytes(row.totalBytes)} {message(reading.progress)} {date(row.updatedAt)}
        </span>
      )}
      {reading.resumable && !offer && <p class="muted">{message('Check the update sources to confirm this package is still available for this PC.')}</p>}
      <div class="row-actions">
        {reading.resumable && (
          <button type="button" disabled={busy || !offer || !controller.hasCommand(STAGE_PACK_COMMAND)}
            onClick={() => controller.runCommand(STAGE_PACK_COMMAND, { id: row.offerId })}>
            {message('Resume download')}
          </button>
        )}
        <button type="button" disabled={busy || !controller.hasCommand(DISCARD_DOWNLOAD_COMMAND)}
          onClick={() => controller.runCommand(DISCARD_DOWNLOAD_COMMAND, { id: row.offerId })}>
          {message(reading.remove)}
        </button>
      </div>
    </li>
  );
}

function PendingDownloads({ state, busy, controller }) {
  const { message } = useTexts();
  const offers = state.status.providerOffers ?? [];
  const { stored, interrupted, broken, foreign, foreignFolder } = groupPending(state.pendingDownloads);
  const rows = (list) => list.map((row) => <PendingRow key={row.offerId} row={row} offers={offers} busy={busy} controller={controller} />);
  return (
    <>
      {state.pendingDownloadsError && (
        <section class="panel issue" aria-label={message('Incomplete download issue')}>
          <h2>{message('Incomplete downloads need attention')}</h2>
          <p>{message(state.pendingDownloadsError)}</p>
          <p>{message('Your device inventory and update search remain available. Remove the incomplete downloads and stored manufacturer packs to clear damaged checkpoints and receipts; your download library is kept.')}</p>
          {controller.hasCommand(DISCARD_ALL_DOWNLOADS_COMMAND) && (
            <button type="button" disabled={busy} onClick={() => controller.runCommand(DISCARD_ALL_DOWNLOADS_COMMAND)}>
              {message('Remove all incomplete downloads and stored packs')}
            </button>
          )}
        </section>
      )}
      {interrupted.length > 0 && (
        <section class="panel" aria-label={message('Incomplete manufacturer downloads')}>
          <h2>{message('Incomplete downloads')}</h2>
          <p class="muted">{message('Only packages with a verified expected hash and a compatible server response can resume. Sources are checked again before continuing; incomplete files cannot be installed.')}</p>
          <ul class="plain-list">{rows(interrupted)}</ul>
        </section>
      )}
      {stored.length > 0 && (
        <section class="panel" aria-label={message('Stored manufacturer packs')}>
          <h2>{message('Stored manufacturer packs')}</h2>
          <p class="muted">{message('These packs passed their size, SHA-256 and publisher checks and are kept for their next download, which checks them again instead of fetching them. Removing one frees its space; nothing installed changes.')}</p>
          <ul class="plain-list">{rows(stored)}</ul>
        </section>
      )}
      {broken.length > 0 && (
        <section class="panel issue" aria-label={message('Damaged download records')}>
          <h2>{message('Damaged download records')}</h2>
          <p class="muted">{message('These records of the manufacturer pack cache cannot be read. Removing one removes that record alone; the file it kept goes with it, and the other downloads and packs stay.')}</p>
          <ul class="plain-list">{rows(broken)}</ul>
        </section>
      )}
      {foreign.length > 0 && (
        <section class="panel issue" aria-label={message('Files this program did not make')}>
          <h2>{message('Files this program did not make')} <span class="count">{foreign.length}</span></h2>
          <p>{message('These files count against the manufacturer pack cache’s limit of 64 files, so they can stop downloads. Delete them from this folder:')}</p>
          <p><code class="pack-cache-folder">{foreignFolder}</code></p>
          <ul class="plain-list foreign-files">{foreign.map((name) => <li key={name}><code>{name}</code></li>)}</ul>
        </section>
      )}
      {offers.length > 0 && (
        <section class="panel">
          <h2>{message('Manufacturer deployment packages')} <span class="count">{offers.length}</span></h2>
          <p class="muted">{message('These packages are listed for your computer model and operating system. A pack revision is not an individual driver version or evidence that your installed drivers are outdated.')}</p>
          {offers.map((offer) => <ProviderOffer key={offer.id} offer={offer} busy={busy} controller={controller} />)}
        </section>
      )}
    </>
  );
}

function ProviderOffer({ offer, busy, controller }) {
  const { bytes, message, t } = useTexts();
  const fields = [
    ['Manufacturer', offer.vendor],
    ['Pack revision', offer.version || t('common.notReported')],
    ['Release date', offer.releaseDate || t('common.notReported')],
    ['Package', `${offer.format} · ${bytes(offer.sizeBytes ?? 0)}`],
    ['Metadata source', offer.metadataUrl],
    ['Package source', offer.packageUrl],
  ];
  return (
    <article class="provider-offer">
      <header>
        <strong>{offer.title}</strong>
        <span class={offer.canDownload ? 'badge tone-accent' : 'badge tone-muted'}>
          {message(offer.canDownload ? 'Pack download available' : 'Metadata only')}
        </span>
      </header>
      {offer.applicability && <p>{message(offer.applicability)}</p>}
      {offer.note && <p class="muted">{message(offer.note)}</p>}
      <dl class="device-fields">
        {fields.map(([label, value]) => <div key={label}><dt>{message(label)}</dt><dd>{value}</dd></div>)}
      </dl>
      <p class="muted">
        {message(offer.canDownload
          ? 'Downloads the complete deployment package for this computer model. No driver is installed; each device still needs a compatibility check before installation.'
          : 'Download and installation remain unavailable until package trust and individual device compatibility are verified.')}
      </p>
      {offer.canDownload && (
        <button type="button" disabled={busy || !controller.hasCommand(STAGE_PACK_COMMAND)} onClick={() => controller.runCommand(STAGE_PACK_COMMAND, { id: offer.id })}>
          {message('Download pack')}
        </button>
      )}
    </article>
  );
}

export function UpdatesScreen({ state, busy, controller, road }) {
  const { message, number, plural, t } = useTexts();
  const planView = useControllerState(road);
  const [filters, setFilters] = useState(INITIAL_FILTERS);
  const [expanded, setExpanded] = useState(null);
  const { status, selection, queue } = state;
  const search = status.search;
  const ignoredDevices = state.settings.ignoredDevices;

  const rows = useMemo(() => describeOffers(search, status.inventory, ignoredDevices), [search, status.inventory, ignoredDevices]);
  const listed = useMemo(() => filterRows(rows, filters), [rows, filters]);
  const categories = useMemo(() => categoryChoices(rows.map((row) => row.offer)), [rows]);
  const eligible = rows.filter((row) => row.eligible);
  const eligibleIds = eligible.map((row) => row.offer.id);
  const stale = isStale(status, state);
  const actionsDisabled = busy || stale || (!isHost && !state.preview);
  const installBlocked = isInstallBlocked(status, state);
  const chosen = eligible.filter((row) => selection.includes(row.offer.id));
  const staged = new Set(status.stagedIds ?? []);
  const hidden = hiddenSelected(rows, listed, selection);

  // A new search or new settings drop the chosen offers that are no longer eligible.
  const eligibleKey = eligibleIds.join('\n');
  useEffect(() => {
    const kept = selection.filter((id) => eligibleIds.includes(id));
    if (kept.length !== selection.length) controller.setSelection(kept);
  }, [eligibleKey]);

  const toggle = (id) => {
    if (actionsDisabled || !eligibleIds.includes(id)) return;
    const next = selection.includes(id) ? selection.filter((chosenId) => chosenId !== id) : [...selection, id];
    controller.setSelection(next, { queue: [], updatesMode: 'custom' });
  };
  const selectVisible = (select) => {
    const ids = listed.filter((row) => row.eligible).map((row) => row.offer.id);
    const next = select ? [...selection, ...ids.filter((id) => !selection.includes(id))] : selection.filter((id) => !ids.includes(id));
    controller.setSelection(next, { queue: [], updatesMode: 'custom' });
  };
  const ignore = (offer) => {
    if (offer.ignored) {
      controller.navigate('settings');
      return;
    }
    controller.setSelection(selection.filter((id) => id !== offer.id), { queue: [] });
    controller.runCommand('ignore_update', { updateId: offer.id });
  };
  const scanAgain = () => controller.startScan();
  const stage = controller.hasCommand('stage_package') ? (offer) => controller.runCommand('stage_package', { id: offer.id }) : null;

  // The review request of this page is taken once: its selection goes to the review road, which
  // opens the review only while this visit of the page lasts.
  const request = state.reviewRequest;
  useEffect(() => {
    if (!request || request.page !== 'updates') return;
    controller.setUpdatesView({ reviewRequest: null });
    if (busy || stale || (request.action === 'install' && installBlocked) || status.inventory == null) return;
    road.prepare(request.ids, request.action, search?.updates ?? [], {
      opener: createOpener(request, controller.getState), devices: status.inventory.devices ?? [],
    });
  }, [request]);
  const selectionIds = chosen.map((row) => row.offer.id);

  return (
    <section class="screen updates-screen" data-screen="updates">
      <CompatibilityReviewSlot state={state} busy={busy} controller={controller} />
      <Overview eligibleCount={eligible.length} mode={state.updatesMode} actionsDisabled={actionsDisabled} busy={busy}
        onDownloadAll={() => controller.reviewAll(eligibleIds)} onCustom={() => controller.setSelection([], { queue: [], updatesMode: 'custom' })} />
      {queue.length > 0 && (
        <ReviewQueue queue={queue} busy={busy} stale={stale} onReview={() => controller.requestReview(queue[0], 'download')}
          onClear={() => controller.setSelection([], { queue: [] })} />
      )}
      {planView.problem && <p class="muted" role="status">{t(planView.problem)}</p>}
      {!road.has('prepare_install') && <NotBuiltNote textKey="notBuilt.plans" />}
      <section class="panel update-list">
        <div class="toolbar">
          <div class="categories" role="group" aria-label={message('Update categories')}>
            {categories.map((category) => (
              <button type="button" key={category} aria-pressed={filters.category === category}
                onClick={() => setFilters({ ...filters, category })}>
                {message(category)}
              </button>
            ))}
          </div>
          <button type="button" disabled={busy} onClick={scanAgain}>{message('Check again')}</button>
        </div>
        <div class="toolbar">
          <label class="search-field">
            <Icon name="search" />
            <input type="search" aria-label={message('Search updates')} placeholder={message('Find a driver or manufacturer')}
              value={filters.search} onInput={(event) => setFilters({ ...filters, search: event.currentTarget.value })} />
          </label>
          <label class="check-field">
            <input type="checkbox" checked={filters.showExcluded}
              onChange={(event) => setFilters({ ...filters, showExcluded: event.currentTarget.checked })} />
            {message('Show excluded')}
          </label>
        </div>
        <div class="toolbar selection-tools">
          <SelectVisible listed={listed} selection={selection} disabled={actionsDisabled} onChange={selectVisible} />
          <button type="button" disabled={actionsDisabled || selectionIds.length === 0}
            onClick={() => controller.setSelection(selection.filter((id) => !eligibleIds.includes(id)), { queue: [] })}>
            {message('Clear selection')}
          </button>
          {hidden > 0 && (
            <span class="hidden-note">
              {plural('updates.hiddenSelected', hidden)}
              <button type="button" onClick={() => setFilters({ ...filters, category: ALL_CATEGORIES, search: '' })}>{message('Clear')}</button>
            </span>
          )}
        </div>
        {stale && <p class="stale-line" role="status">{message('These results need a new check. Refresh before downloading or installing.')}</p>}
        <div class="list-head" aria-hidden="true">
          <span>{message('Device / driver')}</span>
          <span>{message('Installed → offered')}</span>
          <span>{message('Source')}</span>
        </div>
        {listed.length > 0 ? (
          <ul class="offer-rows">
            {listed.map((row) => (
              <OfferRow key={row.offer.id} row={row} selected={selection.includes(row.offer.id)} expanded={expanded === row.offer.id}
                staged={staged.has(row.offer.id)} actionsDisabled={actionsDisabled} busy={busy} onSelect={toggle}
                onExpand={(id) => setExpanded(expanded === id ? null : id)} onReview={(ids) => controller.reviewAll(ids)} onIgnore={ignore}
                onStage={stage} />
            ))}
          </ul>
        ) : (
          <EmptyList filters={filters} busy={busy} scanned={search != null && !stale} sources={search?.sources} onReset={() => setFilters(INITIAL_FILTERS)} onScan={scanAgain} />
        )}
        <footer class="selection-bar">
          <span>{plural('updates.selectedCount', selectionIds.length)}</span>
          <span class="muted"><SourceSummaryText sources={search?.sources} /></span>
          <button type="button" class="primary" disabled={actionsDisabled || selectionIds.length === 0}
            onClick={() => controller.reviewAll(selectionIds)}>
            {message('Review download')}
          </button>
          <button type="button"
            disabled={actionsDisabled || installBlocked || !isReviewable(chosen.map((row) => row.offer), 'install')}
            onClick={() => controller.requestReview(selectionIds, 'install')}>
            {message('Review installation')}
          </button>
          {selectionIds.length > MAX_BATCH && <p class="muted">{t('plans.selectionLimit')}</p>}
          {installBlocked && selectionIds.length > 0 && (
            <p class="muted">{message('Installation needs a confirmed restart status with no pending restart. You can still review downloads.')}</p>
          )}
        </footer>
      </section>
      {isHost && <SavedJobsPanel state={state} road={road} view={planView} busy={busy} controller={controller} />}
      <details class="panel sources-disclosure">
        <summary>{message('Update sources ·')} <SourceSummaryText sources={search?.sources} /></summary>
        <CoverageList sources={search?.sources} />
      </details>
      <PendingDownloads state={state} busy={busy} controller={controller} />
    </section>
  );
}
