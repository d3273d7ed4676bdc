// The Diagnostics page's three read-only checks and how their answers read: each answer becomes
// a list of items (an adapter, an audio endpoint, a display), each with labelled facts and the
// findings the back end wrote. A fact's value is a text key with its values, a number, or the back
// end's own English text; a value the answer leaves out reads "Not reported".

export const DIAGNOSTICS = [
  { id: 'network', command: 'network_diagnostics', title: 'diagnostics.network', list: 'adapters' },
  { id: 'audio', command: 'audio_diagnostics', title: 'diagnostics.audio', list: 'endpoints' },
  { id: 'display', command: 'display_diagnostics', title: 'diagnostics.display', list: 'displays' },
];

const NOT_REPORTED = { key: 'common.notReported' };
const LINK_STATES = ['up', 'down', 'testing', 'unknown', 'dormant', 'notPresent', 'lowerLayerDown'];
const ADAPTER_KINDS = ['ethernet', 'wifi', 'loopback', 'tunnel', 'other'];
const AUDIO_FLOWS = ['render', 'capture'];
const AUDIO_STATES = ['active', 'disabled', 'notPresent', 'unplugged', 'unknown'];

const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
const word = (prefix, known, value) => (known.includes(value) ? { key: `${prefix}.${value}` } : NOT_REPORTED);
const count = (value) => (isCount(value) ? { number: value } : NOT_REPORTED);
const yesNo = (value) => (typeof value === 'boolean' ? { key: value ? 'diagnostics.yes' : 'diagnostics.no' } : NOT_REPORTED);
const texts = (list) => (Array.isArray(list) ? list.filter((text) => typeof text === 'string' && text !== '') : []);
const findings = (list) => (Array.isArray(list) ? list.filter((finding) => typeof finding?.title === 'string') : []);

function adapterItem(adapter) {
  const addresses = isCount(adapter.ipv4AddressCount) && isCount(adapter.ipv6AddressCount)
    ? { key: 'diagnostics.addresses', values: { ipv4: adapter.ipv4AddressCount, ipv6: adapter.ipv6AddressCount } }
    : NOT_REPORTED;
  return {
    name: adapter.name,
    facts: [
      ['diagnostics.label.kind', word('diagnostics.kind', ADAPTER_KINDS, adapter.kind)],
      ['diagnostics.label.link', word('diagnostics.link', LINK_STATES, adapter.linkState)],
      ['diagnostics.label.addresses', addresses],
      ['diagnostics.label.gateways', count(adapter.gatewayCount)],
      ['diagnostics.label.dns', count(adapter.dnsServerCount)],
    ],
    findings: findings(adapter.findings),
    limitations: [],
  };
}

function endpointItem(endpoint) {
  const volume = Number.isFinite(endpoint.volumePercent)
    ? { key: 'diagnostics.percent', values: { value: Math.round(endpoint.volumePercent) } }
    : NOT_REPORTED;
  return {
    name: endpoint.name,
    facts: [
      ['diagnostics.label.direction', word('diagnostics.flow', AUDIO_FLOWS, endpoint.flow)],
      ['diagnostics.label.state', word('diagnostics.state', AUDIO_STATES, endpoint.state)],
      ['diagnostics.label.muted', yesNo(endpoint.muted)],
      ['diagnostics.label.volume', volume],
    ],
    findings: findings(endpoint.findings),
    limitations: texts(endpoint.limitations),
  };
}

function hdrValue(display) {
  if (display.hdrActive === true) return { key: 'diagnostics.hdr.active' };
  if (display.hdrEnabled === true) return { key: 'diagnostics.hdr.enabled' };
  if (display.hdrSupported === true) return { key: 'diagnostics.hdr.supported' };
  if (display.hdrSupported === false) return { key: 'diagnostics.hdr.unsupported' };
  return NOT_REPORTED;
}

function displayItem(display) {
  const resolution = isCount(display.width) && isCount(display.height)
    ? { key: 'diagnostics.resolution', values: { width: display.width, height: display.height } }
    : NOT_REPORTED;
  const refresh = Number.isFinite(display.refreshHz)
    ? { key: 'diagnostics.refresh', values: { rate: Math.round(display.refreshHz * 100) / 100 } }
    : NOT_REPORTED;
  return {
    name: display.name,
    facts: [
      ['diagnostics.label.resolution', resolution],
      ['diagnostics.label.refresh', refresh],
      ['diagnostics.label.hdr', hdrValue(display)],
    ],
    findings: findings(display.findings),
    limitations: texts(display.limitations),
  };
}

const ITEMS = { network: adapterItem, audio: endpointItem, display: displayItem };

// The readable form of one answer: its summary, its items, and the findings and limitations of
// the whole check (the network's routing detail stands among the latter).
export function describeDiagnostic(id, answer) {
  const { list } = DIAGNOSTICS.find((entry) => entry.id === id);
  const entries = Array.isArray(answer?.[list]) ? answer[list].filter((each) => each !== null && typeof each === 'object') : [];
  const notes = texts(answer?.limitations);
  if (typeof answer?.routing?.detail === 'string' && answer.routing.detail !== '') notes.unshift(answer.routing.detail);
  return {
    summary: typeof answer?.summary === 'string' ? answer.summary : '',
    items: entries.map(ITEMS[id]),
    findings: findings(answer?.findings),
    limitations: notes,
  };
}
