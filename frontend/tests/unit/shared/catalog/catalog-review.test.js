import { describe, expect, it, vi } from 'vitest';

import {
  canDownload, clampPage, filterCandidates, installedVersions, isReviewExpired, isVerifiedResult, MAX_SELECTED_PACKAGES,
  packageCandidates, packageReviewRefusal, packageStatusText, pageOf, resultInstalled, SCAN_AGAIN_FOR_REVIEW,
  selectionsToCheck, selectPage, toggleSelected,
} from '../../../../src/shared/catalog/catalog-packages.js';
import {
  createResolutionCache, hasWorkLeft, isResolutionValid, madeNoProgress, MAX_RESOLUTION_CANDIDATES, progressAddsUp, rankedVersion,
  relationLabel, reviewPackages, runLabel, selectHighestVersions,
} from '../../../../src/shared/catalog/catalog-resolution.js';

const DIGEST = 'ab'.repeat(32);
const inventory = {
  scannedAt: 1_700_000_000,
  devices: [
    { id: 'PCI\\A', name: 'Wi-Fi', driverVersion: '1.0.0.1' },
    { id: 'PCI\\B', name: 'Audio', driverVersion: null },
    { id: 'PCI\\C', name: 'Wi-Fi', driverVersion: '2.0' },
  ],
};
const row = (updateId, extra = {}) => ({ updateId, title: `${updateId} driver`, version: '1.2', bytes: 1024, ...extra });
const query = (id, deviceIndices, rows, status = 'checked') => ({ id, hardwareId: id, deviceIndices, status, hasMore: false, rows });
const catalogWith = (queries) => ({
  inventoryScannedAt: inventory.scannedAt, deviceCount: 3, routedDeviceCount: 3, queryCount: queries.length,
  completedQueryCount: queries.length, failedQueryCount: 0, running: false, cancelled: false, queries, routes: [],
});
const device = (deviceId, candidateVersion, extra = {}) => ({
  deviceId, name: deviceId, exactHardwareIds: ['X'], compatibleModelIds: [], classMatches: true, classReviewRequired: false,
  installedVersion: '1.0', candidateVersion, installedProvider: 'Intel', candidateProvider: 'Intel', providerMatches: true,
  status: 'newer', ...extra,
});
const candidate = (updateId, devices, extra = {}) => ({
  updateId, queryId: 'q1', status: 'reviewable', title: updateId, message: '', packageSha256: null, devices, ...extra,
});
const resolutionWith = (candidates, extra = {}) => ({
  inventoryScannedAt: inventory.scannedAt, total: candidates.length, completed: candidates.length, pending: 0, failed: 0,
  reviewable: candidates.length, running: false, cancelled: false, candidates, ...extra,
});
const ids = (resolution) => resolution.candidates.map((item) => item.updateId);

describe('candidate resolution validity', () => {
  const catalog = catalogWith([query('q1', [0], [row('U-1'), row('u-2')])]);
  it.each([
    ['a resolution of this search', resolutionWith([candidate('u-1', [device('PCI\\A', '1.2')])]), true],
    ['an update found only in another query', resolutionWith([candidate('u-1', [], { queryId: 'q2' })]), false],
    ['an update the search never found', resolutionWith([candidate('u-3', [])]), false],
    ['an update identifier padded with a space', resolutionWith([candidate('u-1 ', [])]), false],
    ['a device that is not on this PC', resolutionWith([candidate('u-1', [device('PCI\\a', '1.2')])]), false],
    ['another scan', resolutionWith([], { inventoryScannedAt: 1 }), false],
    ['candidates that are no list', resolutionWith([], { candidates: {} }), false],
    ['more candidates than any search gives', resolutionWith(Array(MAX_RESOLUTION_CANDIDATES + 1).fill(candidate('u-1', []))), false],
    ['no resolution', null, false],
    ['a candidate without an update identifier, over a row without one',
      resolutionWith([candidate(undefined, [])]), false, catalogWith([query('q1', [0], [{ title: 'x' }])])],
    ['a query identifier that only reads the same', resolutionWith([candidate('u-1', [], { queryId: '1' })]), false,
      catalogWith([query(1, [0], [row('u-1')])])],
    ['a search with damaged rows', resolutionWith([candidate('u-1', [])]), true,
      catalogWith([query('q1', [0], [null, row('u-1')]), query('q2', [0], {})])],
    ['any resolution over a catalog state of another inventory', resolutionWith([]), false, { ...catalog, inventoryScannedAt: 1 }],
  ])('%s: %s', (_, resolution, valid, over = catalog) => {
    expect(isResolutionValid(resolution, over, inventory)).toBe(valid);
  });
});

