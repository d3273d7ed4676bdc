// The Settings page's rules: the schedule form and when it may be saved, the schedule receipt's
// headline, how an exclusion reads, and the catalog card's state.

export const PREFERENCE_FIELDS = [
  'enabled', 'intervalDays', 'idleMinutes', 'allowOnBattery', 'allowMetered', 'pauseFullscreen', 'runWhenClosed',
];

export const DEFAULT_PREFERENCES = Object.freeze({
  enabled: false, intervalDays: 1, idleMinutes: 5, allowOnBattery: false, allowMetered: false, pauseFullscreen: true,
  runWhenClosed: false,
});

export const INTERVALS = [[1, 'workspace.settings.interval.day'], [3, 'workspace.settings.interval.threeDays'],
  [7, 'workspace.settings.interval.week']];
export const IDLE_MINUTES = [0, 5, 10, 15, 30];

export const SCHEDULE_CHECKBOXES = [
  ['allowOnBattery', 'workspace.settings.allowOnBattery'],
  ['allowMetered', 'workspace.settings.allowMetered'],
  ['pauseFullscreen', 'workspace.settings.pauseFullscreen'],
  ['runWhenClosed', 'workspace.settings.runWhenClosed'],
];

// The seven fields in their fixed order, so that two forms compare as texts.
export function preferencesText(preferences) {
  return JSON.stringify(PREFERENCE_FIELDS.map((field) => [field, preferences?.[field]]));
}

export const formFrom = (preferences) => ({ ...DEFAULT_PREFERENCES, ...(preferences ?? {}) });

// Turning scheduling off also stops the checks that run while the app is closed.
export function changeForm(form, field, value) {
  const next = { ...form, [field]: value };
  if (field === 'enabled' && value === false) next.runWhenClosed = false;
  return next;
}

// Before the schedule is read there is nothing to compare with, so the form may always be saved.
export function formChanged(form, schedule) {
  return !schedule?.preferences || preferencesText(form) !== preferencesText(schedule.preferences);
}

const RECEIPT_KEYS = {
  disabled: 'workspace.settings.receipt.disabled',
  deferred: 'workspace.settings.receipt.deferred',
  failed: 'workspace.settings.receipt.failed',
  interrupted: 'workspace.settings.receipt.interrupted',
};

export function receiptKey(schedule) {
  if (schedule.running === true) return 'workspace.settings.receipt.running';
  return Object.hasOwn(RECEIPT_KEYS, schedule.status) ? RECEIPT_KEYS[schedule.status] : 'workspace.settings.receipt.saved';
}

// An update exclusion's three describing parts, as keys with their values.
export function exclusionParts(exclusion) {
  const devices = Array.isArray(exclusion.deviceIds) ? exclusion.deviceIds.length : 0;
  return {
    version: exclusion.version
      ? { key: 'workspace.settings.exclusion.version', values: { version: exclusion.version } }
      : { key: 'workspace.settings.exclusion.exactOnly' },
    devices: { count: devices, key: devices === 1 ? 'workspace.settings.exclusion.device' : 'workspace.settings.exclusion.devices' },
    source: exclusion.source === 'windows-update' ? 'workspace.settings.source.windowsUpdate' : 'workspace.settings.source.catalog',
  };
}

export const deviceName = (inventory, id) =>
  inventory?.devices?.find((device) => device.id === id)?.name ?? null;

export const catalogReady = (catalog) => catalog?.status === 'ready';

// The sidebar card's second step: launch the sibling when it is installed and trusted, else open
// its web page.
export const companionArguments = (status) => (status?.status === 'available' ? {} : { website: true });

// What the receipt says under its headline: the window's own sentence for a state that has one,
// else the back end's account of a deferral or a failure as its detail. A closed-app preference
// without its Windows task is that kind of account whatever the state.
const SCHEDULE_NOTES = {
  disabled: 'label.schedule.disabled',
  waiting: 'label.schedule.waiting',
  running: 'label.schedule.running',
  interrupted: 'label.schedule.interrupted',
};

export function scheduleNote(schedule) {
  if (schedule.preferences?.runWhenClosed === true && schedule.taskRegistered === false) {
    return { key: 'label.schedule.missingTask', detail: schedule.message };
  }
  const status = schedule.running === true ? 'running' : schedule.status;
  if (Object.hasOwn(SCHEDULE_NOTES, status)) return { key: SCHEDULE_NOTES[status] };
  const scan = schedule.lastScan;
  if (status === 'completed' && scan) {
    return {
      key: 'label.schedule.completed',
      values: { offers: scan.offers, checked: scan.sourcesChecked, total: scan.sourceCount },
    };
  }
  return { detail: schedule.message };
}

const CATALOG_STATES = { ready: 'label.catalog.ready', 'not-configured': 'label.catalog.not-configured' };
export const catalogStateKey = (status) => (Object.hasOwn(CATALOG_STATES, status) ? CATALOG_STATES[status] : 'label.catalog.other');

export const feedStateKey = (status) => (status === 'configured' ? 'label.feed.configured' : 'label.feed.unavailable');

// The sibling's state in the window's words; the back end's reason goes with the states that
// stop it from opening.
const COMPANION_STATES = {
  available: 'label.companion.available',
  'not-installed': 'label.companion.not-installed',
  unavailable: 'label.companion.unavailable',
  untrusted: 'label.companion.untrusted',
};

export function companionNote(companion) {
  if (!Object.hasOwn(COMPANION_STATES, companion.status)) return { detail: companion.message };
  const explained = companion.status === 'unavailable' || companion.status === 'untrusted';
  return { key: COMPANION_STATES[companion.status], detail: explained ? companion.message : undefined };
}
