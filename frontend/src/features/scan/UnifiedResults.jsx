import { memo } from 'preact/compat';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { isHost } from '../../host.js';
import { Icon } from '../../shell/icons.jsx';
import { readStored } from '../../storage.js';
import { useTexts } from '../../texts/provider.jsx';
import { classIcon, presentDevices } from '../../shared/devices.js';
import { isStale, sourceLabel } from '../../shared/offers.js';
import { DURATION_KEY, durationWords, readDurationRecord } from './scan-progress.js';
import {
  actionReasons, buildRows, buildSelection, filterRows, INITIAL_VIEW, isEmptySelection, isRepairable, needsAttention, problemWord,
  resetView, resultsSignature, rowHeight, shownDeviceName, statusText, summarize,
} from './unified-results.js';
import { useWindowedHeights } from '../../shared/windowing.js';

// The rows of the inputs in this state. The last rows are kept while their inputs stay the same,
// so that coming back to the Scan page does not build a long list again.
let lastRows = { inputs: [], rows: null };

export function rowsFor(state) {
  const inputs = [state.status.inventory, state.status.search, state.catalogReport, state.resolution,
    state.settings.ignoredDevices, isStale(state.status, state)];
  if (lastRows.rows !== null && inputs.every((input, index) => input === lastRows.inputs[index])) return lastRows.rows;
  const rows = buildRows({
    inventory: state.status.inventory,
    offers: state.status.search?.updates ?? [],
    catalogState: state.catalogReport,
    resolution: state.resolution,
    ignoredDevices: state.settings.ignoredDevices,
    stale: inputs[5],
  });
  lastRows = { inputs, rows };
  return rows;
}

const MILLISECONDS = 1_000;

// The Selected filter lasts only while there is a selection to show; emptied, the list shows the
// available packages, as it does after the results change.
const withSelection = (view, selected) =>
  ({ ...view, selected, filter: view.filter === 'selected' && selected.size === 0 ? 'available' : view.filter });
const FILTERS = ['all', 'available', 'attention', 'selected'];

function ScanDuration({ scannedAt }) {
  const { number, t } = useTexts();
  const record = readDurationRecord(readStored(DURATION_KEY), Date.now(), scannedAt);
  if (!record) return null;
  const words = durationWords(Math.round(record.duration / MILLISECONDS));
  return <> · {t('unified.scanTook', { time: t(words.key, { count: number(words.count) }) })}</>;
}

function Versions({ row, device }) {
  const { message, t } = useTexts();
  const code = device.problemCode ?? 0;
  const installed = code === 28 ? message('Driver missing') : device.driverVersion || t('common.notReported');
  if (row.requiresCustomSelection) {
    return <span>{t('catalogPackage.versions', { installed, candidate: row.version || t('common.notReported') })}</span>;
  }
  return <span>{installed}{row.eligible ? <> → {row.version || message('Update offered')}</> : null}</span>;
}

const ResultRow = memo(({ row, height, custom, checked, position, total, language, onToggle }) => {
  const { message, t } = useTexts();
  const first = row.devices[0];
  const title = row.kind === 'device' ? shownDeviceName(first, language) : row.title;
  const choice = row.requiresCustomSelection
    ? message(row.nativeReviewRequired ? 'Windows compatibility check required' : 'Manufacturer driver alternative — compatibility review required')
    : null;
  return (
    <li class={`unified-row kind-${row.kind}`} style={{ height: `${height}px` }} aria-posinset={position} aria-setsize={total}
      data-key={row.key}>
      <div class="unified-line unified-title">
        {custom && row.eligible && (
          <input type="checkbox" checked={checked} aria-label={title} onChange={() => onToggle(row.key)} />
        )}
        <span class="class-icon"><Icon name={classIcon(first?.class)} /></span>
        <strong>{title}</strong>
        {!row.eligible && <span class={`badge unified-status coverage-${row.excluded ? 'excluded' : row.coverage}`}>{message(statusText(row))}</span>}
      </div>
      <div class="unified-line muted">
        {message(sourceLabel(row.source))}
        {row.kind === 'catalog' && <> · {message('Package review required')}</>}
        {choice && <> · {choice} · {message('Custom')}</>}
      </div>
      {row.devices.map((device) => {
        const word = problemWord(device);
        return (
          <div class="unified-device" key={device.id}>
            {(row.kind !== 'device' || word) && (
              <div class="unified-line">
                {row.kind !== 'device' && <span>{shownDeviceName(device, language)}</span>}
                {word && (
                  <span class="problem">{row.kind !== 'device' && ' · '}{message(word)} · {t('unified.windowsCode', { code: device.problemCode })}</span>
                )}
              </div>
            )}
            {isRepairable(device) && (
              <p class="unified-repair">
                {message(row.eligible && row.installs
                  ? 'Possible repair: this driver may get the device working again. A restore point and a driver backup are made first, and the device is checked again afterwards.'
                  : 'No repair offered: Windows Update has no driver for this device that can be installed here.')}
              </p>
            )}
            <div class="unified-line muted"><Versions row={row} device={device} /></div>
          </div>
        );
      })}
    </li>
  );
});

