import { describe, expect, it } from 'vitest';

import { createLastScanCard, isLastScanEnabled, lastScanFailureText } from '../../../../src/features/scan/last-scan.js';

// A back end whose answers the test gives one call at a time, in any order.
function scriptedBackEnd() {
  const calls = [];
  const invoke = (command, args) => new Promise((resolve, reject) => calls.push({ command, args, resolve, reject }));
  const settle = async (index, value, ok = true) => {
    if (ok) calls[index].resolve(value);
    else calls[index].reject(value);
    for (let turn = 0; turn < 5; turn += 1) await Promise.resolve();
  };
  return { calls, invoke, settle };
}

const summary = (recordKey, fields = {}) => ({
  recordKey, scannedAt: 1_781_000_000, includesCatalog: true, deviceCount: 40, updateCount: 2, ...fields,
});
const savedOffer = (key, canReview = true) => ({
  key, title: `Offer ${key}`, source: 'windows-update', version: '2.0', deviceNames: ['Adapter'], canReview,
});

describe('last-scan card rules', () => {
  it.each([
    ['LAST_SCAN_UNAVAILABLE', 'Saved results are unavailable for this account and PC.'],
    ['LAST_SCAN_CHANGED', 'This offer no longer matches the saved driver and devices. Run a new scan for current offers.'],
    ['LAST_SCAN_LICENSE', 'Review the driver and confirm the download, including any required licence terms.'],
    ['LAST_SCAN_CONFIRM', 'Review the driver and confirm the download, including any required licence terms.'],
    ['LAST_SCAN_CHANGED ', 'LAST_SCAN_CHANGED '],
    ['Another operation is already running. Wait for it to finish.', 'Another operation is already running. Wait for it to finish.'],
  ])('says %j as %j', (text, shown) => {
    expect(lastScanFailureText(text)).toBe(shown);
  });

  it.each([
    ['idle in the window with no result', { host: true, scanPhase: 'idle', status: {}, startingScan: false }, true],
    ['in the web preview', { host: false, scanPhase: 'idle', status: {}, startingScan: false }, false],
    ['with a search result', { host: true, scanPhase: 'idle', status: { search: {} }, startingScan: false }, false],
    ['while a start is pending', { host: true, scanPhase: 'idle', status: {}, startingScan: true }, false],
    ['after a scan failed', { host: true, scanPhase: 'error', status: {}, startingScan: false }, false],
  ])('is enabled %s: %j', (_, situation, enabled) => {
    expect(isLastScanEnabled(situation)).toBe(enabled);
  });
});

