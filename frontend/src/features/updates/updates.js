// Rules of the Updates screen: categories, row texts, the list filter, the selection and the
// count of unchecked sources. Texts are English wording, shown through the text provider.

import { isEligibleForDownload, isVisible, SOURCE_LABELS } from '../../shared/offers.js';

const CATEGORIES = { Net: 'Network', Display: 'Graphics', MEDIA: 'Audio', Bluetooth: 'Bluetooth', System: 'System' };
export const ALL_CATEGORIES = 'All';

export const offerCategory = (offer) => CATEGORIES[offer.driverClass] ?? 'Other';

const ROW_SOURCE_LABELS = { 'manufacturer-catalog': 'Manufacturer catalog' };
export const rowSourceLabel = (source) => ROW_SOURCE_LABELS[source] ?? SOURCE_LABELS[source] ?? source;

export function categoryChoices(offers) {
  return [ALL_CATEGORIES, ...new Set(offers.map(offerCategory))];
}

const devicesById = (inventory) => new Map((inventory?.devices ?? []).map((device) => [device.id, device]));

// An offer without devices has nothing installed to compare; it reads like a missing device.
export function installedVersion(offer, byId) {
  const deviceIds = offer.deviceIds ?? [];
  const devices = deviceIds.map((id) => byId.get(id));
  if (devices.length === 0 || devices.some((device) => device === undefined)) return { text: 'Unconfirmed' };
  const versions = new Set(devices.map((device) => device.driverVersion || null));
  if (versions.size > 1) return { text: 'Multiple versions' };
  const [version] = versions;
  return version ? { version } : { text: 'Not reported' };
}

export function rowName(offer, byId) {
  const deviceIds = offer.deviceIds ?? [];
  return (deviceIds.length === 1 && byId.get(deviceIds[0])?.name) || offer.title;
}

// Everything the list needs about each offer, computed once per search, inventory and settings.
export function describeOffers(search, inventory, ignoredDevices) {
  const byId = devicesById(inventory);
  return (search?.updates ?? []).map((offer) => {
    const devices = (offer.deviceIds ?? []).map((id) => byId.get(id)).filter(Boolean);
    const text = [
      offer.title, offer.provider, offer.hardwareId,
      ...devices.flatMap((device) => [device.name, ...(device.hardwareIds ?? [])]),
    ].filter((part) => typeof part === 'string').join(' ').toLowerCase();
    return {
      offer,
      name: rowName(offer, byId),
      category: offerCategory(offer),
      installed: installedVersion(offer, byId),
      deviceNames: devices.map((device) => device.name),
      visible: isVisible(offer, ignoredDevices),
      eligible: isEligibleForDownload(offer, ignoredDevices),
      searchText: text,
    };
  });
}

export function filterRows(rows, { category, search, showExcluded }) {
  const needle = search.trim().toLowerCase();
  return rows.filter((row) =>
    (showExcluded || row.visible) &&
    (category === ALL_CATEGORIES || row.category === category) &&
    (needle === '' || row.searchText.includes(needle)));
}

// The "Select visible" box: checked, indeterminate or clear over the listed eligible rows.
export function visibleSelection(listed, selection) {
  const eligible = listed.filter((row) => row.eligible);
  const chosen = eligible.filter((row) => selection.includes(row.offer.id)).length;
  return { checked: eligible.length > 0 && chosen === eligible.length, indeterminate: chosen > 0 && chosen < eligible.length };
}

export function hiddenSelected(rows, listed, selection) {
  const shown = new Set(listed.map((row) => row.offer.id));
  return rows.filter((row) => row.eligible && selection.includes(row.offer.id) && !shown.has(row.offer.id)).length;
}

// What a searched source's status says beyond a failure: it answered (wholly or in part), it covers
// nothing of this PC, or this build does not offer it. Any other status is a source that was asked
// and could not be checked, so what it would offer is unknown.
const ANSWERED = ['checked', 'partial'];
// The back end writes some states in two spellings.
const NOT_FOR_THIS_PC = ['notApplicable', 'not-applicable', 'unsupported'];
const NOT_IN_THIS_BUILD = ['not-configured', 'notConfigured'];

const having = (sources, statuses) => sources.filter((source) => statuses.includes(source.status));

// The searched sources in the three groups the empty list names: those that failed (and their count),
// those that do not apply to this PC and those this build does not offer.
export function sourceStanding(sources) {
  const searched = sources ?? [];
  const known = [...ANSWERED, ...NOT_FOR_THIS_PC, ...NOT_IN_THIS_BUILD];
  const unchecked = searched.filter((source) => !known.includes(source.status));
  return {
    failed: unchecked.length,
    unchecked,
    notForThisPc: having(searched, NOT_FOR_THIS_PC),
    notInThisBuild: having(searched, NOT_IN_THIS_BUILD),
  };
}

// The searched sources that were asked and could not be checked.
export const uncheckedSources = (sources) => sourceStanding(sources).failed;
