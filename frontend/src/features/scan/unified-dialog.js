// The unified download dialog opens on a selection of the unified results, with the offers it
// was made from; while it is open the application counts as busy. Closing it reads again what
// its downloads changed.

import { failureText } from '../../app/busy-retry.js';
import { isStale } from '../../shared/offers.js';

export function createUnifiedDialog({ host, get, set, alive, isFree, refreshAll }) {
  function openUnifiedDownload(selection) {
    const state = get();
    if (!host || state.preview || !isFree() || state.unifiedDownload !== null) return false;
    if (selection.standardIds.length > 0 && isStale(state.status, state)) return false;
    set({ unifiedDownload: { selection, offers: state.status.search?.updates ?? [] }, downloadActivity: true });
    return true;
  }

  function closeUnifiedDownload() {
    set({ unifiedDownload: null, downloadActivity: false });
    refreshAll().catch((failure) => alive() && set({ error: failureText(failure) }));
  }

  return { openUnifiedDownload, closeUnifiedDownload };
}
