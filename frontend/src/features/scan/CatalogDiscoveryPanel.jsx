import { useEffect, useRef, useState } from 'preact/hooks';

import { failureText } from '../../app/busy-retry.js';
import { invoke } from '../../host.js';
import { useTexts } from '../../texts/provider.jsx';
import { CatalogPackageReview } from '../../shared/catalog/CatalogPackageReview.jsx';
import {
  acceptedState, CATALOG_FOLLOW_MS, canSearch, discoveryCounts, hasSomethingToSearch, outcomeNote, queryDeviceNames, queryLabel,
  QUERIES_SHOWN_STEP, routeLabel, ROUTES_SHOWN_STEP, ROWS_SHOWN_PER_QUERY, searchButtonLabel, UNNAMED_COMPONENT,
} from '../../shared/catalog/catalog-discovery.js';
import { BackendDetail } from '../../shared/BackendDetail.jsx';

const SCOPE = 'Search results need compatibility and package verification. They are not download-ready updates and do not change your Updates count.';
const FRESH = Object.freeze({
  state: null, consent: false, loading: false, searching: false, loadError: null, searchError: null,
  queriesShown: QUERIES_SHOWN_STEP, routesShown: ROUTES_SHOWN_STEP,
});

// Loads overlap only as one queued reload, and an answer older than one already applied is
// dropped, so a slow read can never put an older state back on screen.
function useDiscovery({ inventory, desktop, busy, externalRunning, refreshToken, onState, onActivity }) {
  const [view, setView] = useState(FRESH);
  const patch = (change) => setView((current) => ({ ...current, ...change }));
  const life = useRef({ live: true, sequence: 0, applied: 0, loading: false, queued: false, running: false });
  const scannedAt = inventory?.scannedAt;

  async function load() {
    const own = life.current;
    if (!own.live || !desktop || inventory == null) return;
    if (own.loading) {
      own.queued = true;
      return;
    }
    own.loading = true;
    const number = ++own.sequence;
    patch({ loading: true });
    try {
      const state = acceptedState(await invoke('hardware_catalog_state', {}), inventory);
      if (own.live && number > own.applied) {
        own.applied = number;
        own.running = state?.running === true;
        patch({ state, loadError: null });
        // No state yet is not a report: the scan's own answer stays with the controller.
        if (state !== null) onState(state);
      }
    } catch (failure) {
      if (own.live && number > own.applied) patch({ loadError: failureText(failure) });
    } finally {
      own.loading = false;
      if (own.live) patch({ loading: false });
      if (own.live && own.queued) {
        own.queued = false;
        load();
      }
    }
  }

  async function search() {
    const own = life.current;
    if (!canSearch({ ...view, live: own.live, desktop, busy, externalRunning, inventory })) return;
    patch({ searching: true });
    onActivity(true);
    try {
      const state = acceptedState(await invoke('search_hardware_catalog_all', { confirmed: true }), inventory);
      if (own.live && state !== null) {
        own.running = state.running === true;
        patch({ state });
        onState(state);
      }
    } catch (failure) {
      if (own.live) patch({ searchError: failureText(failure) });
    } finally {
      onActivity(false);
      if (own.live) patch({ searching: false });
      load();
    }
  }

  useEffect(() => {
    const own = { live: true, sequence: 0, applied: 0, loading: false, queued: false, running: false };
    life.current = own;
    setView(FRESH);
    load();
    return () => { own.live = false; };
  }, [scannedAt, desktop]);

  // The mount already loads; only a later change of the scan's catalog activity loads again.
  const followed = useRef({ externalRunning, refreshToken });
  useEffect(() => {
    const previous = followed.current;
    followed.current = { externalRunning, refreshToken };
    if (previous.externalRunning !== externalRunning || previous.refreshToken !== refreshToken) load();
  }, [externalRunning, refreshToken]);

  const following = desktop && inventory != null && (life.current.running || view.searching || externalRunning);
  useEffect(() => {
    if (!following) return undefined;
    const timer = setInterval(load, CATALOG_FOLLOW_MS);
    return () => clearInterval(timer);
  }, [following, scannedAt, desktop]);

  return {
    view,
    setConsent: (consent) => patch({ consent }),
    showMore: (key, step) => setView((current) => ({ ...current, [key]: current[key] + step })),
    search,
    refresh() {
      patch({ searchError: null });
      load();
    },
  };
}

