// The saved last scan's card: reading its summary, opening its offers, checking one offer
// before a download and carrying that review out. Reads may overlap, and only the latest one
// counts; actions run one at a time, and an action's answer counts only when the saved record
// stayed the same meanwhile.

import { licensedUpdates } from '../../shared/review/plans.js';

const UNAVAILABLE = 'Saved results are unavailable for this account and PC.';
const CONFIRM = 'Review the driver and confirm the download, including any required licence terms.';

// The back end's code words and what the card says for them; other failures show their own text.
const FAILURES = {
  LAST_SCAN_UNAVAILABLE: UNAVAILABLE,
  LAST_SCAN_CHANGED: 'This offer no longer matches the saved driver and devices. Run a new scan for current offers.',
  LAST_SCAN_LICENSE: CONFIRM,
  LAST_SCAN_CONFIRM: CONFIRM,
};

export const LAST_SCAN_READ_INTERVAL_MS = 60_000;

export function lastScanFailureText(text) {
  return FAILURES[text] ?? text;
}

// The card is offered only in the desktop window, before any result and while nothing starts.
export function isLastScanEnabled({ host, scanPhase, status, startingScan }) {
  return host && scanPhase === 'idle' && status.search == null && !startingScan;
}

// `reviewFailure` is why the open review's download was refused, shown in the review itself.
const EMPTY = { summary: null, offers: null, error: null, action: null, review: null, reviewFailure: null, result: null };

export function createLastScanCard({ invoke, onChange = () => {} }) {
  let state = { ...EMPTY, readFailed: false, unavailable: false, suspended: false };
  let latestRead = 0;
  let pendingRead = Promise.resolve();
  let readFailures = 0;

  function set(patch) {
    state = { ...state, ...patch };
    onChange(state);
  }

  function applySummary(summary) {
    if (summary?.recordKey !== state.summary?.recordKey) set({ ...EMPTY, summary });
    else set({ summary });
  }

  async function read() {
    const id = ++latestRead;
    const request = invoke('last_scan_summary', {});
    pendingRead = request.then(() => {}, () => {});
    try {
      const summary = await request;
      if (id !== latestRead) return;
      set({ readFailed: false, suspended: false });
      applySummary(summary);
    } catch {
      if (id !== latestRead) return;
      readFailures += 1;
      set({ ...EMPTY, readFailed: true, suspended: false });
    }
  }

  // Focus lost or the page hidden: what is still on its way is outdated, and the next read decides.
  function suspend() {
    latestRead += 1;
    if (state.summary) set({ suspended: true });
  }

  // Runs one action; its answer is applied after any read in progress, and only for the same record.
  // `failed` answers true when it showed the failure itself.
  async function act(name, command, args, apply, failed = () => false) {
    if (state.action || !state.summary) return;
    const key = state.summary.recordKey;
    const failuresBefore = readFailures;
    set({ action: name, error: null });
    let outcome;
    try {
      outcome = { ok: true, value: await invoke(command, args) };
    } catch (failure) {
      outcome = { ok: false, text: String(failure) };
    }
    await pendingRead;
    if (state.summary?.recordKey !== key || readFailures !== failuresBefore) return;
    set({ action: null });
    if (outcome.ok) apply(outcome.value);
    else if (!failed(lastScanFailureText(outcome.text))) set({ error: lastScanFailureText(outcome.text) });
  }

  const open = () => act('open', 'restore_last_scan', {}, (restored) => {
    if (restored === null) {
      set({ ...EMPTY, unavailable: true });
      return;
    }
    const same = restored.summary.recordKey === state.summary?.recordKey;
    applySummary(restored.summary);
    if (same) set({ offers: restored.offers });
  });

  // Nothing saved any more answers null.
  const check = (offer) => act(`check:${offer.key}`, 'prepare_last_scan_download', { key: offer.key },
    (review) => set(review === null ? { ...EMPTY, unavailable: true } : { review, reviewFailure: null, result: null }));

  // The back end takes the review with the first download request, refused or not, so a review
  // whose licence terms are not accepted is never sent, and a refused one is not sent again: the
  // refusal, in the source's own words, stays in the review until the user closes it.
  function download(acceptEula) {
    const { review } = state;
    if (!review || state.reviewFailure || (licensedUpdates(review).length > 0 && acceptEula !== true)) {
      return Promise.resolve();
    }
    return act('download', 'execute_last_scan_download', { planId: review.id, confirmed: true, acceptEula: acceptEula === true },
      (result) => set({ review: null, result }), (text) => {
        set({ reviewFailure: text });
        return true;
      });
  }

  return {
    getState: () => state,
    read,
    suspend,
    open,
    check,
    download,
    close: () => set({ offers: null, review: null, reviewFailure: null, result: null }),
    // Closing the review is refused while its download runs, as the dialog's own buttons are. A
    // refusal shown in it stays on the card once it is closed.
    closeReview: () => {
      if (state.action === null) set({ review: null, reviewFailure: null, error: state.reviewFailure ?? state.error });
    },
    dismissResult: () => set({ result: null }),
  };
}