describe('batch progress', () => {
  const answer = (completed, pending, total, failed = 0) => ({ completed, pending, total, failed });
  it.each([
    ['adding up', answer(5, 5, 10), true],
    ['five and four of ten', answer(5, 4, 10), false],
    ['more failures than completed', answer(2, 0, 2, 3), false],
    ['a fraction', answer(0.5, 0.5, 1), false],
    ['a negative count', answer(-1, 2, 1), false],
    ['no answer', null, false],
  ])('%s: %s', (_, value, adds) => expect(progressAddsUp(value)).toBe(adds));

  it('calls a batch that completed nothing new a stall, and the first batch never', () => {
    expect(madeNoProgress(null, answer(0, 4, 4))).toBe(false);
    expect(madeNoProgress(answer(2, 2, 4), answer(2, 2, 4))).toBe(true);
    expect(madeNoProgress(answer(2, 2, 4), answer(3, 1, 4))).toBe(false);
  });

  it.each([
    [null, 'Find reviewable packages', true],
    [resolutionWith([], { completed: 0, pending: 3, total: 3 }), 'Find reviewable packages', true],
    [resolutionWith([], { completed: 2, pending: 1, total: 3 }), 'Continue compatibility review', true],
    [resolutionWith([], { completed: 3, failed: 1, total: 3 }), 'Continue compatibility review', true],
    [resolutionWith([], { completed: 3, total: 3 }), 'Continue compatibility review', false],
  ])('offers the run for %j as %s (work left: %s)', (resolution, label, left) => {
    expect(runLabel(resolution)).toBe(label);
    expect(hasWorkLeft(resolution)).toBe(left);
  });
});

