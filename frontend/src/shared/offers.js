// Rules every screen applies to the offers of an update search: which are visible and eligible,
// which may be reviewed together, how a download selection is cut into review batches, and when
// the results are too old to act on.

export const MAX_BATCH = 20;

export const VENDOR_SOURCES = [
  'nvidia-official', 'amd-graphics-official', 'amd-chipset-official', 'msi-realtek-official', 'intel-official',
];
const SINGLE_SOURCES = ['manufacturer-catalog', ...VENDOR_SOURCES.filter((source) => source !== 'amd-chipset-official')];

export const SOURCE_LABELS = {
  'microsoft-catalog': 'Microsoft Update Catalog',
  'amd-graphics-official': 'AMD graphics official',
  'windows-update': 'Windows Update',
  'manufacturer-catalog': 'Signed manufacturer catalog',
  'nvidia-official': 'NVIDIA official',
  'amd-chipset-official': 'AMD chipset official',
  'msi-realtek-official': 'MSI official',
  'intel-official': 'Intel official',
};

export const sourceLabel = (source) => SOURCE_LABELS[source] ?? source;

export function isVisible(offer, ignoredDevices) {
  if (offer.ignored === true) return false;
  const deviceIds = offer.deviceIds ?? [];
  const ignored = (id) => ignoredDevices.includes(id);
  const deviceScoped = offer.source === 'windows-update' || VENDOR_SOURCES.includes(offer.source);
  if (deviceScoped && deviceIds.some(ignored)) return false;
  return deviceIds.length === 0 || deviceIds.some((id) => !ignored(id));
}

export const isEligibleForDownload = (offer, ignoredDevices) => isVisible(offer, ignoredDevices) && offer.canDownload === true;

export function isReviewable(offers, action) {
  if ((action !== 'download' && action !== 'install') || offers.length < 1 || offers.length > MAX_BATCH) return false;
  const all = (source) => offers.every((offer) => offer.source === source);
  if (all('amd-chipset-official')) return action === 'download' && offers.every((offer) => offer.canDownload === true);
  if (all('windows-update')) return action === 'download' || offers.every((offer) => offer.canInstall === true);
  return offers.length === 1 && action === 'download' && SINGLE_SOURCES.includes(offers[0].source) &&
    offers[0].canDownload === true;
}

// Offers of other sources fall into no batch; callers compare the counts to notice them.
export function batchDownloads(offers) {
  const chunks = (source) => {
    const ids = offers.filter((offer) => offer.source === source).map((offer) => offer.id);
    const batches = [];
    for (let start = 0; start < ids.length; start += MAX_BATCH) batches.push(ids.slice(start, start + MAX_BATCH));
    return batches;
  };
  return [
    ...chunks('windows-update'),
    ...chunks('amd-chipset-official'),
    ...offers.filter((offer) => SINGLE_SOURCES.includes(offer.source)).map((offer) => [offer.id]),
  ];
}

// `clock` is the page's Unix time in seconds; the preview's sample results never go stale.
export function isStale(status, { preview, clock }) {
  if (preview || !status.search) return false;
  const freshness = status.updateFreshness;
  return freshness?.state !== 'fresh' || typeof freshness.expiresAt !== 'number' || !(freshness.expiresAt > clock);
}

export function isInstallBlocked(status, { preview, restartRequested }) {
  if (preview) return false;
  const restart = status.restartStatus;
  return restart?.state !== 'notRequired' || restart.installerBusy !== false || restartRequested === true;
}
