import { describe, expect, it } from 'vitest';

import { INITIAL_STATUS, createStatusTracker } from '../../src/app/status.js';

const full = (revision, extra = {}) => ({ statusRevision: revision, inventory: null, search: null, operation: null, ...extra });
const short = (revision, extra = {}) => ({ statusRevision: revision, operation: null, updateFreshness: null, restartStatus: null, ...extra });

// Answers applied one after another, each to a fresh request; `null` marks an answer that must be dropped.
function applyInOrder(answers) {
  const tracker = createStatusTracker();
  let status = INITIAL_STATUS;
  return answers.map((answer) => {
    const merged = tracker.merge(tracker.begin(), answer, status);
    if (merged) status = merged;
    return merged;
  });
}

describe('status merge', () => {
  it.each([
    ['a full answer replaces the whole status, an inventory of null included',
      [full(3, { inventory: { devices: [] } }), full(4)], [full(3, { inventory: { devices: [] } }), full(4)]],
    ['a short answer with the known revision is written over the status',
      [full(5, { lastError: 'kept' }), short(5, { operation: { kind: 'search' } })],
      [full(5, { lastError: 'kept' }), { ...full(5, { lastError: 'kept' }), ...short(5, { operation: { kind: 'search' } }) }]],
    ['a short answer with another revision changes nothing', [full(5), short(6)], [full(5), null]],
    ['a short answer before any full answer changes nothing', [short(1)], [null]],
    ['a lower revision is ignored even in full form', [full(7), full(6)], [full(7), null]],
  ])('%s', (_, answers, expected) => {
    expect(applyInOrder(answers)).toEqual(expected);
  });

  it('applies only the answer to the latest request when answers arrive in reverse order', () => {
    const tracker = createStatusTracker();
    const first = tracker.begin();
    const second = tracker.begin();
    expect(tracker.merge(second, full(2), INITIAL_STATUS)).toEqual(full(2));
    expect(tracker.merge(first, full(2, { lastError: 'stale' }), full(2))).toBeNull();
    expect(tracker.knownRevision).toBe(2);
  });
});
