import { readFileSync } from 'node:fs';

import { describe, expect, it } from 'vitest';

import {
  CLASS_LABELS, classIcon, classLabel, classOptions, deviceStatus, filterDevices, inventorySummary, listedDevices, offersByDevice,
} from '../../src/shared/devices.js';
import { batchDownloads, isReviewable, isStale, isVisible, sourceLabel } from '../../src/shared/offers.js';
import {
  advanceEstimate, assessmentProblem, catalogFailure, devicesFound, displayedPhase, durationWords, estimateTarget, exactProgress,
  INVALID_ASSESSMENT, readDurationRecord, remainingTime, STALLED_ASSESSMENT,
} from '../../src/features/scan/scan-progress.js';
import { coverageRows, sourceSummary } from '../../src/shared/coverage.js';
import { dictionary } from '../../src/texts/dictionary.js';
import {
  describeOffers, filterRows, hiddenSelected, sourceStanding, uncheckedSources, visibleSelection,
} from '../../src/features/updates/updates.js';
import { LANGUAGES } from '../../src/texts/languages.js';
import { visibleRange } from '../../src/shared/windowing.js';

const device = (id, fields = {}) => ({
  id, name: `Device ${id}`, class: 'Net', manufacturer: 'Intel', provider: 'Intel', hardwareIds: [`PCI\\VEN_${id.toUpperCase()}`],
  driverVersion: '1.0.0.1', present: true, problemCode: 0, ...fields,
});
const offer = (id, deviceIds, fields = {}) => ({
  id, title: `Offer ${id}`, provider: 'Intel', source: 'windows-update', deviceIds, canDownload: true, canInstall: true,
  ignored: false, driverClass: 'Net', ...fields,
});

