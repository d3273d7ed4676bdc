import { describe, expect, it, vi } from 'vitest';

import { CANCELLED_TEXT, retryWhileBusy } from '../../src/app/busy-retry.js';
import { CommandFailure } from '../../src/host.js';

const BUSY = new CommandFailure('Another operation is already running. Wait for it to finish.', 'busy');
const noWait = () => Promise.resolve();

describe('busy retry', () => {
  it('sends a command at most nine times while the back end stays busy', async () => {
    const call = vi.fn().mockRejectedValue(BUSY);
    await expect(retryWhileBusy(call, { wait: noWait })).rejects.toBe(BUSY);
    expect(call).toHaveBeenCalledTimes(9);
  });

  it.each([
    [-1, 1], [0, 1], [2.5, 3], [Number.NaN, 9], [Number.POSITIVE_INFINITY, 9],
  ])('ends with a retry count of %s after %i calls', async (retries, calls) => {
    const call = vi.fn().mockRejectedValue(BUSY);
    await expect(retryWhileBusy(call, { retries, wait: noWait })).rejects.toBe(BUSY);
    expect(call).toHaveBeenCalledTimes(calls);
  });

  it('returns the answer once the back end is free', async () => {
    const call = vi.fn().mockRejectedValueOnce(BUSY).mockResolvedValue('answer');
    const wait = vi.fn(noWait);
    await expect(retryWhileBusy(call, { wait })).resolves.toBe('answer');
    expect(wait).toHaveBeenCalledExactlyOnceWith(750);
  });

  // The kind decides, never the words: a busy refusal in other words is retried, and the busy
  // sentence of any other kind, or of no kind at all, is passed on.
  it.each([
    ['a busy kind in other words', new CommandFailure('The catalog is being read.', 'busy'), 2],
    ['the busy sentence as plain text', 'Another operation is already running. Wait for it to finish.', 1],
    ['the busy sentence in an error of the page', new Error('Another operation is already running.'), 1],
    ['the busy sentence of another kind', new CommandFailure('Another operation is already running.', 'invalid'), 1],
    ['a failure without a kind word', new CommandFailure('The data file is not accepted.', ''), 1],
  ])('decides on %s by its kind', async (_, failure, calls) => {
    const call = vi.fn().mockRejectedValueOnce(failure).mockResolvedValue('answer');
    const outcome = retryWhileBusy(call, { wait: noWait });
    if (calls === 2) await expect(outcome).resolves.toBe('answer');
    else await expect(outcome).rejects.toBe(failure);
    expect(call).toHaveBeenCalledTimes(calls);
  });

  it('passes any other failure on at once', async () => {
    const refused = new CommandFailure('The data file is not accepted.', 'invalid');
    const call = vi.fn().mockRejectedValue(refused);
    await expect(retryWhileBusy(call, { wait: noWait })).rejects.toBe(refused);
    expect(call).toHaveBeenCalledTimes(1);
  });

  it('stops when the page is gone, before the first call or after a wait', async () => {
    const call = vi.fn().mockRejectedValue(BUSY);
    await expect(retryWhileBusy(call, { wait: noWait, alive: () => false })).rejects.toThrow(CANCELLED_TEXT);
    expect(call).not.toHaveBeenCalled();

    let alive = true;
    const wait = () => { alive = false; return Promise.resolve(); };
    await expect(retryWhileBusy(call, { wait, alive: () => alive })).rejects.toBe(BUSY);
    expect(call).toHaveBeenCalledTimes(1);
  });
});
