// How the Diagnostics page reads the inventory and the three read-only checks: which devices each
// category lists and how their Windows problem codes read, the default-route block of the network
// check, which audio endpoints are listed and how each value of an endpoint or display reads. Texts
// are keys of the page's own entries; a value a check leaves out reads "Not reported".

export const CATEGORIES = [
  {
    id: 'network', command: 'network_diagnostics', result: 'network', run: 'diag.network.run',
    heading: 'diag.network.heading', intro: 'diag.network.intro', label: 'diag.category.network',
  },
  {
    id: 'audio', command: 'audio_diagnostics', result: 'audio', run: 'diag.audio.run',
    heading: 'diag.audio.heading', intro: 'diag.audio.intro', label: 'diag.category.audio',
  },
  {
    id: 'graphics', command: 'display_diagnostics', result: 'display', run: 'diag.display.run',
    heading: 'diag.display.heading', intro: 'diag.display.intro', label: 'diag.category.graphics',
  },
  { id: 'devices', heading: 'diag.devices.heading', intro: 'diag.devices.intro', label: 'diag.category.devices' },
];

export const categoryById = (id) => CATEGORIES.find((category) => category.id === id) ?? CATEGORIES[0];

// The check commands by the controller's result name; the network result stays shown while a new
// check runs, the other two are cleared first.
export const CHECKS = { network: 'network_diagnostics', audio: 'audio_diagnostics', display: 'display_diagnostics' };
export const KEPT_WHILE_RUNNING = ['network'];

const NOT_REPORTED = 'common.notReported';
const PROBLEM_DISABLED = 22;
const NO_PROBLEM = 0;

const CATEGORY_CLASSES = { network: ['Net'], audio: ['MEDIA', 'AudioEndpoint'], graphics: ['Display'] };

const PROBLEM_EXPLANATIONS = {
  10: 'diag.problem.10',
  14: 'diag.problem.14',
  22: 'diag.problem.22',
  24: 'diag.problem.24',
  28: 'diag.problem.28',
  31: 'diag.problem.31',
  43: 'diag.problem.43',
  45: 'diag.problem.45',
};

const problemCode = (device) => (Number.isSafeInteger(device?.problemCode) ? device.problemCode : NO_PROBLEM);

export function devicesInCategory(devices, categoryId) {
  const list = Array.isArray(devices) ? devices.filter((device) => device !== null && typeof device === 'object') : [];
  if (categoryId === 'devices') return list.filter((device) => problemCode(device) !== NO_PROBLEM);
  const classes = CATEGORY_CLASSES[categoryId] ?? [];
  return list.filter((device) => classes.includes(device.class));
}

// A device's badge and the plain-words reading of what Windows reports about it. Being
// disconnected outranks any problem code the device still carries.
export function deviceCard(device) {
  const code = problemCode(device);
  const tone = code !== NO_PROBLEM && code !== PROBLEM_DISABLED ? 'warning' : 'neutral';
  const version = typeof device.driverVersion === 'string' && device.driverVersion !== '' ? device.driverVersion : null;
  if (device.present !== true) {
    return { version, tone, badge: { key: 'diag.device.disconnected' }, explanation: 'diag.device.disconnectedDetail' };
  }
  if (code === NO_PROBLEM) {
    return { version, tone, badge: { key: 'diag.device.noError' }, explanation: 'diag.device.noErrorDetail' };
  }
  return {
    version,
    tone,
    badge: { key: 'diag.device.code', values: { code } },
    explanation: PROBLEM_EXPLANATIONS[code] ?? 'diag.problem.other',
  };
}

export function emptyDeviceList(inventoryHasDevices, resultShown) {
  if (inventoryHasDevices) return { heading: 'diag.empty.noMatch', text: 'diag.empty.noMatchDetail' };
  return { heading: resultShown ? 'diag.empty.notLoaded' : 'diag.empty.scan', text: 'diag.empty.scanDetail' };
}

const isCount = (value) => Number.isSafeInteger(value) && value >= 0;

// The default-route block: counts are only shown when all three were observed.
export function routingView(routing) {
  const observed = routing?.status === 'observed' && isCount(routing.ipv4DefaultRouteCount) &&
    isCount(routing.ipv6DefaultRouteCount) && isCount(routing.matchedUpAdapterCount);
  let note = null;
  if (observed && routing.ipv4DefaultRouteCount === 0 && routing.ipv6DefaultRouteCount === 0) {
    note = 'diag.routes.none';
  } else if (observed && routing.matchedUpAdapterCount === 0) {
    note = 'diag.routes.unmatched';
  }
  const detail = typeof routing?.detail === 'string' && routing.detail !== '' ? { text: routing.detail } : { key: 'diag.routes.noDetail' };
  return {
    observed,
    badge: observed ? 'diag.routes.local' : 'diag.routes.notVerified',
    counts: observed
      ? [
        ['diag.routes.ipv4', routing.ipv4DefaultRouteCount],
        ['diag.routes.ipv6', routing.ipv6DefaultRouteCount],
        ['diag.routes.adapters', routing.matchedUpAdapterCount],
      ]
      : null,
    note,
    detail,
  };
}

const LINK_STATES = ['up', 'down', 'testing', 'unknown', 'dormant', 'notPresent', 'lowerLayerDown'];

// An adapter's link state word; a state this page does not know is shown as Windows gave it.
export const linkState = (value) => (LINK_STATES.includes(value) ? { key: `diag.link.${value}` } : { text: String(value ?? '') });