function ResultRows({ rows, custom, selected, language, onToggle }) {
  const heights = useMemo(() => rows.map(rowHeight), [rows]);
  const { listRef, start, end, before, height } = useWindowedHeights(heights);
  return (
    <ul class="unified-rows" ref={listRef} style={{ height: `${height}px`, paddingTop: `${before}px` }}>
      {rows.slice(start, end).map((row, index) => (
        <ResultRow key={row.key} row={row} height={heights[start + index]} custom={custom} checked={selected.has(row.key)}
          position={start + index + 1} total={rows.length} language={language} onToggle={onToggle} />
      ))}
    </ul>
  );
}

function SelectAll({ shown, view, searching, onChange }) {
  const { message } = useTexts();
  const box = useRef(null);
  const eligible = shown.filter((row) => row.eligible);
  const chosen = eligible.filter((row) => view.selected.has(row.key)).length;
  const all = eligible.length > 0 && chosen === eligible.length;
  useEffect(() => {
    if (box.current) box.current.indeterminate = chosen > 0 && !all;
  });
  const visible = searching || view.filter === 'selected' || view.filter === 'attention';
  return (
    <label class="select-all">
      <input ref={box} type="checkbox" checked={all} disabled={eligible.length === 0}
        onChange={() => onChange(eligible.map((row) => row.key), !all)} />
      {message(visible ? 'Select visible' : 'Select all')}
    </label>
  );
}

