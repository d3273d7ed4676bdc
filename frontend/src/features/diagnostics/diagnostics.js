// How the Diagnostics page reads the inventory and the three read-only checks: which devices each
// category lists and how their Windows problem codes read, the default-route block of the network
// check, which audio endpoints are listed and how each value of an endpoint or display reads. Texts
// are keys of the page's own entries; a value a check leaves out reads "Not reported".

const key = (name) => `workspace.diagnostics.${name}`;

export const CATEGORIES = [
  {
    id: 'network', command: 'network_diagnostics', result: 'network', run: key('network.run'),
    heading: key('network.heading'), intro: key('network.intro'), label: key('category.network'),
  },
  {
    id: 'audio', command: 'audio_diagnostics', result: 'audio', run: key('audio.run'),
    heading: key('audio.heading'), intro: key('audio.intro'), label: key('category.audio'),
  },
  {
    id: 'graphics', command: 'display_diagnostics', result: 'display', run: key('display.run'),
    heading: key('display.heading'), intro: key('display.intro'), label: key('category.graphics'),
  },
  { id: 'devices', heading: key('devices.heading'), intro: key('devices.intro'), label: key('category.devices') },
];

export const categoryById = (id) => CATEGORIES.find((category) => category.id === id) ?? CATEGORIES[0];

// The check commands by the controller's result name; the network result stays shown while a new
// check runs, the other two are cleared first.
export const CHECKS = { network: 'network_diagnostics', audio: 'audio_diagnostics', display: 'display_diagnostics' };
export const KEPT_WHILE_RUNNING = ['network'];

const NOT_REPORTED = 'common.notReported';

// The records and texts of an answer's list; anything else in it is left out.
export const listOf = (value) => (Array.isArray(value) ? value.filter((each) => each !== null && typeof each === 'object') : []);
export const textsOf = (value) => (Array.isArray(value) ? value.filter((text) => typeof text === 'string' && text !== '') : []);

const PROBLEM_DISABLED = 22;
const NO_PROBLEM = 0;

const CATEGORY_CLASSES = { network: ['Net'], audio: ['MEDIA', 'AudioEndpoint'], graphics: ['Display'] };

// The Windows problem codes that have their own explanation; any other reads the general one.
const EXPLAINED_PROBLEMS = [10, 14, 22, 24, 28, 31, 43, 45];

const problemCode = (device) => (Number.isSafeInteger(device?.problemCode) ? device.problemCode : NO_PROBLEM);

export function devicesInCategory(devices, categoryId) {
  const list = listOf(devices);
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
    return { version, tone, badge: { key: key('device.disconnected') }, explanation: key('device.disconnectedDetail') };
  }
  if (code === NO_PROBLEM) {
    return { version, tone, badge: { key: key('device.noError') }, explanation: key('device.noErrorDetail') };
  }
  return {
    version,
    tone,
    badge: { key: key('device.code'), values: { code } },
    explanation: key(EXPLAINED_PROBLEMS.includes(code) ? `problem.${code}` : 'problem.other'),
  };
}

export function emptyDeviceList(inventoryHasDevices, resultShown) {
  if (inventoryHasDevices) return { heading: key('empty.noMatch'), text: key('empty.noMatchDetail') };
  return { heading: resultShown ? key('empty.notLoaded') : key('empty.scan'), text: key('empty.scanDetail') };
}

const isCount = (value) => Number.isSafeInteger(value) && value >= 0;

// The default-route block: counts are only shown when all three were observed.
export function routingView(routing) {
  const observed = routing?.status === 'observed' && isCount(routing.ipv4DefaultRouteCount) &&
    isCount(routing.ipv6DefaultRouteCount) && isCount(routing.matchedUpAdapterCount);
  let note = null;
  if (observed && routing.ipv4DefaultRouteCount === 0 && routing.ipv6DefaultRouteCount === 0) {
    note = key('routes.none');
  } else if (observed && routing.matchedUpAdapterCount === 0) {
    note = key('routes.unmatched');
  }
  const detail = typeof routing?.detail === 'string' && routing.detail !== ''
    ? { text: routing.detail }
    : { key: key('routes.noDetail') };
  return {
    observed,
    badge: observed ? key('routes.local') : key('routes.notVerified'),
    counts: observed
      ? [
        [key('routes.ipv4'), routing.ipv4DefaultRouteCount],
        [key('routes.ipv6'), routing.ipv6DefaultRouteCount],
        [key('routes.adapters'), routing.matchedUpAdapterCount],
      ]
      : null,
    note,
    detail,
  };
}

