import { describe, expect, it } from 'vitest';

import {
  buildGroups, createUnifiedDownload, executeRequest, INVALID_CATALOG_SELECTION, INVALID_SELECTION, INVALID_SELECTION_SIZE,
  isCompleteSuccess, NOTHING_SELECTED, REVIEW_MISMATCH, SELECTION_GONE, UNSUPPORTED_SOURCE,
} from '../../../../src/features/scan/unified-download.js';
import {
  actionReasons, buildRows, buildSelection, filterRows, resetView, rowLines, shownDeviceName, statusText, summarize,
} from '../../../../src/features/scan/unified-results.js';
import { listedDevices, presentDevices } from '../../../../src/shared/devices.js';
import { visibleRangeByTops } from '../../../../src/shared/windowing.js';
import { dictionary } from '../../../../src/texts/dictionary.js';

const SCANNED = 1_781_000_000;
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const device = (id, extra = {}) => ({
  id, name: `Device ${id}`, class: 'Net', manufacturer: 'Contoso', provider: 'Contoso', hardwareIds: [`PCI\\HW_${id}`],
  driverVersion: '1.0', present: true, problemCode: 0, ...extra,
});
const offer = (id, deviceIds, extra = {}) => ({
  id, title: `Offer ${id}`, source: 'windows-update', provider: 'Contoso', version: '2.0', deviceIds, canDownload: true,
  canInstall: true, ignored: false, ...extra,
});
const inventoryOf = (devices) => ({ devices, scannedAt: SCANNED });

// One catalog query per device (named q-<id>), each with the given rows.
function catalogFor(devices, rowsById = {}, routeOf = () => ({})) {
  const queries = devices.map((entry, index) => ({
    id: `q-${entry.id}`, hardwareId: entry.hardwareIds[0], deviceIndices: [index], status: 'checked', hasMore: false,
    rows: (rowsById[entry.id] ?? []).map((updateId) => ({ updateId, title: `Package ${updateId}`, version: '3.0' })),
  }));
  return {
    inventoryScannedAt: SCANNED, queryCount: queries.length, queries, running: false, cancelled: false,
    routes: devices.map((entry, index) => ({
      inventoryIndex: index, status: 'catalogSearch', queryIds: [`q-${entry.id}`], deferredHardwareIdCount: 0, ...routeOf(entry),
    })),
  };
}
const relation = (deviceId, status, candidateVersion = '3.0', candidateProvider = 'Contoso') => ({
  deviceId, status, candidateVersion, candidateProvider, installedVersion: '1.0',
});
const candidate = (updateId, queryId, devices, extra = {}) => ({ updateId, queryId, status: 'reviewable', devices, ...extra });
const resolutionOf = (candidates, extra = {}) => ({
  inventoryScannedAt: SCANNED, pending: 0, running: false, cancelled: false, candidates, ...extra,
});
const rowByKey = (rows, key) => rows.find((row) => row.key === key);

