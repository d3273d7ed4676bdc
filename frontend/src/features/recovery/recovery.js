// The Recovery page's rules: when a restore-point review or a restoration plan may be confirmed,
// how their results read, and how the lists of restoration results change.

// A restore-point review is valid for exactly this long; any other span is not a review we made.
export const RESTORE_POINT_REVIEW_SECONDS = 300;

const positiveSafe = (value) => Number.isSafeInteger(value) && value > 0;

export function restorePointReviewValid(plan, now) {
  return plan != null && typeof plan.id === 'string' && plan.id !== '' && positiveSafe(plan.createdAt) &&
    Number.isSafeInteger(plan.expiresAt) && plan.expiresAt - plan.createdAt === RESTORE_POINT_REVIEW_SECONDS &&
    Number.isFinite(now) && now >= plan.createdAt && now < plan.expiresAt;
}

export const creationAvailable = (review, desktop) =>
  desktop && review?.creationAvailable === true && !review.blocker;

export function canCreateRestorePoint(review, { desktop, busy, consent, now }) {
  return desktop && !busy && consent && creationAvailable(review, desktop) && restorePointReviewValid(review.plan, now);
}

// The headline and the notes of a creation outcome.
export function creationView(outcome) {
  const created = outcome.status === 'created' && outcome.mayHaveCreated === true && positiveSafe(outcome.restorePointId);
  const uncertain = !created && outcome.mayHaveCreated === true;
  let headline = 'workspace.recovery.point.unavailable';
  if (created) headline = 'workspace.recovery.point.created';
  else if (uncertain) headline = 'workspace.recovery.point.uncertain';
  else if (outcome.status === 'skipped-frequency') headline = 'workspace.recovery.point.skipped';
  else if (outcome.status === 'disabled') headline = 'workspace.recovery.point.disabled';
  return { created, uncertain, headline, disabledNote: outcome.status === 'disabled' && !uncertain };
}

export const restorationExpired = (plan, now) => !(now >= plan.createdAt && now < plan.expiresAt);

export function canRestore(plan, { desktop, busy, consent, now }) {
  return desktop && !busy && consent && plan != null && typeof plan.id === 'string' && plan.id !== '' &&
    Number.isFinite(plan.createdAt) && Number.isFinite(plan.expiresAt) && !restorationExpired(plan, now);
}

const BLOCKERS = [
  'currentDriverChanged', 'alreadyAtRecordedTarget', 'targetPackageNotStaged', 'noExactRecordedCandidate',
  'ambiguousRecordedCandidate', 'packageAuthenticationRequired', 'packageEffectsReviewRequired',
  'recordedBackupIdentityRequired', 'currentWindowsPolicyReviewRequired', 'protectedRecoveryPlanRequired',
  'recoveryExecutionNotEnabled',
];

export const blockerKey = (blocker) =>
  `workspace.recovery.blocker.${BLOCKERS.includes(blocker) ? blocker : 'other'}`;

export function restorationHeadline(outcome) {
  if (outcome === 'restored') return 'workspace.recovery.result.restored';
  if (outcome === 'pendingRestart') return 'workspace.recovery.result.pendingRestart';
  return 'workspace.recovery.result.other';
}

export function observationKey(status) {
  if (status === 'targetObserved') return 'workspace.recovery.observation.target';
  if (status === 'priorStateObserved') return 'workspace.recovery.observation.prior';
  return 'workspace.recovery.observation.other';
}

// A new answer goes to the top, replacing an earlier answer of the same operation.
export const withResultFirst = (results, result) =>
  [result, ...results.filter((each) => each.operationId !== result.operationId)];

// A reconciled answer takes its operation's place.
export const withResultReplaced = (results, result) =>
  results.map((each) => (each.operationId === result.operationId ? result : each));

// The description Windows will carry is a readable name followed by the review's identity, which
// the confirmation matches exactly; the page shows the two apart.
export function describedPoint(plan) {
  const description = typeof plan.description === 'string' ? plan.description : '';
  const id = typeof plan.id === 'string' ? plan.id : '';
  if (id === '' || !description.endsWith(` ${id}`)) return { name: description, identity: null };
  return { name: description.slice(0, -id.length - 1), identity: id };
}