describe('device status', () => {
  const offers = offersByDevice({
    updates: [offer('u1', ['offered', 'missing', 'excluded']), offer('u2', ['skipped'], { ignored: true })],
  });
  it.each([
    ['a disconnected device', device('x', { present: false, problemCode: 28 }), 'Disconnected', 'muted'],
    ['a disabled device', device('x', { problemCode: 22 }), 'Disabled', 'muted'],
    ['a missing driver even with an offer', device('missing', { problemCode: 28 }), 'Driver missing', 'danger'],
    ['any other problem', device('x', { problemCode: 10 }), 'Needs attention', 'warning'],
    ['an excluded device with an offer', device('excluded'), 'Ignored', 'muted'],
    ['a device whose every offer is ignored', device('skipped'), 'Update ignored', 'muted'],
    ['a device with an offer', device('offered'), 'Update available', 'accent'],
    ['a device with a version', device('plain'), 'Installed', 'neutral'],
    ['a device with a blank version', device('plain', { driverVersion: '  ' }), 'Version unavailable', 'muted'],
  ])('%s', (_, subject, label, tone) => {
    expect(deviceStatus(subject, ['excluded'], offers)).toMatchObject({ label, tone });
  });

  it('counts a disabled device as connected but not as needing attention', () => {
    const devices = [device('a', { problemCode: 22 }), device('b', { problemCode: 28 }), device('c', { present: false, problemCode: 10 })];
    expect(inventorySummary(devices)).toEqual({ connected: 2, needingAttention: 1 });
  });

  it('lists no root of the device tree, in whatever case Windows writes it', () => {
    const devices = [device('HTREE\\ROOT\\0'), device('PCI\\A'), device('htree\\root\\0'), device('HTREE\\ROOT\\01')];
    expect(listedDevices(devices).map((each) => each.id)).toEqual(['PCI\\A', 'HTREE\\ROOT\\01']);
    expect(listedDevices(undefined)).toEqual([]);
  });

  // The stand-in's in-box drivers each name the setup class their INF gives; the inventory calls a
  // device without one "Other".
  it('labels every device class the stand-in makes, in all six languages', () => {
    const source = readFileSync(new URL('../../../src/platform/linux/standin/host_devices.cpp', import.meta.url), 'utf8');
    const made = new Set([...source.matchAll(/\{"[^"]*", "(\w+)", "[^"]*", "[\w.]+\.inf"/g)].map((match) => match[1]));
    expect([...made]).toEqual(expect.arrayContaining(['System', 'Computer', 'SoftwareDevice', 'Net', 'USB']));
    for (const name of [...made, 'Other']) {
      expect(Object.hasOwn(CLASS_LABELS, name), name).toBe(true);
      const entry = [...dictionary.values()].find((texts) => texts.en === classLabel(name));
      expect(entry, name).toBeDefined();
      for (const { code } of LANGUAGES) expect(entry[code], `${name} in ${code}`).toMatch(/\S/);
    }
  });

  it('labels and draws classes, Bluetooth and unknown ones as reported', () => {
    expect([classLabel('Bluetooth'), classIcon('Bluetooth')]).toEqual(['Bluetooth', 'bluetooth']);
    expect([classLabel('MEDIA'), classIcon('Camera')]).toEqual(['Audio', 'box']);
    expect(classOptions([device('a', { class: 'USB' }), device('b', { class: 'Display' }), device('c', { class: 'USB' })]))
      .toEqual(['Display', 'USB']);
  });
});

describe('device filter', () => {
  const devices = [device('a1'), device('b2', { class: 'Display', manufacturer: 'NVIDIA', provider: null })];
  it.each([
    ['a lower-case hardware ID', 'pci\\ven_b2', 'all', ['b2']],
    ['the manufacturer with spaces around', '  nvidia ', 'all', ['b2']],
    ['the class filter alone', '', 'Net', ['a1']],
    ['a class no device has', '', 'Camera', []],
    ['nothing', '', 'all', ['a1', 'b2']],
  ])('matches %s', (_, search, classFilter, ids) => {
    expect(filterDevices(devices, search, classFilter).map((entry) => entry.id)).toEqual(ids);
  });
});

describe('offer rules', () => {
  it.each([
    ['an ignored offer', offer('o', ['a'], { ignored: true }), false],
    ['a Windows Update offer for an excluded device', offer('o', ['excluded', 'a']), false],
    ['a catalog offer with one device still included', offer('o', ['excluded', 'a'], { source: 'manufacturer-catalog' }), true],
    ['a catalog offer whose only device is excluded', offer('o', ['excluded'], { source: 'manufacturer-catalog' }), false],
    ['an offer without devices', offer('o', []), true],
  ])('visibility of %s', (_, subject, visible) => {
    expect(isVisible(subject, ['excluded'])).toBe(visible);
  });

  it('batches Windows Update by twenty, then chipset bundles, then single offers', () => {
    const windows = Array.from({ length: 25 }, (_, index) => offer(`w${index}`, []));
    const batches = batchDownloads([offer('n', [], { source: 'nvidia-official' }), ...windows, offer('z', [], { source: 'elsewhere' })]);
    expect(batches.map((batch) => batch.length)).toEqual([20, 5, 1]);
    expect(batches[2]).toEqual(['n']);
  });

  it.each([
    ['Windows Update offers for install', [offer('a', []), offer('b', [])], 'install', true],
    ['a Windows Update offer that cannot install', [offer('a', [], { canInstall: false })], 'install', false],
    ['mixed sources', [offer('a', []), offer('b', [], { source: 'nvidia-official' })], 'download', false],
    ['one vendor offer for download', [offer('a', [], { source: 'intel-official' })], 'download', true],
    ['one vendor offer for install', [offer('a', [], { source: 'intel-official' })], 'install', false],
    ['twenty-one offers', Array.from({ length: 21 }, (_, index) => offer(`${index}`, [])), 'download', false],
  ])('reviewability of %s', (_, offers, action, reviewable) => {
    expect(isReviewable(offers, action)).toBe(reviewable);
  });

  it('names sources and keeps unknown identifiers', () => {
    expect([sourceLabel('msi-realtek-official'), sourceLabel('other-source')]).toEqual(['MSI official', 'other-source']);
  });

  it.each([
    ['fresh until later', { state: 'fresh', expiresAt: 200 }, false, false],
    ['expiring now', { state: 'fresh', expiresAt: 100 }, false, true],
    ['without expiry', { state: 'fresh' }, false, true],
    ['expired in the preview', { state: 'expired', expiresAt: 1 }, true, false],
  ])('staleness of results %s', (_, updateFreshness, preview, stale) => {
    expect(isStale({ search: {}, updateFreshness }, { preview, clock: 100 })).toBe(stale);
  });
});

describe('update list', () => {
  const inventory = {
    devices: [device('a', { driverVersion: '1.0' }), device('b', { driverVersion: '2.0' }), device('c', { driverVersion: null })],
  };
  const search = {
    updates: [
      offer('one', ['a']), offer('two', ['a', 'b']), offer('gone', ['a', 'zzz']), offer('none', ['c']),
      offer('hidden', ['c'], { ignored: true, driverClass: 'Display' }), offer('bare', []),
    ],
  };
  const rows = describeOffers(search, inventory, []);
  const byId = Object.fromEntries(rows.map((row) => [row.offer.id, row]));

  it.each([
    ['one', { version: '1.0' }, 'Device a'],
    ['two', { text: 'Multiple versions' }, 'Offer two'],
    ['gone', { text: 'Unconfirmed' }, 'Offer gone'],
    ['none', { text: 'Not reported' }, 'Device c'],
    ['bare', { text: 'Unconfirmed' }, 'Offer bare'],
  ])('offer %s shows its installed version and name', (id, installed, name) => {
    expect(byId[id]).toMatchObject({ installed, name });
  });

  it('hides excluded offers unless asked, and searches device names and hardware IDs', () => {
    const listed = (filters) => filterRows(rows, { category: 'All', search: '', showExcluded: false, ...filters }).map((row) => row.offer.id);
    expect(listed({})).not.toContain('hidden');
    expect(listed({ showExcluded: true, category: 'Graphics' })).toEqual(['hidden']);
    expect(listed({ search: 'PCI\\VEN_B' })).toEqual(['two']);
  });

  it('tells the select-visible box and the hidden count from the selection', () => {
    const shown = rows.filter((row) => ['one', 'two'].includes(row.offer.id));
    expect(visibleSelection(shown, ['one'])).toEqual({ checked: false, indeterminate: true });
    expect(visibleSelection(shown, ['one', 'two'])).toEqual({ checked: true, indeterminate: false });
    expect(hiddenSelected(rows, shown, ['one', 'gone', 'hidden'])).toBe(1);
  });

  it.each([
    [[], { text: 'Sources not checked' }],
    [[{ status: 'error' }], { text: 'No sources checked successfully' }],
    [[{ status: 'checked' }, { status: 'error' }], { key: 'updates.sourcesChecked', values: { checked: 1, total: 2 } }],
  ])('summarises sources %#', (sources, summary) => {
    expect(sourceSummary(sources)).toEqual(summary);
  });

  // The statuses as the back end writes them: only a source that was asked and failed is unchecked.
  const searched = [
    { id: 'windows-update', name: 'Windows Update', status: 'checked' },
    { id: 'nvidia-official', name: 'NVIDIA', status: 'partial' },
    { id: 'intel-official', name: 'Intel', status: 'notApplicable' },
    { id: 'oem-deployment', name: 'OEM deployment catalogs', status: 'unsupported' },
    { id: 'manufacturer-catalog', name: 'Manufacturer catalog', status: 'not-configured' },
  ];
  it.each([
    ['every source answered or stood aside', searched, 0],
    ['one source failed', [...searched, { id: 'amd-graphics-official', name: 'AMD graphics', status: 'error' }], 1],
    ['a source failed for every device', [...searched, { id: 'amd-graphics-official', status: 'unavailable' }], 1],
    ['a status this page does not know', [{ id: 'x', status: 'pending' }], 1],
  ])('counts as unchecked only the failed sources: %s', (_, sources, failed) => {
    expect(uncheckedSources(sources)).toBe(failed);
  });
  it('names the sources that do not apply to this PC and those this build does not offer', () => {
    const standing = sourceStanding(searched);
    expect(standing.failed).toBe(0);
    expect(standing.notForThisPc.map((source) => source.id)).toEqual(['intel-official', 'oem-deployment']);
    expect(standing.notInThisBuild.map((source) => source.id)).toEqual(['manufacturer-catalog']);
  });

  it('lists the two standing sources first and every searched source once, named and stated by their identifiers', () => {
    const rowsOf = coverageRows([
      { id: 'nvidia-official', name: 'NVIDIA individual drivers', status: 'notApplicable', message: 'No NVIDIA device.' },
      { id: 'windows-update', name: 'Windows Update', status: 'checked', message: 'Done.' },
      { id: 'intel-official', name: 'Intel drivers', status: 'error', message: 'Intel could not be reached.' },
      { id: 'amd-chipset-official', name: 'AMD chipset components', status: 'not-applicable', message: 'No AMD chipset.' },
      { id: 'oem-deployment', name: 'OEM deployment catalogs', status: 'unsupported', message: 'Not a supported model.' },
      { id: 'somewhere-new', name: 'Somewhere new', status: 'surprising', message: 'Odd.' },
    ]);
    expect(rowsOf.map((row) => [row.id, row.nameKey, row.stateKey, row.checked])).toEqual([
      ['windows-update', 'label.source.windows-update', 'label.sourceState.checked', true],
      ['manufacturer-catalog', 'label.source.manufacturer-catalog', 'label.sourceState.unchecked', false],
      ['nvidia-official', 'label.source.nvidia-official', 'label.sourceState.not-applicable', false],
      ['intel-official', 'label.source.intel-official', 'label.sourceState.error', false],
      ['amd-chipset-official', 'label.source.amd-chipset-official', 'label.sourceState.not-applicable', false],
      ['oem-deployment', 'label.source.oem-deployment', 'label.sourceState.not-applicable', false],
      ['somewhere-new', null, 'label.sourceState.unchecked', false],
    ]);
    // What a source reported is its detail; a source the window does not know keeps its own name.
    expect(rowsOf[3].detail).toBe('Intel could not be reached.');
    expect(rowsOf[6].name).toBe('Somewhere new');
    expect(rowsOf.map((row) => row.about)).toEqual([
      { text: 'Uses the update service configured on this PC.' }, { text: 'Signed catalog required for direct OEM downloads.' },
      { key: 'label.sourceAbout.nvidia-official' }, { key: 'label.sourceAbout.intel-official' },
      { key: 'label.sourceAbout.amd-chipset-official' }, { key: 'label.sourceAbout.oem-deployment' }, null,
    ]);
    const keys = rowsOf.flatMap((row) => [row.nameKey, row.stateKey, row.about?.key]).filter(Boolean);
    expect(keys.filter((key) => !dictionary.has(key))).toEqual([]);
  });
});

describe('scan progress', () => {
  const progress = (stage, completedChecks, state = 'running', totalChecks = 6) => ({ stage, completedChecks, totalChecks, state });

  it.each([
    ['the first stage', progress('inventory', 0), true, 0],
    ['a later stage', progress('catalog', 2), true, 33],
    ['a stage whose count disagrees', progress('catalog', 3), true, null],
    ['five checks in all', progress('catalog', 2, 'running', 5), true, null],
    ['a completed scan', progress('results', 6, 'completed'), false, 100],
    ['a completed scan while scanning', progress('results', 6, 'completed'), true, null],
    ['a failed stage after the scan', progress('windowsUpdate', 1, 'failed'), false, 17],
  ])('exact progress of %s', (_, subject, scanning, expected) => {
    expect(exactProgress(subject, scanning)).toBe(expected);
  });

  it('eases towards the next check without reaching it, slower for the update sources', () => {
    expect(estimateTarget(progress('inventory', 0), 0)).toBe(0);
    expect(estimateTarget(progress('inventory', 0), 1e9)).toBeCloseTo(100 / 6 - 1);
    expect(estimateTarget(progress('windowsUpdate', 1), 12_000)).toBeLessThan(estimateTarget(progress('catalog', 1), 12_000));
    expect(advanceEstimate(10, 50, 1_000)).toBe(12.8);
    expect(advanceEstimate(10, 5, 100)).toBe(10);
    expect(advanceEstimate(98.99, 100, 100)).toBe(99);
  });

  it.each([
    ['the catalog search', { operation: { kind: 'hardware-catalog' } }, 'idle', 'catalog'],
    ['the inventory of a search', { operation: { kind: 'search' }, scanProgress: { stage: 'inventory' } }, 'idle', 'inventory'],
    ['a later stage of a search', { operation: { kind: 'search-resume' }, scanProgress: { stage: 'catalog' } }, 'idle', 'sources'],
    ['an idle page with results', { operation: null, search: {} }, 'idle', 'results'],
    ['a failed scan', { operation: null, search: {} }, 'error', 'error'],
  ])('shows %s', (_, status, scanPhase, phase) => {
    expect(displayedPhase({ status, scanPhase, catalogActivity: false })).toBe(phase);
  });
});

describe('remaining time', () => {
  const base = { elapsed: 10_000, stageTime: 10_000, quiet: 0, completed: 0, total: 0, previous: null };
  it.each([
    ['a long silence', { quiet: 30_000, previous: 60_000 }, null],
    ['the stage pace', { completed: 5, total: 20 }, { kind: 'stage', seconds: 30 }],
    ['a short stage pace, at least ten seconds', { completed: 50, total: 51 }, { kind: 'stage', seconds: 10 }],
    ['the last full scan', { previous: 95_000 }, { kind: 'lastScan', seconds: 90 }],
    ['the last scan nearly over', { previous: 14_000 }, null],
    ['a stored duration out of range', { previous: 4_000 }, { kind: 'calculating' }],
  ])('comes from %s', (_, values, expected) => {
    expect(remainingTime({ ...base, ...values })).toEqual(expected);
  });

  it.each([[59, { key: 'scanTime.seconds', count: 59 }], [61, { key: 'scanTime.minutes', count: 2 }]])('words %d s', (seconds, words) => {
    expect(durationWords(seconds)).toEqual(words);
  });

  const now = 2_000_000_000_000;
  const DAY = 86_400_000;
  it.each([
    ['a valid record', { duration: 60_000, at: now - DAY, scannedAt: 7 }, undefined, true],
    ['a record for this inventory', { duration: 60_000, at: now - DAY, scannedAt: 7 }, 7, true],
    ['a record for another inventory', { duration: 60_000, at: now - DAY, scannedAt: 7 }, 8, false],
    ['a too short scan', { duration: 4_000, at: now - DAY }, undefined, false],
    ['a record 15 days old', { duration: 60_000, at: now - 15 * DAY }, undefined, false],
    ['a record from the future', { duration: 60_000, at: now + 1 }, undefined, false],
  ])('reads %s', (_, record, scannedAt, valid) => {
    expect(readDurationRecord(JSON.stringify(record), now, scannedAt) !== null).toBe(valid);
  });

  it('ignores a record that is not JSON', () => {
    expect(readDurationRecord('{', now)).toBeNull();
  });
});

describe('devices found and catalog assessment', () => {
  const status = (operation) => ({
    inventory: { devices: [device('PCI\\A', { name: 'Alpha' }), device('PCI\\B', { name: 'Beta' }), device('PCI\\C', { name: 'Gamma' })] },
    operation,
  });

  it('takes offers first, then live findings, once per device present and not excluded', () => {
    const found = devicesFound({
      status: status({ kind: 'hardware-catalog', found: [{ deviceId: 'pci\\b', version: '9' }, { deviceId: 'pci\\c', version: '3' }] }),
      ignoredDevices: ['PCI\\C'],
      eligibleOffers: [offer('o', ['PCI\\B', 'PCI\\Z'], { version: '2' })],
      shortlist: [],
    });
    expect([...found]).toEqual([['pci\\b', { name: 'Beta', version: '2' }]]);
  });

  it('counts only live findings while a search runs', () => {
    const found = devicesFound({
      status: status({ kind: 'search', found: [{ deviceId: 'PCI\\A', version: '1' }] }),
      ignoredDevices: [],
      eligibleOffers: [offer('o', ['PCI\\B'])],
      shortlist: [],
    });
    expect([...found.keys()]).toEqual(['pci\\a']);
  });

  it.each([
    ['counts that do not add up', null, { completed: 3, pending: 2, total: 6 }, INVALID_ASSESSMENT],
    ['a negative count', null, { completed: -1, pending: 7, total: 6 }, INVALID_ASSESSMENT],
    ['no progress since the last answer', { completed: 4 }, { completed: 4, pending: 2, total: 6 }, STALLED_ASSESSMENT],
    ['progress', { completed: 4 }, { completed: 5, pending: 1, total: 6 }, null],
  ])('judges %s', (_, previous, answer, problem) => {
    expect(assessmentProblem(previous, answer)).toBe(problem);
  });
});

describe('windowed rows', () => {
  it.each([
    ['the list at the top of the view', { offset: 0, viewportHeight: 530, rowHeight: 53, count: 500 }, { start: 0, end: 18 }],
    ['the list starting below the view', { offset: -900, viewportHeight: 530, rowHeight: 53, count: 500 }, { start: 0, end: 8 }],
    ['scrolled into the middle', { offset: 5300, viewportHeight: 530, rowHeight: 53, count: 500 }, { start: 92, end: 118 }],
    ['scrolled half a row', { offset: 5326, viewportHeight: 530, rowHeight: 53, count: 500 }, { start: 92, end: 119 }],
    ['scrolled past the end', { offset: 30_000, viewportHeight: 530, rowHeight: 53, count: 500 }, { start: 500, end: 500 }],
    ['fewer rows than the view', { offset: 0, viewportHeight: 530, rowHeight: 53, count: 3 }, { start: 0, end: 3 }],
    ['no rows', { offset: 0, viewportHeight: 530, rowHeight: 53, count: 0 }, { start: 0, end: 0 }],
  ])('draws %s', (_, view, range) => {
    expect(visibleRange(view)).toEqual(range);
  });
});

describe('catalog failures in the scan result', () => {
  const report = (fields) => ({ queryCount: 36, completedQueryCount: 0, failedQueryCount: 36, running: false, cancelled: false, ...fields });
  it.each([
    ['every query failed', report({}), { failed: 36, total: 36 }],
    ['some queries failed', report({ completedQueryCount: 30, failedQueryCount: 6 }), { failed: 6, total: 36 }],
    ['none failed', report({ completedQueryCount: 36, failedQueryCount: 0 }), null],
    ['a search still running', report({ running: true }), null],
    ['a cancelled search', report({ cancelled: true }), null],
    ['counts that do not add up', report({ failedQueryCount: 40 }), null],
    ['no report', null, null],
  ])('%s', (_, given, expected) => {
    expect(catalogFailure(given)).toEqual(expected);
  });
});

