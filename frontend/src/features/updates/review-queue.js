// Reviewing a whole selection of the Updates page: every eligible offer among it is queued in
// review batches, and the first batch's review is asked for.

import { batchDownloads, isEligibleForDownload, isStale } from '../../shared/offers.js';

export const UNBATCHABLE_SELECTION =
  'One selected source cannot be reviewed for download. Choose supported offers individually.';

export function createReviewQueue({ get, set, isFree, navigate, requestReview }) {
  return function reviewAll(ids) {
    const state = get();
    if (!isFree() || isStale(state.status, state)) return;
    const wanted = new Set(ids);
    const offers = (state.status.search?.updates ?? [])
      .filter((offer) => wanted.has(offer.id) && isEligibleForDownload(offer, state.settings.ignoredDevices));
    if (offers.length === 0 || offers.length !== wanted.size) return;
    const batches = batchDownloads(offers);
    if (batches.flat().length !== offers.length) {
      set({ error: UNBATCHABLE_SELECTION });
      return;
    }
    set({ selection: offers.map((offer) => offer.id), queue: batches, updatesMode: 'custom' });
    navigate('updates');
    requestReview(batches[0], 'download');
  };
}
