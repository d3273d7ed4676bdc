// Rules every screen applies to the offers of an update search: which are visible and eligible,
// which may be reviewed together, how a download selection is cut into review batches, and when
// the results are too old to act on.

import { REGISTERED_SOURCE_LABELS, SOURCE_REVIEWS } from './generated/sources.js';

export const MAX_BATCH = 20;

// The driver sources, each reviewing and downloading its own offers: one review holds several
// offers of a batched source, and one offer of any other.
export const VENDOR_SOURCES = Object.keys(SOURCE_REVIEWS);
const BATCHED_SOURCES = VENDOR_SOURCES.filter((source) => SOURCE_REVIEWS[source].batched);
const SINGLE_SOURCES = ['manufacturer-catalog', ...VENDOR_SOURCES.filter((source) => !SOURCE_REVIEWS[source].batched)];

export const SOURCE_LABELS = {
  'microsoft-catalog': 'Microsoft Update Catalog',
  'windows-update': 'Windows Update',
  'manufacturer-catalog': 'Signed manufacturer catalog',
  ...REGISTERED_SOURCE_LABELS,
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
  if (BATCHED_SOURCES.some(all)) return action === 'download' && offers.every((offer) => offer.canDownload === true);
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
    ...BATCHED_SOURCES.flatMap(chunks),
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
