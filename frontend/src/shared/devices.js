// Rules of the Drivers screen: a device's status, its class label and icon, and the search and
// class filter over the inventory. Texts are English wording, shown through the text provider.

const PROBLEM_DISABLED = 22;
const PROBLEM_DRIVER_MISSING = 28;

// The status "Installed" shares its wording with other entries, so it is shown by its key.
export const INSTALLED_STATUS_KEY = 'devices.status.installed';

// Each setup class the inventory reports, "Other" for a device without one.
export const CLASS_LABELS = {
  Net: 'Network',
  MEDIA: 'Audio',
  System: 'System devices',
  USB: 'USB controllers',
  HIDClass: 'Human interface',
  DiskDrive: 'Storage',
  Display: 'Graphics',
  Computer: 'Computer',
  SoftwareDevice: 'Software devices',
  hdc: 'IDE ATA/ATAPI controllers',
  SCSIAdapter: 'Storage controllers',
  Other: 'Other devices',
};

const CLASS_ICONS = { Display: 'monitor', Net: 'network', MEDIA: 'audio', Bluetooth: 'bluetooth', System: 'chip' };

export const classLabel = (deviceClass) => CLASS_LABELS[deviceClass] ?? deviceClass;
export const classIcon = (deviceClass) => CLASS_ICONS[deviceClass] ?? 'box';

// The offers of a search by the device identifiers they list, compared exactly.
export function offersByDevice(search) {
  const byDevice = new Map();
  for (const offer of search?.updates ?? []) {
    for (const id of offer.deviceIds ?? []) {
      const offers = byDevice.get(id);
      if (offers) offers.push(offer);
      else byDevice.set(id, [offer]);
    }
  }
  return byDevice;
}

// The first rule that applies gives the label and its tone; `key` is set where the label is
// looked up by key rather than by wording.
export function deviceStatus(device, ignoredDevices, byDevice) {
  if (!device.present) return { label: 'Disconnected', tone: 'muted' };
  if (device.problemCode === PROBLEM_DISABLED) return { label: 'Disabled', tone: 'muted' };
  if (device.problemCode === PROBLEM_DRIVER_MISSING) return { label: 'Driver missing', tone: 'danger' };
  if (device.problemCode) return { label: 'Needs attention', tone: 'warning' };
  if (ignoredDevices.includes(device.id)) return { label: 'Ignored', tone: 'muted' };
  const offers = byDevice.get(device.id);
  if (offers) {
    return offers.every((offer) => offer.ignored === true)
      ? { label: 'Update ignored', tone: 'muted' }
      : { label: 'Update available', tone: 'accent' };
  }
  if (device.driverVersion && device.driverVersion.trim() !== '') {
    return { label: 'Installed', key: INSTALLED_STATUS_KEY, tone: 'neutral' };
  }
  return { label: 'Version unavailable', tone: 'muted' };
}

// Windows answers the root of its device tree as a device of its own; it is no hardware to list.
const DEVICE_TREE_ROOT = 'HTREE\\ROOT\\0';
export const listedDevices = (devices) =>
  (devices ?? []).filter((device) => typeof device.id !== 'string' || device.id.toUpperCase() !== DEVICE_TREE_ROOT);
// The devices a scan's results list and count: the listed ones that are connected (a device that
// does not say counts as connected).
export const presentDevices = (devices) => listedDevices(devices).filter((device) => device.present !== false);

export function inventorySummary(devices) {
  const present = devices.filter((device) => device.present);
  return {
    connected: present.length,
    needingAttention: present.filter((device) => device.problemCode && device.problemCode !== PROBLEM_DISABLED).length,
  };
}

// Distinct classes in plain character order (not the locale's collation).
export function classOptions(devices) {
  return [...new Set(devices.map((device) => device.class))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// The lower-case text a search is matched against, built once per device.
const searchTexts = new WeakMap();

function searchText(device) {
  let text = searchTexts.get(device);
  if (text === undefined) {
    text = [device.name, device.manufacturer, device.provider, device.class, ...(device.hardwareIds ?? [])]
      .filter((part) => typeof part === 'string')
      .join(' ')
      .toLowerCase();
    searchTexts.set(device, text);
  }
  return text;
}

export function filterDevices(devices, search, classFilter) {
  const needle = search.trim().toLowerCase();
  return devices.filter((device) =>
    (classFilter === 'all' || device.class === classFilter) && (needle === '' || searchText(device).includes(needle)));
}