describe('highest-version selection', () => {
  it.each([
    ['1.2.3.10', [1, 2, 3, 10]],
    ['7', [7, 0, 0, 0]],
    ['65535.0', [65_535, 0, 0, 0]],
    ['65536.0', null],
    ['1.2.3.4.5', null],
    ['1.2a', null],
    ['', null],
  ])('ranks %j as %j', (text, groups) => expect(rankedVersion(text)).toEqual(groups));

  const sameEvidence = () => [device('PCI\\A', '2.0', { exactHardwareIds: ['Y', 'X'] })];
  it.each([
    ['keeps the numerically highest version per device and provider',
      [candidate('a', [device('PCI\\A', '1.2.3.9')]), candidate('b', [device('PCI\\A', '1.2.3.10')])], {}, ['b']],
    ['lets no later lower version replace a higher one',
      [candidate('a', [device('PCI\\A', '1.2.3.10')]), candidate('b', [device('PCI\\A', '1.2.3.9')])], {}, ['a']],
    ['keeps every candidate at an equal highest version',
      [candidate('a', [device('PCI\\A', '2.0')]), candidate('b', [device('PCI\\A', '2.0.0.0')])], {}, ['a', 'b']],
    ['groups providers apart, trimmed and in any case, and Windows checks apart from the others', [
      candidate('a', [device('PCI\\A', '3.0', { candidateProvider: ' INTEL ' })]),
      candidate('b', [device('PCI\\A', '2.0')]),
      candidate('c', [device('PCI\\A', '1.0', { candidateProvider: 'Realtek' })]),
      candidate('d', [device('PCI\\A', '1.0', { status: 'nativeReviewRequired' })]),
    ], {}, ['a', 'c', 'd']],
    ['leaves out versions that cannot be ranked, blank providers, other relations and unreviewable candidates', [
      candidate('a', [device('PCI\\A', '1.70000')]),
      candidate('b', [device('PCI\\A', '1.0', { candidateProvider: ' ' })]),
      candidate('c', [device('PCI\\A', '1.0', { status: 'currentOrOlder' })]),
      candidate('d', [device('PCI\\A', '1.0')], { status: 'failed' }),
    ], {}, []],
    ['leaves out an unusable version even beside a usable lower one',
      [candidate('a', [device('PCI\\A', '1.2.3.70000')]), candidate('b', [device('PCI\\A', '1.2')])], {}, ['b']],
    ['leaves a different provider out of the default view',
      [candidate('a', [device('PCI\\A', '9.0', { status: 'providerReplacement' })])], {}, []],
    ['shows a different provider among the alternatives',
      [candidate('a', [device('PCI\\A', '9.0', { status: 'providerReplacement' })])], { alternatives: true }, ['a']],
    ['groups catalog duplicates by digest in any case and sorted evidence, keeping the smallest update identifier', [
      candidate('Z-2', sameEvidence(), { packageSha256: DIGEST }),
      candidate('a-1', [device('PCI\\A', '2.0', { exactHardwareIds: ['X', 'Y'] })], { packageSha256: DIGEST.toUpperCase() }),
    ], {}, ['a-1']],
    ['keeps duplicates with different digests apart', [
      candidate('b', sameEvidence(), { packageSha256: DIGEST }), candidate('a', sameEvidence(), { packageSha256: 'cd'.repeat(32) }),
    ], {}, ['b', 'a']],
    ['keeps every candidate without a usable digest',
      [candidate('b', sameEvidence(), { packageSha256: 'short' }), candidate('a', sameEvidence())], {}, ['b', 'a']],
    ['keeps a digest that is no text as a candidate without one',
      [candidate('a', sameEvidence(), { packageSha256: [DIGEST] })], {}, ['a']],
    ['compares update identifiers lower-cased as reported, never trimmed', [
      candidate('b', sameEvidence(), { packageSha256: DIGEST }), candidate(' c', sameEvidence(), { packageSha256: DIGEST }),
    ], {}, [' c']],
  ])('%s', (_, candidates, options, kept) => {
    expect(ids(selectHighestVersions(resolutionWith(candidates), options))).toEqual(kept);
  });

  it('reduces the catalog rows to the packages worth a review and counts packages and devices', () => {
    const catalog = catalogWith([
      query('q1', [0], [row('U-1'), row('u-2')]),
      query('q2', [2], [row('u-1'), row('u-3')]),
    ]);
    const shown = resolutionWith([
      candidate('u-1', [device('PCI\\A', '2.0'), device('PCI\\C', '2.0', { status: 'missing' })]),
      candidate('u-2', [device('PCI\\A', '2.0', { status: 'currentOrOlder' })]),
      candidate('u-3', [device('PCI\\C', '2.0')], { status: 'failed', queryId: 'q2' }),
    ]);
    const packages = reviewPackages(catalog, shown);
    expect(packages.state.queries.map((item) => item.rows.map((kept) => kept.updateId))).toEqual([['U-1'], ['u-1']]);
    expect([packages.packageCount, packages.deviceCount]).toEqual([1, 2]);
  });

  it.each([
    ['nativeReviewRequired', 'Windows compatibility check required'],
    ['providerReplacement', 'Different provider — review separately'],
    ['unknownVersion', 'Comparison unresolved'],
    ['somethingNew', 'Not eligible for review'],
  ])('labels %s as %s', (relation, label) => expect(relationLabel(relation)).toBe(label));
});