describe('unified results', () => {
  const devices = [device('A'), device('B'), device('C')];
  const inventory = inventoryOf(devices);

  it.each([
    ['an offer whose device is ignored gives no standard row; the device is excluded',
      { offers: [offer('o1', ['A'])], ignoredDevices: ['A'] }, 'device:a', { kind: 'device', excluded: true, text: 'Excluded' }],
    ['a Windows Update offer that cannot be downloaded marks its device not offered',
      { offers: [offer('o1', ['A'], { canDownload: false })] }, 'device:a', { text: 'Newer package found · not supported by Quillet Driver yet' }],
    ['an NVIDIA offer that cannot be downloaded marks its device current',
      { offers: [offer('o1', ['A'], { source: 'nvidia-official', canDownload: false })] }, 'device:a',
      { text: 'Official driver found · no newer version' }],
    ['a download-ready offer is a standard row that installs',
      { offers: [offer('O1', ['a'])] }, 'standard:o1', { kind: 'standard', eligible: true, installs: true, standardId: 'O1' }],
    ['stale results give no standard row and no offer coverage',
      { offers: [offer('o1', ['A'])], stale: true }, 'device:a', { text: 'Not checked in this scan' }],
  ])('%s', (_, inputs, key, expected) => {
    const row = rowByKey(buildRows({ inventory, ...inputs }), key);
    const { text, ...fields } = expected;
    expect(row).toMatchObject(fields);
    if (text) expect(statusText(row)).toBe(text);
  });

  it('gives devices with a shared identifier no offer row and the unknown coverage', () => {
    const shared = inventoryOf([device('A'), device('a '), device('B')]);
    const rows = buildRows({ inventory: shared, offers: [offer('o1', ['A'])] });
    expect(rows.map((row) => row.key)).toEqual(['unresolved-device:0', 'unresolved-device:1', 'device:b']);
    expect(rows[0].coverage).toBe('unknown');
  });

  it('lists a provider alternative as a custom choice outside Download all, counted in the bulk scope', () => {
    const catalogState = catalogFor(devices, { A: [uuid(1)], B: [uuid(2)] });
    const resolution = resolutionOf([
      candidate(uuid(1), 'q-A', [relation('A', 'providerReplacement', '3.0', 'Other')]),
      candidate(uuid(2), 'q-B', [relation('B', 'newer')]),
    ]);
    const rows = buildRows({ inventory, catalogState, resolution });
    expect(rowByKey(rows, `catalog:${uuid(1)}`)).toMatchObject({ eligible: true, requiresCustomSelection: true, nativeReviewRequired: false });
    expect(buildSelection(rows)).toEqual({ standardIds: [], catalogSelections: [{ queryId: 'q-B', updateId: uuid(2) }] });
    expect(buildSelection(rows, new Set([`catalog:${uuid(1)}`])).catalogSelections).toEqual([{ queryId: 'q-A', updateId: uuid(1) }]);
    expect(summarize(rows, devices)).toMatchObject({ automatic: 1, custom: 1, available: 2, packages: 2 });
  });

  it.each([
    ['a deferred route is incomplete even when its queries are checked', { route: { status: 'catalogDeferred' } }, 'incomplete'],
    ['a route with deferred model IDs is incomplete', { route: { deferredHardwareIdCount: 2 } }, 'incomplete'],
    ['a running resolution leaves devices with rows incomplete', { resolution: { running: true } }, 'incomplete'],
    ['a resolution for another scan is ignored', { resolution: { inventoryScannedAt: 1 } }, 'incomplete'],
    ['a truncated query is incomplete', { query: { hasMore: true } }, 'incomplete'],
    ['a settled candidate that is not newer is current', {}, 'current'],
    ['a newer candidate the review excluded is not offered', { relation: 'newer', status: 'excluded' }, 'notOffered'],
    ['a Windows-managed route', { route: { status: 'osManaged' } }, 'windows'],
    ['a firmware route', { route: { status: 'firmwareManaged' } }, 'firmware'],
    ['a route without model IDs', { route: { status: 'noHardwareIds' } }, 'unsupported'],
    ['no candidate for a query without rows leaves no package', { rows: false }, 'noPackage'],
  ])('catalog coverage: %s', (_, change, coverage) => {
    const catalogState = catalogFor(devices, change.rows === false ? {} : { A: [uuid(1)] },
      (entry) => (entry.id === 'A' ? change.route ?? {} : {}));
    if (change.query) Object.assign(catalogState.queries[0], change.query);
    const resolution = resolutionOf([
      candidate(uuid(1), 'q-A', [relation('A', change.relation ?? 'currentOrOlder')], { status: change.status ?? 'reviewable' }),
    ], change.resolution);
    expect(rowByKey(buildRows({ inventory, catalogState, resolution: change.rows === false ? resolutionOf([]) : resolution }), 'device:a').coverage)
      .toBe(coverage);
  });

  it('counts each device once in the header', () => {
    const catalogState = catalogFor(devices, {}, (entry) => ({ status: { A: 'catalogSearch', B: 'osManaged', C: 'catalogDeferred' }[entry.id] }));
    const rows = buildRows({ inventory, offers: [offer('o1', ['A'])], catalogState, resolution: resolutionOf([]) });
    expect(summarize(rows, devices)).toMatchObject({ available: 1, supported: 1, total: 2, without: 0, unchecked: 1, windows: 1 });
  });

  it('lists and counts the devices alone, not the root of the device tree, as the Devices page does', () => {
    const root = device('HTREE\\ROOT\\0', { name: 'Windows device tree', class: 'System', driverVersion: null });
    const pc = [root, ...devices];
    const catalogState = catalogFor(pc, {}, (entry) => ({ status: entry.id === 'A' ? 'osManaged' : 'catalogSearch' }));
    const rows = buildRows({ inventory: inventoryOf(pc), catalogState, resolution: resolutionOf([]) });
    expect(rows.map((row) => row.key)).toEqual(devices.map((each) => `device:${each.id.toLowerCase()}`));
    expect(rowByKey(rows, 'device:a').coverage).toBe('windows');
    expect(summarize(rows, presentDevices(pc)).devices).toBe(listedDevices(pc).length);
  });

  it.each([
    ['en', 'Microsoft', 'Risorse scheda madre', 'Motherboard resources'],
    ['it', 'Microsoft', 'Risorse scheda madre', 'Risorse scheda madre'],
    ['en', 'MICROSOFT', 'Programmable Interrupt Controller', 'Programmable interrupt controller'],
    ['en', 'Contoso', 'Risorse scheda madre', 'Risorse scheda madre'],
  ])('in %s a device of %s named %s reads %s', (language, provider, name, shown) => {
    expect(shownDeviceName(device('X', { name, provider, manufacturer: provider }), language)).toBe(shown);
  });

  it('filters by kind, attention and selection and searches names, versions and hardware IDs', () => {
    const list = [device('A', { problemCode: 43 }), device('B', { problemCode: 22 }), device('C')];
    const rows = buildRows({ inventory: inventoryOf(list), offers: [offer('o1', ['C'])] });
    const keys = (options) => filterRows(rows, { filter: 'all', search: '', selected: new Set(), language: 'en', ...options })
      .map((row) => row.key);
    expect(keys({ filter: 'available' })).toEqual(['standard:o1']);
    expect(keys({ filter: 'attention' })).toEqual(['device:a']);
    expect(keys({ filter: 'selected', selected: new Set(['device:b']) })).toEqual(['device:b']);
    expect(keys({ search: '  hw_b ' })).toEqual(['device:b']);
    expect(keys({ search: 'OFFER O1' })).toEqual(['standard:o1']);
  });

  it('resets the selection and the filters that no longer apply', () => {
    const view = { custom: true, selected: new Set(['x']), filter: 'selected', search: 'net' };
    expect(resetView(view, 1)).toEqual({ custom: false, selected: new Set(), filter: 'available', search: 'net' });
    expect(resetView({ ...view, filter: 'attention' }, 0).filter).toBe('all');
  });

  it('gives each row the lines it draws', () => {
    const list = [device('A', { problemCode: 43 }), device('B')];
    const rows = buildRows({ inventory: inventoryOf(list), offers: [offer('o1', ['A', 'B'])] });
    expect(rowLines(rows[0])).toBe(2 + (1 + 1 + 2) + (1 + 1));
  });
});