// The address and server counts of an adapter, each with its singular or plural text.
export function adapterCounts(adapter) {
  const counted = (value, one, many) => (isCount(value) ? { key: value === 1 ? one : many, values: { count: value } } : { key: NOT_REPORTED });
  return {
    addresses: isCount(adapter.ipv4AddressCount) && isCount(adapter.ipv6AddressCount)
      ? { ipv4: adapter.ipv4AddressCount, ipv6: adapter.ipv6AddressCount }
      : null,
    gateways: counted(adapter.gatewayCount, 'diag.adapter.gateway', 'diag.adapter.gateways'),
    dns: counted(adapter.dnsServerCount, 'diag.adapter.dns', 'diag.adapter.dnsMany'),
  };
}

const ROLE_KEYS = { console: 'diag.role.console', multimedia: 'diag.role.multimedia', communications: 'diag.role.communications' };
const roleKey = (role) => ROLE_KEYS[role] ?? 'diag.role.other';
const flowKey = (flow) => (flow === 'render' ? 'diag.flow.render' : 'diag.flow.capture');
const endpointList = (answer) => (Array.isArray(answer?.endpoints) ? answer.endpoints.filter((each) => each && typeof each === 'object') : []);

// One line of the default routes: flow, role and the endpoint Windows assigned, named from the
// endpoint list when the index points into it.
export function audioDefaultLine(entry, endpoints) {
  let endpoint;
  if (entry.status === 'noDevice') endpoint = { key: 'diag.audio.noDefault' };
  else if (entry.status === 'unknown') endpoint = { key: 'diag.audio.notConfirmed' };
  else {
    const listed = Number.isSafeInteger(entry.endpointIndex) && entry.endpointIndex >= 0 ? endpoints[entry.endpointIndex] : undefined;
    endpoint = listed ? { name: listed.name } : { key: 'diag.audio.notListed' };
  }
  return { flow: flowKey(entry.flow), role: roleKey(entry.role), endpoint };
}

const INACTIVE_STATES = ['disabled', 'unplugged', 'notPresent'];
const hasRole = (endpoint) => Array.isArray(endpoint.defaultRoles) && endpoint.defaultRoles.length > 0;
const flagged = (endpoint) => Array.isArray(endpoint.findings) && endpoint.findings.some((finding) => finding?.severity === 'attention');

// The endpoints listed at first, and the inactive ones behind the checkbox.
export function splitEndpoints(answer) {
  const listed = [];
  const inactive = [];
  for (const endpoint of endpointList(answer)) {
    if (!INACTIVE_STATES.includes(endpoint.state) || hasRole(endpoint) || flagged(endpoint)) listed.push(endpoint);
    else inactive.push(endpoint);
  }
  return { listed, inactive };
}

export const audioDefaults = (answer) => {
  const endpoints = endpointList(answer);
  const defaults = Array.isArray(answer?.defaults) ? answer.defaults.filter((each) => each && typeof each === 'object') : [];
  return defaults.map((entry) => audioDefaultLine(entry, endpoints));
};

const ENDPOINT_STATES = ['active', 'disabled', 'notPresent', 'unplugged', 'unknown'];

// The volume rounded to one decimal; the range test applies to the value Windows gave.
export function volumeShown(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0 || value > 100) return null;
  return Math.round(value * 10) / 10;
}

export function endpointView(endpoint) {
  let muted = NOT_REPORTED;
  if (endpoint.muted === true) muted = 'diag.endpoint.muted';
  else if (endpoint.muted === false) muted = 'diag.endpoint.notMuted';
  const roles = Array.isArray(endpoint.defaultRoles) ? endpoint.defaultRoles.map(roleKey) : [];
  return {
    flow: flowKey(endpoint.flow),
    state: `diag.state.${ENDPOINT_STATES.includes(endpoint.state) ? endpoint.state : 'unknown'}`,
    muted,
    volume: volumeShown(endpoint.volumePercent),
    roles,
  };
}

// The refresh rate to at most two decimals, or none unless above zero.
export function refreshShown(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.round(value * 100) / 100 : null;
}

const yesNo = (value, yes, no) => {
  if (value === true) return yes;
  if (value === false) return no;
  return NOT_REPORTED;
};

export function displayView(display) {
  const sized = isCount(display.width) && isCount(display.height);
  return {
    available: display.targetAvailable === true ? 'diag.display.available' : 'diag.display.unavailable',
    resolution: sized ? { width: display.width, height: display.height } : null,
    refresh: refreshShown(display.refreshHz),
    facts: [
      ['diag.display.hdrCapability', yesNo(display.hdrSupported, 'diag.value.supported', 'diag.value.notSupported')],
      ['diag.display.hdrPreference', yesNo(display.hdrEnabled, 'diag.value.on', 'diag.value.off')],
      ['diag.display.hdrNow', yesNo(display.hdrActive, 'diag.value.active', 'diag.value.inactive')],
      ['diag.display.advancedColor', yesNo(display.advancedColorEnabled, 'diag.value.enabled', 'diag.value.disabled')],
    ],
    advancedColorNote: display.colorEvidence === 'advancedColor',
  };
}

export const listOf = (value) => (Array.isArray(value) ? value.filter((each) => each !== null && typeof each === 'object') : []);
export const textsOf = (value) => (Array.isArray(value) ? value.filter((text) => typeof text === 'string' && text !== '') : []);
