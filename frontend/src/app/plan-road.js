// The review road of the Updates page: a selection becomes a reviewed plan, shown in the review
// dialog, which is carried out, saved for later, or dropped; saved jobs are reviewed again,
// checked or removed. It lives beside the controller rather than in a screen, so that an answer
// that arrives while another page is shown is still judged, and a result stays held on every
// page. One request runs at a time.
//
// `send(command, args)` resolves with the answer or rejects with the failure text; `has(command)`
// tells whether this build answers it, and a command it lacks is never sent. `sample()` is true in
// the interface preview with its sample data, where a review is made up and nothing is sent.
// `hooks` tell the controller what the road did to the selection: `executed(review, action,
// result)`, `saved()`, `jobReviewed()` and `failed(text)`, which shows in the shared error banner.

import { failureText } from './busy-retry.js';
import {
  canSaveReview, executeRequest, offersSave, planSelectionProblem, prepareRequest, reviewValid, sampleReview,
} from '../shared/review/plans.js';

const IDLE = Object.freeze({
  working: null,
  ids: [],
  plan: null,
  action: 'download',
  opener: null,
  result: null,
  problem: null,
  checkedJob: null,
});

const NO_HOOKS = { executed() {}, saved() {}, jobReviewed() {}, failed() {} };
const randomUuid = () => globalThis.crypto.randomUUID();

export function createPlanRoad({
  send, has, sample = () => false, hooks = NO_HOOKS, now = () => Math.floor(Date.now() / 1000), uuid = randomUuid,
}) {
  let state = IDLE;
  const listeners = new Set();

  function set(patch) {
    state = { ...state, ...patch };
    for (const listener of listeners) listener(state);
  }

  // Runs one request; its answer is applied by `done`, its failure by `failed`.
  async function request(working, command, args, done, failed) {
    if (state.working !== null || !has(command)) return false;
    set({ working, problem: null });
    try {
      const answer = await send(command, args);
      set({ working: null });
      done(answer);
      return true;
    } catch (failure) {
      set({ working: null });
      failed(failureText(failure));
      return false;
    }
  }

  // A review opens only while its opener permits it: the user is still on the page visit that
  // asked and no other dialog is open. Otherwise the answer is dropped and the back end lets the
  // review expire.
  function open(plan, action, opener) {
    if (opener && !opener.permits()) return;
    set({ plan, action, opener });
  }

  // `offers` are the current search's updates, against which the selection is judged first; the
  // source of the chosen offers names the prepare command. A source whose review this build
  // lacks is said so, as a problem, rather than asked for.
  function prepare(requested, action, offers, { opener = null, devices = [] } = {}) {
    if (state.working !== null || state.plan !== null) return Promise.resolve(false);
    const ids = [...new Set(requested)];
    let problem = planSelectionProblem(ids, offers, action);
    const byId = new Map(offers.map((offer) => [offer.id, offer]));
    const chosen = problem ? [] : ids.map((id) => byId.get(id));
    if (!problem && sample()) {
      set({ ids });
      open(sampleReview(chosen, devices, { now: now(), uuid: uuid() }), action, opener);
      return Promise.resolve(true);
    }
    const formed = problem ? null : prepareRequest(chosen);
    if (!problem && (formed === null || !has(formed.command))) {
      if (formed?.command === 'prepare_install') return Promise.resolve(false);
      problem = 'plans.otherSource';
    }
    set({ ids, problem });
    if (problem) return Promise.resolve(false);
    return request('prepare', formed.command, formed.args, (plan) => open(plan, action, opener), hooks.failed);
  }

  // The dialog closes before the request goes, so that a failure shows in the shared banner with
  // nothing open; a refused execution would use the review up, so validity is checked first.
  function execute(accepted) {
    const { plan, action } = state;
    if (plan === null || state.working !== null || sample()) return Promise.resolve(false);
    const { command, args } = executeRequest(plan, action, accepted);
    if (!has(command) || !reviewValid(plan, { action, accepted, now: now() })) return Promise.resolve(false);
    set({ plan: null, opener: null });
    return request('execute', command, args, (result) => {
      set({ result });
      hooks.executed(plan, action, result);
    }, hooks.failed);
  }

  function save() {
    const { plan, action } = state;
    if (plan === null || !offersSave(plan) || !has('save_plan') ||
      !canSaveReview(plan, { busy: state.working !== null, preview: sample(), now: now() })) return Promise.resolve(false);
    set({ plan: null, opener: null });
    return request('save', 'save_plan', { planId: plan.id, action }, () => hooks.saved(), hooks.failed);
  }

  function reviewJob(job, opener = null) {
    if (state.working !== null || state.plan !== null || !has('prepare_saved_job')) return Promise.resolve(false);
    hooks.jobReviewed();
    return request(`job:${job.id}`, 'prepare_saved_job', { id: job.id },
      (plan) => {
        set({ ids: [] });
        open(plan, job.action, opener);
      },
      hooks.failed);
  }

  const checkJob = (job) => request(`job:${job.id}`, 'reconcile_saved_job', { id: job.id },
    (checkedJob) => set({ checkedJob }), hooks.failed);

  const removeJob = (job) => request(`job:${job.id}`, 'remove_saved_job', { id: job.id },
    () => set({ checkedJob: null }), hooks.failed);

  return {
    getState: () => state,
    has,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    prepare,
    execute,
    save,
    reviewJob,
    checkJob,
    removeJob,
    // Closing answers the opener, to which the focus may return.
    close: () => {
      const { opener } = state;
      if (state.plan !== null) set({ plan: null, opener: null });
      return opener;
    },
    dismissResult: () => set({ result: null }),
    // Leaving the preview or a new scan leaves nothing of the road behind.
    reset: () => {
      if (state.working === null) set(IDLE);
    },
  };
}
