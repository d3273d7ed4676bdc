import { describe, expect, it, vi } from 'vitest';

import { CANCELLED_TEXT, retryWhileBusy } from '../../src/app/busy-retry.js';

const BUSY = 'Another operation is already running. Wait for it to finish.';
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
    const call = vi.fn().mockRejectedValueOnce(new Error(BUSY)).mockResolvedValue('answer');
    const wait = vi.fn(noWait);
    await expect(retryWhileBusy(call, { wait })).resolves.toBe('answer');
    expect(wait).toHaveBeenCalledExactlyOnceWith(750);
  });

  it('passes any other failure on at once', async () => {
    const call = vi.fn().mockRejectedValue('The data file is not accepted.');
    await expect(retryWhileBusy(call, { wait: noWait })).rejects.toBe('The data file is not accepted.');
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