describe('unified results actions', () => {
  const reasons = (fields) => actionReasons({ busy: false, desktop: true, automatic: 2, eligible: 3, ...fields });
  it.each([
    ['enabled in the desktop app with offers', {}, { downloadAll: null, custom: null }],
    ['while an operation runs', { busy: true, desktop: false },
      { downloadAll: 'workspace.settings.afterOperation', custom: 'workspace.settings.afterOperation' }],
    ['in the preview', { desktop: false }, { downloadAll: 'label.unified.previewOnly', custom: 'label.unified.previewOnly' }],
    ['when every offer needs a choice', { automatic: 0 }, { downloadAll: 'label.unified.customOnly', custom: null }],
    ['when nothing is offered', { automatic: 0, eligible: 0 },
      { downloadAll: 'label.unified.nothingOffered', custom: 'label.unified.nothingOffered' }],
  ])('says why the header buttons are disabled %s', (_, fields, expected) => {
    expect(reasons(fields)).toEqual(expected);
    for (const key of Object.values(expected).filter(Boolean)) expect(dictionary.has(key)).toBe(true);
  });
});

describe('unified download groups', () => {
  const offers = [
    ...[1, 2, 3].map((n) => offer(`wu${n}`, ['A'])),
    ...[1, 2].map((n) => offer(`amd${n}`, ['A'], { source: 'amd-chipset-official' })),
    offer('nv', ['A'], { source: 'nvidia-official' }),
    offer('other', ['A'], { source: 'someone-else' }),
    offer('gone', ['A'], { canDownload: false }),
  ];
  const catalog = (count, make = uuid) => Array.from({ length: count }, (_, n) => ({ queryId: 'q', updateId: make(n) }));

  it('cuts a mixed selection into its review groups', () => {
    const { groups, error } = buildGroups({
      standardIds: ['wu1', 'amd1', 'nv', 'wu2', 'amd2', 'wu3'], catalogSelections: catalog(20),
    }, offers);
    expect(error).toBeNull();
    expect(groups.map((group) => (group.kind === 'standard' ? group.offers.map((o) => o.id) : group.selections.length)))
      .toEqual([['wu1', 'wu2', 'wu3'], ['amd1', 'amd2'], ['nv'], 16, 4]);
  });

  it.each([
    ['no lists', {}, INVALID_SELECTION],
    ['513 entries', { standardIds: ['wu1'], catalogSelections: catalog(512) }, INVALID_SELECTION_SIZE],
    ['a repeated offer', { standardIds: ['wu1', 'wu1'], catalogSelections: [] }, INVALID_SELECTION_SIZE],
    ['an offer that cannot be downloaded', { standardIds: ['gone'], catalogSelections: [] }, SELECTION_GONE],
    ['an unknown offer', { standardIds: ['missing'], catalogSelections: [] }, SELECTION_GONE],
    ['an offer of another source', { standardIds: ['other'], catalogSelections: [] }, UNSUPPORTED_SOURCE],
    ['an update identifier in upper case', { standardIds: [], catalogSelections: catalog(1, () => 'ABCDEF01-0000-4000-8000-000000000001') },
      INVALID_CATALOG_SELECTION],
    ['a repeated update', { standardIds: [], catalogSelections: catalog(2, () => uuid(1)) }, INVALID_CATALOG_SELECTION],
    ['a query identifier over 100 characters', { standardIds: [], catalogSelections: [{ queryId: 'q'.repeat(101), updateId: uuid(1) }] },
      INVALID_CATALOG_SELECTION],
    ['nothing', { standardIds: [], catalogSelections: [] }, NOTHING_SELECTED],
  ])('refuses %s', (_, selection, error) => {
    expect(buildGroups(selection, offers)).toEqual({ groups: [], error });
  });
});