// The Scan screen's results: every present device with its download-ready package, its catalog
// candidate, or why nothing is offered.
export function UnifiedResults({ state, busy, controller }) {
  const { locale, message, number, plural, t } = useTexts();
  const inventory = state.status.inventory;
  const rows = useMemo(() => rowsFor(state),
    [inventory, state.status.search, state.catalogReport, state.resolution, state.settings.ignoredDevices, isStale(state.status, state)]);
  const present = useMemo(() => presentDevices(inventory?.devices), [inventory]);
  const summary = useMemo(() => summarize(rows, present), [rows, present]);
  const attentionDevices = useMemo(() => present.filter(needsAttention).length, [present]);
  const attentionRows = useMemo(() => rows.filter((row) => row.devices.some(needsAttention)).length, [rows]);
  const signature = useMemo(() => resultsSignature(rows, attentionDevices), [rows, attentionDevices]);
  const [held, setHeld] = useState({ signature, view: INITIAL_VIEW });
  let view = held.view;
  if (held.signature !== signature) {
    view = resetView(view, attentionDevices);
    setHeld({ signature, view });
  }
  const setView = (patch) => setHeld((previous) => ({ ...previous, view: { ...previous.view, ...patch } }));
  const searchField = useRef(null);
  const stale = isStale(state.status, state);
  const listBusy = busy || !isHost || state.preview;
  const eligible = useMemo(() => rows.filter((row) => row.eligible), [rows]);
  const shown = useMemo(() => filterRows(rows, { filter: view.filter, search: view.search, selected: view.selected, language: locale }),
    [rows, view.filter, view.search, view.selected, locale]);
  const hiddenSelected = useMemo(() => {
    if (!view.custom || view.selected.size === 0) return 0;
    const shownKeys = new Set(shown.map((row) => row.key));
    return [...view.selected].filter((key) => !shownKeys.has(key)).length;
  }, [view.custom, view.selected, shown]);
  const searching = view.search.trim() !== '';

  const open = (keys) => {
    const selection = buildSelection(rowsFor(controller.getState()), keys);
    if (!isEmptySelection(selection)) controller.openUnifiedDownload(selection);
  };
  // Kept the same across renders, so that rows whose own props did not change are not drawn again.
  const toggle = useCallback((key) => setHeld((previous) => {
    const selected = new Set(previous.view.selected);
    if (selected.has(key)) selected.delete(key);
    else selected.add(key);
    return { ...previous, view: withSelection(previous.view, selected) };
  }), []);
  const choose = (keys, add) => setHeld((previous) => {
    const selected = new Set(previous.view.selected);
    for (const key of keys) (add ? selected.add(key) : selected.delete(key));
    return { ...previous, view: withSelection(previous.view, selected) };
  });
  const clearSelection = () => setHeld((previous) => ({ ...previous, view: withSelection(previous.view, new Set()) }));
  const resetFilters = () => {
    setView({ search: '', filter: 'all' });
    searchField.current?.focus();
  };
  const filterLabel = {
    all: message('All results'),
    available: t('unified.available', { count: number(eligible.length) }),
    attention: t('unified.attention', { count: number(attentionRows) }),
    selected: t('unified.selected', { count: number(view.selected.size) }),
  };
  const reasons = actionReasons({ busy, desktop: isHost && !state.preview, automatic: summary.automatic, eligible: eligible.length });
  const reasonText = [...new Set([reasons.downloadAll, reasons.custom].filter(Boolean))].map((key) => t(key)).join(' ');
  const offered = FILTERS.filter((filter) => (filter === 'attention' ? attentionDevices > 0
    : filter === 'selected' ? view.custom && view.selected.size > 0 : true));

  return (
    <section class="panel unified-results" aria-label={message('Your drivers')} data-slot="unified-results">
      <header class="unified-head">
        <div>
          <h2><strong>{number(summary.available)}</strong> {message('drivers available')}</h2>
          <p class="muted">
            {plural('unified.packageCount', summary.packages)} · {plural('unified.deviceCount', summary.devices)}
          </p>
          {state.catalogReport && (
            <p class="muted unified-coverage">
              {[
                plural('unified.coverage.supported', summary.supported, { total: number(summary.total) }),
                plural('unified.coverage.without', summary.without),
                plural('unified.coverage.unchecked', summary.unchecked),
                plural('unified.coverage.windows', summary.windows),
              ].join(' · ')}
              {inventory && <ScanDuration scannedAt={inventory.scannedAt} />}
            </p>
          )}
        </div>
        <div class="unified-actions">
          <button type="button" class="primary" disabled={listBusy || summary.automatic === 0} onClick={() => open(null)}
            aria-describedby={reasons.downloadAll ? 'unified-actions-reason' : undefined}>
            <Icon name="download" />{message('Download all')}
          </button>
          <button type="button" aria-pressed={view.custom} disabled={listBusy || eligible.length === 0}
            aria-describedby={reasons.custom ? 'unified-actions-reason' : undefined}
            onClick={() => setView({ custom: !view.custom, selected: new Set(), filter: view.filter === 'selected' ? 'available' : view.filter })}>
            {message('Custom')}
          </button>
          {view.custom && (
            <button type="button" class="primary" title={message('Review selected')} disabled={listBusy || view.selected.size === 0}
              onClick={() => open(view.selected)}>
              {t('unified.reviewSelected', { count: number(view.selected.size) })}
            </button>
          )}
        </div>
      </header>
      {reasonText && <p class="muted unified-reason" id="unified-actions-reason">{reasonText}</p>}
      <p class="unified-note">{message('Review your selection before any download. Installation is a separate step.')}</p>
      {summary.custom > 0 && (
        <p class="muted">{t('unified.bulkScope', { automatic: number(summary.automatic), custom: number(summary.custom) })}</p>
      )}
      {stale && <p class="stale-note" role="status">{message('Scan again to refresh the standard update sources.')}</p>}
      <div class="unified-filters" role="group" aria-label={message('Filter results')}>
        {offered.map((filter) => (
          <button type="button" key={filter} class="chip" aria-pressed={view.filter === filter}
            onClick={() => setView(filter === 'selected' ? { filter, search: '' } : { filter })}>
            {filterLabel[filter]}
          </button>
        ))}
      </div>
      {view.filter === 'attention' && (
        <p class="muted">
          {message('Windows reports a problem with these devices. A driver update may help, but is not a guaranteed fix. Devices without an offered package remain listed.')}
        </p>
      )}
      {view.custom && (
        <div class="unified-selection">
          <SelectAll shown={shown} view={view} searching={searching} onChange={choose} />
          <span>{plural('unified.selectedOf', view.selected.size, { total: number(eligible.length) })}</span>
          {view.selected.size > 0 && (
            <button type="button" class="link-button" onClick={clearSelection}>{message('Clear selection')}</button>
          )}
          {hiddenSelected > 0 && <p class="muted">{t('unified.hiddenSelected', { count: number(hiddenSelected) })}</p>}
        </div>
      )}
      <label class="search-field">
        <Icon name="search" />
        <input ref={searchField} type="search" aria-label={message('Search drivers or devices')}
          placeholder={message('Search drivers or devices')} value={view.search}
          onInput={(event) => setView({ search: event.currentTarget.value })} />
      </label>
      {shown.length > 0 ? (
        <>
          <p class="muted unified-count" role="status">{t('unified.shown', { count: number(shown.length) })}</p>
          <ResultRows rows={shown} custom={view.custom} selected={view.selected} language={locale} onToggle={toggle} />
        </>
      ) : (
        <div class="no-match" role="status">
          <strong>{message('No matching devices or packages.')}</strong>
          {(searching || view.filter !== 'all') && <button type="button" onClick={resetFilters}>{message('Reset filters')}</button>}
        </div>
      )}
    </section>
  );
}