const LINK_STATES = ['up', 'down', 'testing', 'unknown', 'dormant', 'notPresent', 'lowerLayerDown'];

// An adapter's link state word; a state this page does not know is shown as Windows gave it.
export const linkState = (value) => (LINK_STATES.includes(value) ? { key: key(`link.${value}`) } : { text: String(value ?? '') });

// The address and server counts of an adapter, each with its singular or plural text.
export function adapterCounts(adapter) {
  const counted = (value, one, many) => (isCount(value)
    ? { key: value === 1 ? one : many, values: { count: value } }
    : { key: NOT_REPORTED });
  return {
    addresses: isCount(adapter.ipv4AddressCount) && isCount(adapter.ipv6AddressCount)
      ? { ipv4: adapter.ipv4AddressCount, ipv6: adapter.ipv6AddressCount }
      : null,
    gateways: counted(adapter.gatewayCount, key('adapter.gateway'), key('adapter.gateways')),
    dns: counted(adapter.dnsServerCount, key('adapter.dns'), key('adapter.dnsMany')),
  };
}

const ROLE_KEYS = {
  console: key('role.console'), multimedia: key('role.multimedia'), communications: key('role.communications'),
};
const roleKey = (role) => ROLE_KEYS[role] ?? key('role.other');
const flowKey = (flow) => (flow === 'render' ? key('flow.render') : key('flow.capture'));
const endpointList = (answer) => listOf(answer?.endpoints);

// One line of the default routes: flow, role and the endpoint Windows assigned, named from the
// endpoint list when the index points into it.
export function audioDefaultLine(entry, endpoints) {
  let endpoint;
  if (entry.status === 'noDevice') endpoint = { key: key('audio.noDefault') };
  else if (entry.status === 'unknown') endpoint = { key: key('audio.notConfirmed') };
  else {
    const listed = isCount(entry.endpointIndex) ? endpoints[entry.endpointIndex] : undefined;
    endpoint = listed ? { name: listed.name } : { key: key('audio.notListed') };
  }
  return { flow: flowKey(entry.flow), role: roleKey(entry.role), endpoint };
}

const INACTIVE_STATES = ['disabled', 'unplugged', 'notPresent'];
const hasRole = (endpoint) => Array.isArray(endpoint.defaultRoles) && endpoint.defaultRoles.length > 0;
const flagged = (endpoint) => listOf(endpoint.findings).some((finding) => finding.severity === 'attention');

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
  return listOf(answer?.defaults).map((entry) => audioDefaultLine(entry, endpoints));
};

const ENDPOINT_STATES = ['active', 'disabled', 'notPresent', 'unplugged', 'unknown'];

// The volume rounded to one decimal; the range test applies to the value Windows gave.
export function volumeShown(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0 || value > 100) return null;
  return Math.round(value * 10) / 10;
}

export function endpointView(endpoint) {
  let muted = NOT_REPORTED;
  if (endpoint.muted === true) muted = key('endpoint.muted');
  else if (endpoint.muted === false) muted = key('endpoint.notMuted');
  const roles = Array.isArray(endpoint.defaultRoles) ? endpoint.defaultRoles.map(roleKey) : [];
  return {
    flow: flowKey(endpoint.flow),
    state: key(`state.${ENDPOINT_STATES.includes(endpoint.state) ? endpoint.state : 'unknown'}`),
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
    available: display.targetAvailable === true ? key('display.available') : key('display.unavailable'),
    resolution: sized ? { width: display.width, height: display.height } : null,
    refresh: refreshShown(display.refreshHz),
    facts: [
      [key('display.hdrCapability'), yesNo(display.hdrSupported, key('value.supported'), key('value.notSupported'))],
      [key('display.hdrPreference'), yesNo(display.hdrEnabled, key('value.on'), key('value.off'))],
      [key('display.hdrNow'), yesNo(display.hdrActive, key('value.active'), key('value.inactive'))],
      [key('display.advancedColor'), yesNo(display.advancedColorEnabled, key('value.enabled'), key('value.disabled'))],
    ],
    advancedColorNote: display.colorEvidence === 'advancedColor',
  };
}
