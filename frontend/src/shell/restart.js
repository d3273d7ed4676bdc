// When the restart notice shows and what it offers, and when a restart review may be confirmed.
// The notice follows the restart status of the engine snapshot; only a reload forgets a request.

export const RESTART_REQUESTED_NOTICE = 'Restart requested from Windows. The session has not yet been confirmed closed.';

// What a postponement was given for: a new state or other operations bring the notice back.
export const postponeKey = (restart) =>
  `${restart?.state ?? ''}#${Array.isArray(restart?.operationIds) ? restart.operationIds.join('|') : ''}`;

// The code the engine gives an observation once it is older than it vouches for.
export const RESTART_NOT_CURRENT = 'notCurrent';

export const notCurrent = (restart) => restart?.code === RESTART_NOT_CURRENT;

// An observation that merely aged is no news: when the window last saw that very observation
// current and saying no restart was needed, no card asks the user to check again. `lastCurrent` is
// the last current observation the window saw ({ checkedAt, state }).
export function merelyAged(restart, lastCurrent) {
  return restart?.state === 'unknown' && notCurrent(restart) && restart.checkedAt != null &&
    lastCurrent?.checkedAt === restart.checkedAt && lastCurrent.state === 'notRequired';
}

export function restartNotice(restart, { busy, requested, postponed, lastCurrent = null }) {
  if (!restart || restart.state === 'notRequired' || merelyAged(restart, lastCurrent)) return null;
  if (restart.state !== 'required') return { kind: 'check', message: restart.message ?? '' };
  const waiting = busy || restart.installerBusy === true;
  return {
    kind: 'required',
    headline: postponed ? 'workspace.restart.postponed' : 'workspace.restart.needed',
    line: postponed ? null : waiting ? 'workspace.restart.wait' : 'workspace.restart.whenSaved',
    // Only an explicit false says the Windows installer is idle.
    restartDisabled: busy || restart.installerBusy !== false || requested,
    later: !postponed,
  };
}

export const restartExpired = (plan, now) => !(Math.floor(now) < plan.expiresAt);

export function canRestart(plan, { desktop, busy, consent, now }) {
  return desktop && !busy && consent && plan != null && typeof plan.id === 'string' && !restartExpired(plan, now);
}
