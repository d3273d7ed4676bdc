import { useState } from 'preact/hooks';

import { isHost } from '../../host.js';
import { useTexts } from '../../texts/provider.jsx';
import {
  CATEGORIES, adapterCounts, audioDefaults, categoryById, deviceCard, devicesInCategory, displayView, emptyDeviceList,
  endpointView, linkState, listOf, routingView, splitEndpoints, textsOf,
} from './diagnostics.js';
import { NotBuiltNote } from '../../shared/NotBuiltNote.jsx';

// The page's own texts by their short name, beside the shared ones.
function usePageTexts() {
  const texts = useTexts();
  return { ...texts, d: (name, values) => texts.t(`workspace.diagnostics.${name}`, values) };
}

// A keyed text with its values, a back-end English text, or a name that is shown as it is.
function Said({ value }) {
  const { message, number, t } = useTexts();
  if (value.key) {
    const values = Object.fromEntries(Object.entries(value.values ?? {})
      .map(([name, each]) => [name, typeof each === 'number' ? number(each) : each]));
    return t(value.key, values);
  }
  if (value.name !== undefined) return value.name;
  return message(value.text);
}

function Fact({ label, children }) {
  return <div><dt>{label}</dt><dd>{children}</dd></div>;
}

function Findings({ findings }) {
  const { message } = useTexts();
  const shown = listOf(findings).filter((finding) => typeof finding.title === 'string');
  if (shown.length === 0) return null;
  return (
    <div class="diagnostic-findings">
      {shown.map((finding, index) => (
        <div key={`${finding.code}-${index}`} data-finding={finding.code}
          class={`diagnostic-finding ${finding.severity === 'attention' ? 'attention' : 'info'}`}>
          <strong>{message(finding.title)}</strong>
          {finding.detail && <p>{message(finding.detail)}</p>}
        </div>
      ))}
    </div>
  );
}

function Limitations({ limitations }) {
  const { d, message } = usePageTexts();
  const shown = textsOf(limitations);
  if (shown.length === 0) return null;
  return (
    <details class="diagnostic-limitations">
      <summary>{d('limitations')}</summary>
      <ul>{shown.map((text) => <li key={text}>{message(text)}</li>)}</ul>
    </details>
  );
}

function Checked({ at, scope }) {
  const { d, date } = usePageTexts();
  return <p class="muted diagnostic-checked">{d('checked')} {date(at)} {d(scope)}</p>;
}

function DefaultRoutes({ routing }) {
  const { d, message, number, t } = usePageTexts();
  const view = routingView(routing);
  return (
    <section class="diagnostic-routes" data-observed={view.observed}>
      <div class="panel-head">
        <h4>{d('routes.title')}</h4>
        <span class={`badge ${view.observed ? 'tone-accent' : 'tone-muted'}`}>{t(view.badge)}</span>
      </div>
      <p class="muted">{d('routes.explain')}</p>
      {view.counts ? (
        <dl class="device-fields">
          {view.counts.map(([label, value]) => <Fact key={label} label={t(label)}>{number(value)}</Fact>)}
        </dl>
      ) : (
        <p>{d('routes.unknown')}</p>
      )}
      {view.note && <p class="diagnostic-note">{t(view.note)}</p>}
      <p class="muted">{view.detail.key ? t(view.detail.key) : message(view.detail.text)}</p>
      <p class="muted">{d('routes.caveat')}</p>
    </section>
  );
}

// The address counts' text names its two values in words, so they are filled in here.
function Addresses({ counts }) {
  const { d, number, t } = usePageTexts();
  if (!counts) return t('common.notReported');
  return d('adapter.addresses').replace('{IPv4 count}', number(counts.ipv4)).replace('{IPv6 count}', number(counts.ipv6));
}