describe('resolution snapshot cache', () => {
  const deferred = () => {
    let resolve;
    let reject;
    const promise = new Promise((yes, no) => { resolve = yes; reject = no; });
    return { promise, resolve, reject };
  };

  it('shares one read in flight, keeps a settled snapshot, and asks again when forced or running', async () => {
    const answers = [{ running: false, n: 1 }, { running: true, n: 2 }, { running: false, n: 3 }];
    const invoke = vi.fn(async () => answers.shift());
    const cache = createResolutionCache(invoke);
    const [first, second] = await Promise.all([cache.read('k'), cache.read('k')]);
    expect(first).toBe(second);
    expect(await cache.read('k')).toEqual({ running: false, n: 1 });
    expect(await cache.read('k', { force: true })).toEqual({ running: true, n: 2 });
    expect(await cache.read('k')).toEqual({ running: false, n: 3 });
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it('answers a read overtaken by a publish with the published value', async () => {
    const pending = deferred();
    const cache = createResolutionCache(() => pending.promise);
    const read = cache.read('k');
    cache.publish('k', { n: 'published' });
    pending.resolve({ n: 'stale' });
    expect(await read).toEqual({ n: 'published' });
    expect(cache.snapshot('k')).toEqual({ n: 'published' });
  });

  it('starts a fresh entry for another key, and a cleared entry reads again', async () => {
    const invoke = vi.fn(async () => ({ running: false }));
    const cache = createResolutionCache(invoke);
    cache.publish('k', { running: false });
    expect(cache.snapshot('other')).toBeNull();
    await cache.read('other');
    cache.publish('other', null);
    await cache.read('other');
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it('passes a failed read on unless a publish overtook it', async () => {
    const pending = deferred();
    const cache = createResolutionCache(() => pending.promise);
    const read = cache.read('k');
    pending.reject('The back end is gone.');
    await expect(read).rejects.toBe('The back end is gone.');
  });
});

describe('catalog package candidates', () => {
  const catalog = catalogWith([
    query('q1', [0], [row('U-1', { version: null }), row('u-2')]),
    query('q2', [2, 1], [row('u-1', { title: 'second title' })]),
    query('q3', [1], [row('u-4')], 'failed'),
  ]);

  it('merges one update found by two queries, keeping the first row and query, with the devices of both', () => {
    const list = packageCandidates(catalog);
    expect(list.map((item) => [item.id, item.queryId, item.title, item.deviceIndices])).toEqual([
      ['u-1', 'q1', 'U-1 driver', [0, 2, 1]],
      ['u-2', 'q1', 'u-2 driver', [0]],
    ]);
    expect(installedVersions(list[0], inventory.devices)).toEqual(['1.0.0.1', '2.0', null]);
  });

  it.each([
    ['', ['u-1', 'u-2']],
    ['audio', ['u-1']],
    ['WI-FI  u-2', ['u-2']],
    ['1.2', ['u-2']],
    ['nothing', []],
  ])('filters %j to %j', (filter, wanted) => {
    expect(filterCandidates(packageCandidates(catalog), filter, inventory.devices).map((item) => item.id)).toEqual(wanted);
  });

  const many = Array.from({ length: 40 }, (_, index) => ({ id: `u-${index}`, queryId: 'q', updateId: `U-${index}` }));
  it('pages sixteen at a time and clamps the page to the last one', () => {
    expect(clampPage(9, 40)).toBe(2);
    expect(clampPage(0, 0)).toBe(0);
    expect(pageOf(many, 2).map((item) => item.id)).toEqual(many.slice(32).map((item) => item.id));
  });

  it('bounds the selection at sixteen and replaces it with a page', () => {
    const full = selectPage(pageOf(many, 0));
    expect(full).toHaveLength(MAX_SELECTED_PACKAGES);
    expect(toggleSelected(full, 'u-20', true)).toBe(full);
    expect(toggleSelected(full, 'u-0', false)).toHaveLength(15);
    expect(toggleSelected(['u-1'], 'u-1', true)).toEqual(['u-1']);
  });

  it('checks only chosen candidates that still exist, one to sixteen of them', () => {
    expect(selectionsToCheck(many, ['u-3', 'gone'])).toEqual([{ queryId: 'q', updateId: 'U-3' }]);
    expect(selectionsToCheck(many, ['gone'])).toBeNull();
  });
});

describe('catalog package review and results', () => {
  const now = 1_700_000_000_000;
  const review = (expiresAt, packages = [{ updateId: 'u' }]) => ({ id: 'r', expiresAt, packages, skipped: [] });
  it.each([
    ['a review still valid', review(now / 1000 + 60), false, true],
    ['a review at its expiry', review(now / 1000), true, false],
    ['a review without an expiry', review(undefined), true, false],
    ['a review whose packages were all skipped', review(now / 1000 + 60, []), false, false],
  ])('%s', (_, value, expired, downloadable) => {
    expect(isReviewExpired(value, now)).toBe(expired);
    expect(canDownload({ disabled: false, working: null, review: value, approved: true, nowMs: now })).toBe(downloadable);
  });

  it('downloads only an approved review while nothing else runs', () => {
    const open = review(now / 1000 + 60);
    expect(canDownload({ disabled: false, working: null, review: open, approved: false, nowMs: now })).toBe(false);
    expect(canDownload({ disabled: false, working: 'prepare', review: open, approved: true, nowMs: now })).toBe(false);
    expect(canDownload({ disabled: true, working: null, review: open, approved: true, nowMs: now })).toBe(false);
  });

  const result = (extra) => ({ status: 'metadataVerified', dmaRemappingReviewRequired: false, payloadVerification: { status: 'verified' }, ...extra });
  it.each([
    ['a fully verified package', result({}), true],
    ['a package needing the security review', result({ dmaRemappingReviewRequired: true }), false],
    ['a package whose payload was not authenticated', result({ payloadVerification: { status: 'unavailable' } }), false],
    ['a saved download', result({ status: 'cachedUnverified' }), false],
  ])('styles %s as verified: %s', (_, value, verified) => expect(isVerifiedResult(value)).toBe(verified));

  it.each([
    ['cachedUnverified', 'Saved download — verification must be repeated'],
    ['notApplicable', 'Package not applicable to the selected device'],
    ['unheardOf', 'Package verification failed'],
  ])('names the status %s', (status, text) => expect(packageStatusText(status)).toBe(text));

  it.each([
    [{ missing: true, installedVersion: '1.0' }, 'Driver missing'],
    [{ missing: false, installedVersion: '1.0' }, '1.0'],
    [{ missing: false, installedVersion: '' }, null],
  ])('reads the installed side of %j', (value, text) => expect(resultInstalled(value)).toBe(text));

  const settled = catalogWith([query('q1', [0], [row('u-1')])]);
  const controllerState = (extra) => ({
    status: { inventory }, catalogReport: settled, selectionOpen: false, reviewRequest: null, ...extra,
  });
  it.each([
    ['a settled search of this inventory', controllerState({}), null],
    ['an open review dialog', controllerState({ reviewRequest: { ids: ['x'] } }), SCAN_AGAIN_FOR_REVIEW],
    ['no inventory', controllerState({ status: { inventory: null } }), SCAN_AGAIN_FOR_REVIEW],
    ['no catalog search', controllerState({ catalogReport: null }), SCAN_AGAIN_FOR_REVIEW],
    ['a search of another inventory', controllerState({ catalogReport: { ...settled, inventoryScannedAt: 1 } }), SCAN_AGAIN_FOR_REVIEW],
    ['a running search', controllerState({ catalogReport: { ...settled, running: true } }), SCAN_AGAIN_FOR_REVIEW],
  ])('guards the package review with %s', (_, state, refusal) => expect(packageReviewRefusal(state)).toBe(refusal));
});