describe('unified download sequence', () => {
  const NOW = 1_000;
  const plan = (id, updates, extra = {}) => ({ id, expiresAt: NOW + 600, requiresAdmin: false, warnings: [], updates, ...extra });
  const update = (offerEntry, extra = {}) => ({ id: offerEntry.id, source: offerEntry.source, name: offerEntry.title, sizeBytes: 1, ...extra });
  const result = (updates, outcome = 'success') => ({ outcome, updates: updates.map(([id, status]) => ({ id, title: id, result: status })) });

  // A back end whose answers come from `reply(command, args)`; every call is recorded.
  function run(selection, offers, reply) {
    const calls = [];
    const events = [];
    const download = createUnifiedDownload({
      selection, offers, desktop: true, now: () => NOW,
      send: async (command, args) => {
        calls.push([command, args]);
        return reply(command, args);
      },
      onGroupDone: () => events.push('done'),
      onClosed: () => events.push('closed'),
    });
    return { download, calls, events };
  }

  const wu = [offer('w1', ['A']), offer('w2', ['A'])];
  const nv = offer('nv', ['A'], { source: 'nvidia-official' });
  const intel = offer('in', ['A'], { source: 'intel-official' });

  it('runs a quiet group by itself after a full success and stops at a licence', async () => {
    const many = Array.from({ length: 21 }, (_, n) => offer(`w${n}`, ['A']));
    const { download, calls, events } = run({ standardIds: [...many.map((o) => o.id), 'nv'], catalogSelections: [] }, [...many, nv],
      (command, args) => {
        if (command === 'prepare_install') return plan(`p${args.ids.length}`, args.ids.map((id) => update(many.find((o) => o.id === id))));
        if (command === 'execute_plan') return result(args.planId === 'p20' ? many.slice(0, 20).map((o) => [o.id, 'Downloaded']) : [['w20', 'succeeded']]);
        if (command === 'prepare_vendor_download') return plan('pn', [update(nv, { eulaText: 'Terms' })]);
        throw new Error(command);
      });
    await download.open();
    expect(download.getState().review.id).toBe('p20');
    await download.execute();
    expect(calls.map(([command]) => command)).toEqual(['prepare_install', 'execute_plan', 'prepare_install', 'execute_plan', 'prepare_vendor_download']);
    expect(download.getState()).toMatchObject({ index: 2, processed: 2, started: true, working: null });
    expect(download.getState().review.id).toBe('pn');
    expect(events).toEqual(['done', 'done']);
    await download.execute();
    expect(download.getState().error).toBe('Accept the license terms before downloading');
  });

  it('stops after a partial result and continues by hand with the next group', async () => {
    const { download, calls } = run({ standardIds: ['w1', 'w2', 'in'], catalogSelections: [] }, [...wu, intel], (command) => {
      if (command === 'prepare_install') return plan('p', wu.map((o) => update(o)));
      if (command === 'execute_plan') return result([['w1', 'downloaded'], ['w2', 'failed']], 'partial');
      if (command === 'prepare_intel_download') return plan('pi', [update(intel)]);
      if (command === 'execute_intel_download') return result([['in', 'downloaded']]);
      throw new Error(command);
    });
    await download.open();
    await download.execute();
    expect(download.getState()).toMatchObject({ index: 0, review: null, processed: 1 });
    // Continued by hand after the sequence started, the quiet Intel group runs by itself.
    await download.reviewNext();
    expect(calls.slice(-2)).toEqual([['prepare_intel_download', { id: 'in' }], ['execute_intel_download', { planId: 'pi', confirmed: true }]]);
    expect(download.getState()).toMatchObject({ processed: 2, index: 1 });
  });

  it('refuses a review that does not answer the group', async () => {
    const { download } = run({ standardIds: ['w1'], catalogSelections: [] }, wu, () => plan('p', [update(wu[1])]));
    await download.open();
    expect(download.getState()).toMatchObject({ review: null, error: REVIEW_MISMATCH });
  });

  it('asks the back end to stop a transfer in flight, keeps what arrived and closes only when idle', async () => {
    let finish;
    const { download, calls, events } = run({ standardIds: ['w1'], catalogSelections: [] }, wu, (command) => {
      if (command === 'prepare_install') return plan('p', [update(wu[0])]);
      if (command === 'execute_plan') return new Promise((resolve) => { finish = resolve; });
      return true;
    });
    await download.open();
    const executing = download.execute();
    download.close();
    expect(events).toEqual([]);
    await download.cancel();
    expect(calls.at(-1)).toEqual(['cancel_operation', {}]);
    finish(result([['w1', 'downloaded']]));
    await executing;
    expect(download.getState()).toMatchObject({ stopped: true, results: [expect.anything()] });
    download.close();
    expect(events).toEqual(['done', 'closed']);
  });

  it.each([
    ['an NVIDIA review with its licence accepted', nv, true, { command: 'execute_vendor_download', args: { planId: 'p', acceptEula: true } }],
    ['an Intel review', intel, false, { command: 'execute_intel_download', args: { planId: 'p', confirmed: true } }],
    ['a Windows Update review', wu[0], false, { command: 'execute_plan', args: { planId: 'p', action: 'download', acceptEula: false } }],
  ])('executes %s with its own command', (_, offerEntry, accepted, expected) => {
    const group = { kind: 'standard', offers: [offerEntry] };
    expect(executeRequest(group, plan('p', [update(offerEntry)]), accepted, NOW)).toEqual(expected);
  });

  it('counts a catalog group a full success only when every package is verified', () => {
    const group = { kind: 'catalog', selections: [{ queryId: 'q', updateId: uuid(1) }] };
    const review = { id: 'r', expiresAt: NOW + 1, packages: [{ updateId: uuid(1) }], skipped: [] };
    expect(isCompleteSuccess(group, review, { cancelled: false, packages: [{ updateId: uuid(1), status: 'metadataVerified' }] })).toBe(true);
    expect(isCompleteSuccess(group, review, { cancelled: false, packages: [{ updateId: uuid(1), status: 'failed' }] })).toBe(false);
    expect(isCompleteSuccess(group, review, { cancelled: true, packages: [{ updateId: uuid(1), status: 'metadataVerified' }] })).toBe(false);
  });
});

describe('rows of differing heights', () => {
  const tops = [0, 40, 80, 200, 240, 280];

  it.each([
    [0, 50, 0, [0, 2]],
    [90, 100, 0, [2, 3]],
    [90, 120, 0, [2, 4]],
    [250, 100, 1, [3, 5]],
    [-500, 100, 0, [0, 1]],
  ])('from offset %i with a view of %i px and %i rows beyond', (offset, viewportHeight, overscan, [start, end]) => {
    expect(visibleRangeByTops({ offset, viewportHeight, tops, overscan })).toEqual({ start, end });
  });
});