function NetworkResult({ result }) {
  const { message, t } = useTexts();
  return (
    <div class="diagnostic-result" data-result="network">
      {result.summary && <p>{message(result.summary)}</p>}
      <Checked at={result.checkedAt} scope="network.scope" />
      <DefaultRoutes routing={result.routing} />
      <ul class="diagnostic-items">
        {listOf(result.adapters).map((adapter, index) => {
          const counts = adapterCounts(adapter);
          return (
            <li key={`${adapter.name}-${index}`} class="diagnostic-item" data-adapter={adapter.name}>
              <div class="panel-head">
                <strong>{message(adapter.name) || t('common.unknown')}</strong>
                <span class="badge tone-neutral"><Said value={linkState(adapter.linkState)} /></span>
              </div>
              <p class="muted">
                <Addresses counts={counts.addresses} /> · <Said value={counts.gateways} /> · <Said value={counts.dns} />
              </p>
              <Findings findings={adapter.findings} />
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function Endpoint({ endpoint }) {
  const { d, number, t } = usePageTexts();
  const view = endpointView(endpoint);
  return (
    <li class="diagnostic-item" data-endpoint={endpoint.name}>
      <div class="panel-head">
        <strong>{endpoint.name || t('common.unknown')}</strong>
        <span class="badge tone-neutral">{t(view.flow)} · {t(view.state)}</span>
      </div>
      <dl class="device-fields">
        <Fact label={d('endpoint.mute')}>{t(view.muted)}</Fact>
        <Fact label={d('endpoint.volume')}>
          {view.volume === null ? t('common.notReported') : `${number(view.volume, { maximumFractionDigits: 1 })}%`}
        </Fact>
        <Fact label={d('endpoint.defaultFor')}>
          {view.roles.length === 0 ? d('endpoint.noRole') : view.roles.map((role) => t(role)).join(', ')}
        </Fact>
      </dl>
      <Findings findings={endpoint.findings} />
      <Limitations limitations={endpoint.limitations} />
    </li>
  );
}

function AudioResult({ result }) {
  const { d, message, number, t } = usePageTexts();
  const [showInactive, setShowInactive] = useState(false);
  const { listed, inactive } = splitEndpoints(result);
  const shown = showInactive ? [...listed, ...inactive] : listed;
  return (
    <div class="diagnostic-result" data-result="audio">
      {result.summary && <p>{message(result.summary)}</p>}
      <Checked at={result.checkedAt} scope="audio.scope" />
      <Findings findings={result.findings} />
      <ul class="diagnostic-defaults">
        {audioDefaults(result).map((line, index) => (
          <li key={index}>{t(line.flow)} · {t(line.role)}: <Said value={line.endpoint} /></li>
        ))}
      </ul>
      {inactive.length > 0 && (
        <label class="check-field diagnostic-inactive">
          <input type="checkbox" checked={showInactive} onChange={(event) => setShowInactive(event.currentTarget.checked)} />
          {d(inactive.length === 1 ? 'audio.showInactive' : 'audio.showInactiveMany', { count: number(inactive.length) })}
        </label>
      )}
      {shown.length === 0 ? (
        <p class="muted">{d('audio.nothingListed')}</p>
      ) : (
        <ul class="diagnostic-items">
          {shown.map((endpoint, index) => <Endpoint key={`${endpoint.name}-${index}`} endpoint={endpoint} />)}
        </ul>
      )}
      <Limitations limitations={result.limitations} />
    </div>
  );
}

function Display({ display }) {
  const { d, number, t } = usePageTexts();
  const view = displayView(display);
  return (
    <li class="diagnostic-item" data-display={display.name}>
      <div class="panel-head">
        <strong>{display.name || t('common.unknown')}</strong>
        <span class={`badge ${display.targetAvailable === true ? 'tone-neutral' : 'tone-warning'}`}>{t(view.available)}</span>
      </div>
      <dl class="device-fields">
        <Fact label={d('display.resolution')}>
          {view.resolution
            ? [view.resolution.width, view.resolution.height].map((side) => number(side, { useGrouping: false })).join(' × ')
            : t('common.notReported')}
        </Fact>
        <Fact label={d('display.refresh')}>
          {view.refresh === null ? t('common.notReported') : `${number(view.refresh, { maximumFractionDigits: 2 })} Hz`}
        </Fact>
        {view.facts.map(([label, value]) => <Fact key={label} label={t(label)}>{t(value)}</Fact>)}
      </dl>
      {view.advancedColorNote && <p class="muted">{d('display.advancedColorNote')}</p>}
      <Findings findings={display.findings} />
      <Limitations limitations={display.limitations} />
    </li>
  );
}

function DisplayResult({ result }) {
  const { d, message, t } = usePageTexts();
  const displays = listOf(result.displays);
  return (
    <div class="diagnostic-result" data-result="display">
      {result.summary && <p>{message(result.summary)}</p>}
      <Checked at={result.checkedAt} scope="display.scope" />
      <Findings findings={result.findings} />
      {displays.length === 0 ? (
        <p class="muted">{d('display.none')}</p>
      ) : (
        <ul class="diagnostic-items">
          {displays.map((display, index) => <Display key={`${display.name}-${index}`} display={display} />)}
        </ul>
      )}
      <Limitations limitations={result.limitations} />
    </div>
  );
}

const RESULTS = { network: NetworkResult, audio: AudioResult, display: DisplayResult };

function CheckPlaceholder({ category, desktop }) {
  const { d } = usePageTexts();
  let key;
  if (category.id === 'network') key = desktop ? 'network.placeholder' : 'network.previewPlaceholder';
  else key = desktop ? 'check.placeholder' : 'check.previewPlaceholder';
  return <p class="muted diagnostic-placeholder">{d(key)}</p>;
}

function DeviceCard({ device }) {
  const { d, t } = usePageTexts();
  const card = deviceCard(device);
  return (
    <li class="diagnostic-item diagnostic-device" data-device={device.id}>
      <div class="panel-head">
        <strong>{device.name || t('common.unknown')}</strong>
        <span class={`badge tone-${card.tone}`}>{t(card.badge.key, card.badge.values)}</span>
      </div>
      <p class="muted">{device.manufacturer} · {card.version ?? d('device.noVersion')}</p>
      <p>{t(card.explanation)}</p>
    </li>
  );
}

function DeviceList({ devices, category, resultShown }) {
  const { t } = useTexts();
  const listed = devicesInCategory(devices, category.id);
  if (listed.length === 0) {
    const empty = emptyDeviceList(devices.length > 0, resultShown);
    return (
      <div class="diagnostic-empty">
        <strong>{t(empty.heading)}</strong>
        <p class="muted">{t(empty.text)}</p>
      </div>
    );
  }
  return (
    <ul class="diagnostic-items diagnostic-devices">
      {listed.map((device) => <DeviceCard key={device.id} device={device} />)}
    </ul>
  );
}

// The Diagnostics page: per category the matching devices with their Windows problem codes in
// plain words and, for network, audio and graphics, a read-only check of the Windows
// configuration. Nothing here changes a setting, a driver or a device.
export function DiagnosticsScreen({ state, busy, controller }) {
  const { d, t } = usePageTexts();
  const [categoryId, setCategoryId] = useState('network');
  const category = categoryById(categoryId);
  const desktop = isHost && !state.preview;
  const devices = listOf(state.status.inventory?.devices);
  const result = category.result ? state.diagnostics[category.result] : null;
  const Result = category.result ? RESULTS[category.result] : null;
  // Inside the window a command this build lacks shows its quiet line; outside it the buttons stay, disabled.
  const built = (command) => !isHost || controller.hasCommand(command);
  const action = (command) => (desktop ? () => controller.runCommand(command) : undefined);
  return (
    <section class="screen diagnostics-screen" data-screen="diagnostics">
      <div class="categories" role="group" aria-label={d('categories')}>
        {CATEGORIES.map((each) => (
          <button type="button" key={each.id} data-category={each.id} aria-pressed={each.id === category.id}
            onClick={() => setCategoryId(each.id)}>
            {t(each.label)}
          </button>
        ))}
      </div>
      <section class="panel diagnostic" data-diagnostic={category.id} aria-label={t(category.heading)}>
        <div class="panel-head">
          <h2>{t(category.heading)}</h2>
          {category.command && built(category.command) && (
            <button type="button" class="primary diagnostic-run" disabled={!desktop || busy}
              onClick={() => controller.runDiagnostic(category.result)}>
              {t(category.run)}
            </button>
          )}
        </div>
        <p class="muted">{t(category.intro)}</p>
        {category.command && !built(category.command) && <NotBuiltNote textKey="notBuilt.diagnostic" />}
        {Result && built(category.command) && (
          result ? <Result result={result} /> : <CheckPlaceholder category={category} desktop={desktop} />
        )}
        <DeviceList devices={devices} category={category} resultShown={Boolean(result)} />
      </section>
      <div class="panel-actions diagnostic-actions">
        <button type="button" disabled={busy} onClick={() => controller.startScan()}>{d('action.scan')}</button>
        <button type="button" onClick={() => controller.navigate('recovery')}>{d('action.recovery')}</button>
        {built('export_diagnostics') ? (
          <button type="button" title={d('action.summaryTip')} disabled={!desktop || busy}
            onClick={action('export_diagnostics')}>
            {d('action.summary')}
          </button>
        ) : <NotBuiltNote textKey="notBuilt.diagnostic" />}
      </div>
      <section class="panel diagnostic-request" data-panel="device-request" aria-label={d('request.title')}>
        <h2>{d('request.title')}</h2>
        <p class="muted">{d('request.intro')}</p>
        {built('export_offline_inventory') ? (
          <button type="button" disabled={!desktop || busy || devices.length === 0} onClick={action('export_offline_inventory')}>
            {d('request.export')}
          </button>
        ) : <NotBuiltNote textKey="notBuilt.offline" />}
      </section>
      <p class="muted footnote">
        {d('source')} {!isHost && d('source.sample')} {d('source.noRepair')}
      </p>
    </section>
  );
}