describe('last-scan card', () => {
  it('applies only the latest read, and a failed read clears everything', async () => {
    const back = scriptedBackEnd();
    const card = createLastScanCard({ invoke: back.invoke });
    card.read();
    card.read();
    await back.settle(1, summary('new'));
    await back.settle(0, summary('old'));
    expect(card.getState().summary.recordKey).toBe('new');

    card.read();
    await back.settle(2, 'locked', false);
    expect(card.getState()).toMatchObject({ summary: null, readFailed: true });
  });

  it('treats an answer outstanding when focus was lost as outdated and shows the card as opening', async () => {
    const back = scriptedBackEnd();
    const card = createLastScanCard({ invoke: back.invoke });
    card.read();
    await back.settle(0, summary('a'));
    card.read();
    card.suspend();
    expect(card.getState().suspended).toBe(true);
    await back.settle(1, summary('b'));
    expect(card.getState().summary.recordKey).toBe('a');
    card.read();
    await back.settle(2, summary('a'));
    expect(card.getState().suspended).toBe(false);
  });

  it('opens the offers of an unchanged record and drops them when the record changes', async () => {
    const back = scriptedBackEnd();
    const card = createLastScanCard({ invoke: back.invoke });
    card.read();
    await back.settle(0, summary('a'));
    card.open();
    expect(card.getState().action).toBe('open');
    await back.settle(1, { summary: summary('a', { updateCount: 1 }), offers: [savedOffer('k1')] });
    expect(card.getState()).toMatchObject({ action: null, offers: [savedOffer('k1')], summary: { updateCount: 1 } });

    card.read();
    await back.settle(2, summary('b'));
    expect(card.getState()).toMatchObject({ offers: null, summary: { recordKey: 'b' } });
  });

  it('drops an action answer when the record changed while it ran', async () => {
    const back = scriptedBackEnd();
    const card = createLastScanCard({ invoke: back.invoke });
    card.read();
    await back.settle(0, summary('a'));
    card.open();
    card.read();
    await back.settle(2, summary('b'));
    await back.settle(1, { summary: summary('a'), offers: [savedOffer('k1')] });
    expect(card.getState()).toMatchObject({ offers: null, action: null, summary: { recordKey: 'b' } });
  });

  it('runs one action at a time and turns the back end code words into the card error', async () => {
    const back = scriptedBackEnd();
    const card = createLastScanCard({ invoke: back.invoke });
    card.read();
    await back.settle(0, summary('a'));
    card.check(savedOffer('k1'));
    card.check(savedOffer('k2'));
    expect(back.calls.map((call) => call.command)).toEqual(['last_scan_summary', 'prepare_last_scan_download']);
    expect(back.calls[1].args).toEqual({ key: 'k1' });
    await back.settle(1, 'LAST_SCAN_CHANGED', false);
    expect(card.getState().error).toBe('This offer no longer matches the saved driver and devices. Run a new scan for current offers.');

    card.check(savedOffer('k2'));
    await back.settle(2, { id: 'plan-1' });
    expect(card.getState()).toMatchObject({ review: { id: 'plan-1' }, error: null });
  });

  const review = (eulaText) => ({
    id: 'plan-1', createdAt: 1, expiresAt: 2, requiresAdmin: false, backupPolicy: 'p', warnings: [], queuedJobId: null,
    updates: [{ id: 'u', name: 'U', deviceNames: [], currentVersion: null, targetVersion: null, source: 'microsoft-catalog',
      canInstall: false, eulaText, sizeBytes: 1 }],
  });

  async function reviewed(plan) {
    const back = scriptedBackEnd();
    const card = createLastScanCard({ invoke: back.invoke });
    card.read();
    await back.settle(0, summary('a'));
    card.check(savedOffer('k1'));
    await back.settle(1, plan);
    return { back, card };
  }

  it('sends no download of a review whose licence terms are not accepted', async () => {
    const { back, card } = await reviewed(review('Terms.'));
    await card.download(false);
    expect(back.calls).toHaveLength(2);
    card.download(true);
    expect(back.calls[2]).toMatchObject({
      command: 'execute_last_scan_download', args: { planId: 'plan-1', confirmed: true, acceptEula: true },
    });
    await back.settle(2, { message: 'Saved.' });
    expect(card.getState()).toMatchObject({ review: null, result: { message: 'Saved.' }, error: null });
  });

  it('keeps the review open while its download runs, and closes it only afterwards', async () => {
    const { back, card } = await reviewed(review(null));
    card.download(false);
    card.closeReview();
    expect(card.getState().review).toMatchObject({ id: 'plan-1' });
    await back.settle(2, { message: 'Saved.' });
    card.dismissResult();
    expect(card.getState()).toMatchObject({ review: null, result: null });

    const again = await reviewed(review(null));
    again.card.closeReview();
    expect(again.card.getState()).toMatchObject({ review: null, action: null });
    expect(again.back.calls.map((call) => call.command)).not.toContain('execute_last_scan_download');
  });

  it.each([
    ['a code word', 'LAST_SCAN_CHANGED', 'This offer no longer matches the saved driver and devices. Run a new scan for current offers.'],
    ['the source\'s own refusal', 'The Intel offer changed. Scan again.', 'The Intel offer changed. Scan again.'],
  ])('shows %s refusing the download in the review, sends it no more, and keeps it on the card once closed', async (_, text, shown) => {
    const { back, card } = await reviewed(review(null));
    card.download(false);
    expect(back.calls[2].args).toEqual({ planId: 'plan-1', confirmed: true, acceptEula: false });
    await back.settle(2, text, false);
    expect(card.getState()).toMatchObject({ review: { id: 'plan-1' }, reviewFailure: shown, result: null, error: null });
    await card.download(false);
    expect(back.calls).toHaveLength(3);
    card.closeReview();
    expect(card.getState()).toMatchObject({ review: null, reviewFailure: null, error: shown });
    card.check(savedOffer('k1'));
    await back.settle(3, review(null));
    expect(card.getState()).toMatchObject({ review: { id: 'plan-1' }, reviewFailure: null, error: null });
  });

  it.each([
    ['a restore answering null', 'restore_last_scan'],
    ['a check answering null', 'prepare_last_scan_download'],
  ])('forgets the saved scan on %s', async (_, command) => {
    const back = scriptedBackEnd();
    const card = createLastScanCard({ invoke: back.invoke });
    card.read();
    await back.settle(0, summary('a'));
    if (command === 'restore_last_scan') card.open();
    else card.check(savedOffer('k1'));
    await back.settle(1, null);
    expect(card.getState()).toMatchObject({ summary: null, offers: null, unavailable: true });
  });
});
