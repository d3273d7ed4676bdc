import { FAILURE_KINDS, failureKind } from '../host.js';

// The back end runs one operation at a time and refuses the others as busy; reads that collide
// with a running operation are simply tried again a little later.
export const BUSY_RETRIES = 8;
export const BUSY_RETRY_DELAY_MS = 750;
export const CANCELLED_TEXT = 'Operation cancelled.';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function failureText(failure) {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export async function retryWhileBusy(call, {
  retries = BUSY_RETRIES,
  delayMs = BUSY_RETRY_DELAY_MS,
  alive = () => true,
  wait = sleep,
} = {}) {
  if (!alive()) throw new Error(CANCELLED_TEXT);
  // A count that is not a whole number of retries (negative, fractional, NaN, Infinity) must not
  // keep a busy back end in a loop that never ends.
  const allowed = Number.isFinite(retries) ? Math.max(0, Math.floor(retries)) : BUSY_RETRIES;
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await call();
    } catch (failure) {
      if (failureKind(failure) !== FAILURE_KINDS.busy || attempt >= allowed || !alive()) throw failure;
      await wait(delayMs);
      if (!alive()) throw failure;
    }
  }
}