function QueryItem({ query, devices }) {
  const { bytes, message, t } = useTexts();
  const names = queryDeviceNames(query, devices).map((name) => name ?? message(UNNAMED_COMPONENT));
  const rows = Array.isArray(query.rows) ? query.rows : [];
  return (
    <li class="catalog-query" data-query={query.id} data-status={query.status}>
      <details>
        <summary>{names.join(' · ')} <span class="badge">{message(queryLabel(query.status))}</span></summary>
        <code>{query.hardwareId}</code>
        {query.hasMore === true && (
          <p class="warning">{message('The catalog has more results than this bounded search displays. This list is incomplete.')}</p>
        )}
        {query.status === 'checked' && rows.length === 0 && (
          <p class="muted">{message('No results in this query. This is not proof that the driver is current.')}</p>
        )}
        <ul class="plain-list">
          {rows.slice(0, ROWS_SHOWN_PER_QUERY).map((row) => (
            <li key={row.updateId} class="catalog-row">
              <strong>{row.title}</strong>
              <div class="muted">{row.products} · {row.classification}</div>
              <div>{row.version ?? t('common.notReported')} · {bytes(row.bytes)} · {row.lastUpdated}</div>
              <span class="badge">{message('Compatibility not verified')}</span>
            </li>
          ))}
        </ul>
        {query.error && (
          <details class="technical-details">
            <summary>{message('Technical details')}</summary>
            <code>{query.error}</code>
          </details>
        )}
      </details>
    </li>
  );
}

function StateLists({ state, devices, discovery }) {
  const { message, number, t } = useTexts();
  const { queriesShown, routesShown } = discovery.view;
  const rowCount = discoveryCounts(state).rows;
  return (
    <>
      <details class="catalog-queries" data-list="queries">
        <summary>{t('catalog.reviewResults', { count: number(rowCount) })}</summary>
        <p class="muted">{message(SCOPE)}</p>
        <ul class="plain-list">
          {state.queries.slice(0, queriesShown).map((query) => <QueryItem key={query.id} query={query} devices={devices} />)}
        </ul>
        {state.queries.length > queriesShown && (
          <button type="button" onClick={() => discovery.showMore('queriesShown', QUERIES_SHOWN_STEP)}>
            {message('Show more queries')}
          </button>
        )}
      </details>
      <details class="catalog-routes" data-list="routes">
        <summary>{t('catalog.coverage', { count: number(state.routes.length) })}</summary>
        <p class="muted">
          {message('Some components are serviced by Windows or require a separate firmware workflow. Exclusion from this catalog search is not a driver update assessment.')}
        </p>
        <ul class="plain-list">
          {state.routes.slice(0, routesShown).map((route) => (
            <li key={`${route.inventoryIndex}:${route.status}`} data-route={route.status}>
              {devices[route.inventoryIndex]?.name || message(UNNAMED_COMPONENT)} · {message(routeLabel(route.status))}
              {route.deferredHardwareIdCount > 0 && (
                <div class="muted">{t('catalog.deferredIds', { count: number(route.deferredHardwareIdCount) })}</div>
              )}
            </li>
          ))}
        </ul>
        {state.routes.length > routesShown && (
          <button type="button" onClick={() => discovery.showMore('routesShown', ROUTES_SHOWN_STEP)}>
            {message('Show more components')}
          </button>
        )}
      </details>
    </>
  );
}

