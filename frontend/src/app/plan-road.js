// The plan road of the Updates page: a selection becomes a reviewed plan, which is carried out,
// saved for later, or dropped; saved jobs are reviewed again, checked or removed. It lives beside
// the controller rather than in a screen, so that an answer that arrives while another page is
// shown is still there on return. One request runs at a time. A failure of the review stays with
// its panel (`failure`); the saved jobs' actions are the user's own commands, whose failures the
// page's shared error box shows.
//
// `send(command, args, { shared })` resolves with the answer or rejects with the failure text
// (`shared`: the call shows its own failure); `has(command)` tells whether this build answers it,
// and a command it lacks is never sent.

import { failureText } from './busy-retry.js';
import { executeRequest, executionProblem, hasVendorUpdate, planSelectionProblem, prepareRequest } from '../screens/plans.js';

const IDLE = Object.freeze({
  working: null,
  ids: [],
  plan: null,
  action: 'download',
  accepted: false,
  result: null,
  savedJob: null,
  problem: null,
  failure: null,
  checkedJob: null,
});

export function createPlanRoad({ send, has, now = () => Math.floor(Date.now() / 1000) }) {
  let state = IDLE;
  const listeners = new Set();
  // Where a saved job's review came from: whether its answer may still open, and where the
  // keyboard returns when it closes.
  let opener = null;

  function set(patch) {
    state = { ...state, ...patch };
    for (const listener of listeners) listener(state);
  }

  // Runs one request; its answer is applied by `done`, its failure by `failed`.
  async function request(working, command, args, done, failed, shared = false) {
    if (state.working !== null || !has(command)) return false;
    set({ working, failure: null, problem: null });
    try {
      const answer = await send(command, args, { shared });
      set({ working: null });
      done(answer);
      return true;
    } catch (failure) {
      set({ working: null });
      failed(failureText(failure));
      return false;
    }
  }

  const showPlan = (plan, action) => ({
    plan, action, accepted: false, result: null, savedJob: null, checkedJob: null,
  });

  // `offers` are the current search's updates, against which the selection is judged first.
  // The source of the chosen offers names the prepare command; a source whose review this build
  // lacks is said so, as a problem, rather than asked for.
  function prepare(ids, action, offers) {
    if (state.working !== null) return Promise.resolve(false);
    let problem = planSelectionProblem(ids, offers, action);
    const byId = new Map(offers.map((offer) => [offer.id, offer]));
    const formed = problem ? null : prepareRequest(ids.map((id) => byId.get(id)));
    if (!problem && (formed === null || !has(formed.command))) {
      if (formed?.command === 'prepare_install') return Promise.resolve(false);
      problem = 'plans.otherSource';
    }
    opener = null;
    set({ ids: [...ids] });
    if (problem) {
      set({ ...showPlan(null, action), problem, failure: null });
      return Promise.resolve(false);
    }
    return request('prepare', formed.command, formed.args, (plan) => set(showPlan(plan, action)),
      (text) => set({ ...showPlan(null, action), failure: text }));
  }

  // A refused execution uses the plan up, so the page checks what it can before it asks.
  function execute() {
    const { plan, action, accepted } = state;
    if (plan === null || state.working !== null) return Promise.resolve(false);
    const { command, args } = executeRequest(plan, action, accepted);
    if (!has(command)) return Promise.resolve(false);
    const problem = executionProblem(plan, { action, accepted, now: now() });
    if (problem) {
      set({ problem });
      return Promise.resolve(false);
    }
    // A confirmed review is followed by the page's refresh, not by a return of the keyboard.
    opener = null;
    return request('execute', command, args,
      (result) => set({ plan: null, result }),
      (text) => set({ plan: null, failure: text }));
  }

  // A failed save leaves the plan as it was, so it may still be carried out.
  // A vendor download is carried out now or reviewed again later; it is never queued.
  function save() {
    const { plan, action } = state;
    if (plan === null || plan.queuedJobId != null || hasVendorUpdate(plan)) return Promise.resolve(false);
    return request('save', 'save_plan', { planId: plan.id, action }, (savedJob) => set({ plan: null, savedJob }),
      (text) => set({ failure: text }));
  }

  const shown = () => {};

  // `from` ({ mayOpen(), returnFocus() }): an answer that arrives after the user moved to another
  // page, or while another dialog is open, is dropped and left to expire in the back end.
  function reviewJob(job, from = null) {
    if (state.working !== null || !has('prepare_saved_job')) return Promise.resolve(false);
    return request(`job:${job.id}`, 'prepare_saved_job', { id: job.id }, (plan) => {
      if (from !== null && !from.mayOpen()) return;
      opener = from;
      set({ ...showPlan(plan, job.action), ids: [] });
    }, shown, true);
  }

  const checkJob = (job) => request(`job:${job.id}`, 'reconcile_saved_job', { id: job.id },
    (checkedJob) => set({ checkedJob }), shown, true);

  const removeJob = (job) => request(`job:${job.id}`, 'remove_saved_job', { id: job.id },
    () => set({ checkedJob: null }), shown, true);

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
    choose: (action) => set({ action, problem: null }),
    accept: (accepted) => set({ accepted: accepted === true, problem: null }),
    close: () => {
      if (state.working !== null) return;
      const from = opener;
      opener = null;
      set(IDLE);
      from?.returnFocus();
    },
  };
}
