// The page's copy of the engine status and the rules that keep it current: answers are applied
// in the order their requests were made, and a revision never goes backwards.

export const INITIAL_STATUS = Object.freeze({
  inventory: null,
  search: null,
  operation: null,
  lastError: null,
  stagedIds: [],
});

// Keys of the short answer form, which the back end sends while the revision is unchanged.
const SHORT_FORM_KEYS = ['statusRevision', 'operation', 'updateFreshness', 'restartStatus'];

export function createStatusTracker() {
  let next = 0;
  let applied = 0;
  let knownRevision = null;

  return {
    get knownRevision() {
      return knownRevision;
    },

    // Numbers a new request; the number decides later whether its answer may still be applied.
    begin() {
      next += 1;
      return next;
    },

    // The merged status, or null when the answer must be dropped.
    merge(request, answer, current) {
      if (request <= applied || answer === null || typeof answer !== 'object') return null;
      const revision = answer.statusRevision ?? null;
      if (revision !== null && knownRevision !== null && revision < knownRevision) return null;
      let merged;
      if ('inventory' in answer) {
        merged = answer;
      } else if (revision !== null && revision === knownRevision) {
        merged = { ...current };
        for (const key of SHORT_FORM_KEYS) {
          if (key in answer) merged[key] = answer[key];
        }
      } else {
        return null;
      }
      applied = request;
      knownRevision = revision;
      return merged;
    },
  };
}