function Progress({ state, working }) {
  const { message, number, t } = useTexts();
  const counts = discoveryCounts(state);
  const note = working ? null : outcomeNote(state, counts);
  return (
    <div class="catalog-progress">
      <p>{t('catalog.queriesChecked', { checked: number(counts.checked), total: number(counts.total) })}</p>
      <p>{t('catalog.pendingFailed', { pending: number(counts.pending), failed: number(counts.failed) })}</p>
      <p>{t('catalog.results', { count: number(counts.rows) })}</p>
      <progress max={Math.max(1, counts.total)} value={Math.min(counts.checked, Math.max(1, counts.total))} />
      <p>{t('catalog.routed', { routed: number(state.routedDeviceCount), total: number(state.deviceCount) })}</p>
      {counts.truncated && (
        <p class="warning">{message('The catalog has more results than this bounded search displays. This list is incomplete.')}</p>
      )}
      {note && <p role="status">{message(note)}</p>}
    </div>
  );
}

// What the Microsoft Update Catalog search found for this PC's component models, with the
// consent to search again. The state it reads is handed on to the controller for the other
// catalog panels.
// Outside the desktop application nothing is read: the interface preview hands in its sample.
export function CatalogDiscoveryPanel({
  inventory, desktop, busy, externalRunning, refreshToken, controller, sample = null, headingRef = null,
}) {
  const { message } = useTexts();
  const discovery = useDiscovery({
    inventory, desktop, busy, externalRunning, refreshToken,
    onState: controller.reportCatalog, onActivity: controller.setCatalogActivity,
  });
  const { view } = discovery;
  const state = desktop ? view.state : sample;
  const working = view.searching || externalRunning || state?.running === true;
  const disabled = !desktop || busy || externalRunning;
  const error = view.loadError ?? view.searchError;
  const counts = state ? discoveryCounts(state) : null;
  return (
    <section class="catalog-discovery" aria-label={message('Explore Microsoft driver catalog')} data-panel="catalog-discovery">
      <h3 tabIndex={-1} ref={headingRef}>
        {message('Explore Microsoft driver catalog')} <span class="badge">{message('Candidate search')}</span>
      </h3>
      <p class="muted">{message(SCOPE)}</p>
      {inventory == null ? (
        <p>{message('Run a scan to build this PC’s component inventory first.')}</p>
      ) : (
        <>
          {state && <Progress state={state} working={working} />}
          {view.loading && <p role="status">{message('Reading local discovery state…')}</p>}
          {error && (
            <div class="panel-failure" role="alert">
              <p>{message('Catalog discovery could not complete this request. Review the details, then refresh the local state before continuing.')}</p>
              <details class="technical-details">
                <summary>{message('Technical details')}</summary>
                <code><BackendDetail text={error} inline class="" /></code>
              </details>
            </div>
          )}
          {working ? (
            <p role="status">{message('Searching this PC’s component models… Progress refreshes every second.')}</p>
          ) : counts && hasSomethingToSearch(counts) && (
            <div class="catalog-consent">
              <p>{message('This search sends component model Hardware IDs to Microsoft Update Catalog over the internet. It does not send serial numbers or device instance IDs. Microsoft also receives the connection’s IP address.')}</p>
              <label class="check-field">
                <input type="checkbox" checked={view.consent} disabled={disabled || view.loading}
                  onChange={(event) => discovery.setConsent(event.currentTarget.checked)} />
                {message('I agree to send these component model IDs for the current scan’s catalog search.')}
              </label>
              <p class="muted">{message('One pass checks pending component models automatically and retries earlier failures once, for up to 10 minutes. You can cancel safely. Results can remain partial.')}</p>
              <button type="button" class="primary" disabled={disabled || view.loading || error !== null || !view.consent}
                onClick={discovery.search}>
                {message(searchButtonLabel(counts))}
              </button>
            </div>
          )}
          <div class="panel-actions">
            <button type="button" disabled={disabled || view.loading} onClick={discovery.refresh}>
              {message('Refresh local state')}
            </button>
          </div>
          {state && (
            <CatalogPackageReview catalogState={state} inventory={inventory} desktop={desktop}
              disabled={busy || externalRunning || view.loading || working || error !== null}
              run={desktop ? invoke : (command, args) => import('../../preview.js')
                .then(({ samplePackageAnswer }) => samplePackageAnswer(command, args, state, inventory.devices ?? []))} />
          )}
          {state && <StateLists state={state} devices={inventory.devices ?? []} discovery={discovery} />}
        </>
      )}
    </section>
  );
}
