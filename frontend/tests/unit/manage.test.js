import { describe, expect, it } from 'vitest';

import { entryIcon, isValidExport, outcomeKey } from '../../src/features/activity/activity.js';
import { MAX_KIT_BYTES, canStage, inspectionExpired, kitSelection, toggled } from '../../src/features/offline/offline.js';
import {
  blockerKey, canCreateRestorePoint, canRestore, creationView, describedPoint, observationKey, restorePointReviewValid, withResultFirst,
  withResultReplaced,
} from '../../src/features/recovery/recovery.js';
import {
  DEFAULT_PREFERENCES, catalogStateKey, changeForm, companionNote, deviceName, exclusionParts, feedStateKey, formChanged,
  formFrom, receiptKey, scheduleNote,
} from '../../src/features/settings/settings.js';
import {
  KNOWN_ACTIVITY_KINDS, KNOWN_SOURCE_IDS, activityKindKey, operationTitle, sourceAbout, sourceNameKey,
} from '../../src/shared/labels.js';
import { createTranslator } from '../../src/texts/translate.js';
import { dictionary } from '../../src/texts/dictionary.js';
import { canRestart, postponeKey, RESTART_NOT_CURRENT, restartExpired, restartNotice } from '../../src/shell/restart.js';
import {
  INITIAL_CARD, cardHeadline, cardLine, cardVisible, failureDetail, nextProgress, settingsUpdateLine, updatesConfigured,
} from '../../src/shell/update-card.js';

const SAVED = { status: 'saved', path: 'C:\\Users\\a\\activity.json', entryCount: 3, exportedAt: 1_800_000_000, bytes: 900, redactedFieldCount: 2 };
const CANCELLED = { status: 'cancelled', path: null, entryCount: 0, exportedAt: 0, bytes: 0, redactedFieldCount: 0 };

describe('activity', () => {
  it.each([
    ['skipped', 'scan', 'skipped'], ['blocked', 'restore-point', 'blocked'], ['success', 'scan', 'completed'],
    ['succeeded', 'download', 'completed'], ['failed', 'download', 'failed'], ['partial', 'search', 'partialCoverage'],
    ['partial', 'scan', 'partial'], ['canceled', 'download', 'cancelled'], ['interrupted', 'scan', 'interrupted'],
    ['pending', 'install', 'pending'], ['pendingRestart', 'install', 'pendingRestart'], ['uncertain', 'install', 'uncertain'],
    ['toString', 'scan', 'recorded'], [undefined, 'scan', 'recorded'],
  ])('reads outcome %s of a %s entry', (outcome, kind, label) => {
    expect(outcomeKey({ outcome, kind })).toBe(`workspace.activity.outcome.${label}`);
  });

  it.each([
    [{ outcome: 'failed', kind: 'download' }, 'warning'], [{ outcome: 'success', kind: 'download' }, 'download'],
    [{ outcome: 'success', kind: 'search' }, 'refresh'], [{ outcome: 'blocked', kind: 'restore-point' }, 'shield'],
    [{ outcome: 'success', kind: 'scan' }, 'search'],
  ])('gives %o the icon %s', (entry, icon) => expect(entryIcon(entry)).toBe(icon));

  it.each([
    ['scan', 'label.activity.scan'], ['search', 'label.activity.search'], ['hardware-catalog', 'label.activity.hardware-catalog'],
    ['restore-point', 'label.activity.restore-point'], ['pending-downloads', 'label.activity.pending-downloads'],
    ['toString', null], ['something-new', null],
  ])('labels an entry of kind %s by its kind', (kind, key) => {
    expect(activityKindKey(kind)).toBe(key);
  });

  it.each([
    ['a label the texts translate', { kind: 'search', label: 'Checking driver sources' }, 'Vérification des sources de pilotes'],
    ['a label they do not, by its kind', { kind: 'recovery', label: 'Reading protected recovery records' }, 'Récupération de pilote'],
    ['a label of an unknown kind as it came', { kind: 'something-new', label: 'Doing something new' }, 'Doing something new'],
  ])('heads a running operation with %s', (_, operation, title) => {
    expect(operationTitle(createTranslator(dictionary, 'fr'), operation)).toBe(title);
  });

  it('has texts for every known activity kind and update source', () => {
    const keys = [
      ...KNOWN_ACTIVITY_KINDS.map(activityKindKey),
      ...KNOWN_SOURCE_IDS.flatMap((id) => [sourceNameKey(id), sourceAbout(id).key]).filter(Boolean),
    ];
    expect(keys.filter((key) => !dictionary.has(key))).toEqual([]);
  });

  it.each([
    ['a saved export', SAVED, true],
    ['a cancelled export', CANCELLED, true],
    ['the largest file', { ...SAVED, bytes: 2_097_152 }, true],
    ['a file one byte too large', { ...SAVED, bytes: 2_097_153 }, false],
    ['an empty saved file', { ...SAVED, bytes: 0 }, false],
    ['a cancelled export with a path', { ...CANCELLED, path: 'C:\\a.json' }, false],
    ['a cancelled export with bytes', { ...CANCELLED, bytes: 5 }, false],
    ['too many redactions', { ...SAVED, redactedFieldCount: 19 }, false],
    ['six redactions per entry', { ...SAVED, redactedFieldCount: 18 }, true],
    ['1,001 entries', { ...SAVED, entryCount: 1001 }, false],
    ['a time past the year 9999', { ...SAVED, exportedAt: 253_402_300_800 }, false],
    ['the last second of the year 9999', { ...SAVED, exportedAt: 253_402_300_799 }, true],
    ['a saved export without a path', { ...SAVED, path: '' }, false],
    ['a path too long', { ...SAVED, path: 'x'.repeat(32_768) }, false],
    ['an unknown status', { ...SAVED, status: 'written' }, false],
    ['no answer', null, false],
  ])('accepts %s: %s', (_, result, valid) => expect(isValidExport(result)).toBe(valid));
});

describe('settings', () => {
  const schedule = { preferences: { ...DEFAULT_PREFERENCES } };

  it('compares the form with the record field by field and always saves before the first read', () => {
    const form = formFrom(schedule.preferences);
    expect(formChanged(form, schedule)).toBe(false);
    expect(formChanged(form, null)).toBe(true);
    const changed = changeForm(form, 'intervalDays', 7);
    expect(formChanged(changed, schedule)).toBe(true);
    expect(formChanged(changeForm(changed, 'intervalDays', 1), schedule)).toBe(false);
  });

  it('stops the closed-app checks when scheduling is turned off', () => {
    const on = { ...DEFAULT_PREFERENCES, enabled: true, runWhenClosed: true };
    expect(changeForm(on, 'enabled', false)).toMatchObject({ enabled: false, runWhenClosed: false });
    expect(changeForm(on, 'allowMetered', true)).toMatchObject({ runWhenClosed: true });
  });

  it.each([
    [{ running: true, status: 'failed' }, 'running'], [{ status: 'disabled' }, 'disabled'], [{ status: 'deferred' }, 'deferred'],
    [{ status: 'failed' }, 'failed'], [{ status: 'interrupted' }, 'interrupted'], [{ status: 'scheduled' }, 'saved'],
  ])('heads the receipt of %o as %s', (record, key) => expect(receiptKey(record)).toBe(`workspace.settings.receipt.${key}`));

  // The back end's sentence is shown only where it explains a deferral or a failure; every other
  // state has the window's own words.
  const off = { enabled: false, runWhenClosed: false };
  const closedApp = { enabled: true, runWhenClosed: true };
  it.each([
    ['off', { status: 'disabled', preferences: off, message: 'Scheduled scans are off.' }, { key: 'label.schedule.disabled' }],
    ['waiting', { status: 'waiting', preferences: off, message: 'Your next scan…' }, { key: 'label.schedule.waiting' }],
    ['running by its flag', { status: 'waiting', running: true, preferences: off, message: 'x' }, { key: 'label.schedule.running' }],
    ['interrupted', { status: 'interrupted', preferences: off, message: 'x' }, { key: 'label.schedule.interrupted' }],
    ['completed', { status: 'completed', preferences: off, message: 'Scan complete: 2 offers…', lastScan: { offers: 2, sourcesChecked: 3, sourceCount: 8 } },
      { key: 'label.schedule.completed', values: { offers: 2, checked: 3, total: 8 } }],
    ['completed without its receipt', { status: 'completed', preferences: off, message: 'Scan complete.' }, { detail: 'Scan complete.' }],
    ['deferred', { status: 'deferred', preferences: off, message: 'On battery power.' }, { detail: 'On battery power.' }],
    ['failed', { status: 'failed', preferences: off, message: 'No update source could complete.' }, { detail: 'No update source could complete.' }],
    ['without its closed-app task', { status: 'waiting', preferences: closedApp, taskRegistered: false, message: 'No matching task.' },
      { key: 'label.schedule.missingTask', detail: 'No matching task.' }],
    ['with its closed-app task', { status: 'waiting', preferences: closedApp, taskRegistered: true, message: 'x' }, { key: 'label.schedule.waiting' }],
  ])('notes a schedule that is %s', (_, schedule, note) => expect(scheduleNote(schedule)).toEqual(note));

  it.each([
    ['available', 'Verified.', { key: 'label.companion.available', detail: undefined }],
    ['not-installed', 'Not found.', { key: 'label.companion.not-installed', detail: undefined }],
    ['unavailable', 'The registry could not be read.', { key: 'label.companion.unavailable', detail: 'The registry could not be read.' }],
    ['untrusted', 'The signature does not match.', { key: 'label.companion.untrusted', detail: 'The signature does not match.' }],
    ['launched', 'Companion launch requested.', { detail: 'Companion launch requested.' }],
  ])('notes the companion %s', (status, message, note) => expect(companionNote({ status, message })).toEqual(note));

  it('labels the catalog and its feed by their states, and every label has its texts', () => {
    expect([catalogStateKey('ready'), catalogStateKey('not-configured'), catalogStateKey('expired')])
      .toEqual(['label.catalog.ready', 'label.catalog.not-configured', 'label.catalog.other']);
    expect([feedStateKey('configured'), feedStateKey('unavailable')]).toEqual(['label.feed.configured', 'label.feed.unavailable']);
    const keys = ['disabled', 'waiting', 'running', 'interrupted', 'completed', 'missingTask'].map((state) => `label.schedule.${state}`)
      .concat(['available', 'not-installed', 'unavailable', 'untrusted'].map((state) => `label.companion.${state}`));
    expect(keys.filter((key) => !dictionary.has(key))).toEqual([]);
  });

  it.each([
    [{ version: '1.2', deviceIds: ['a'], source: 'windows-update' }, 'version', 'device', 'windowsUpdate'],
    [{ version: null, deviceIds: ['a', 'b'], source: 'manufacturer-catalog' }, 'exactOnly', 'devices', 'catalog'],
  ])('describes the exclusion %o', (exclusion, version, devices, source) => {
    const parts = exclusionParts(exclusion);
    expect(parts.version.key).toBe(`workspace.settings.exclusion.${version}`);
    expect(parts.devices.key).toBe(`workspace.settings.exclusion.${devices}`);
    expect(parts.source).toBe(`workspace.settings.source.${source}`);
  });

  it('names an excluded device from the inventory only on an exact match', () => {
    const inventory = { devices: [{ id: 'PCI\\A', name: 'Adapter' }] };
    expect(deviceName(inventory, 'PCI\\A')).toBe('Adapter');
    expect(deviceName(inventory, 'pci\\a')).toBeNull();
    expect(deviceName(null, 'PCI\\A')).toBeNull();
  });
});

describe('restart notice', () => {
  const required = { state: 'required', operationIds: ['a'], installerBusy: false, message: '' };
  const idle = { busy: false, requested: false, postponed: false };

  it.each([
    ['no status', undefined, idle, null],
    ['no restart needed', { state: 'notRequired' }, idle, null],
    ['an unknown state', { state: 'unknown', message: 'Could not read.' }, idle, { kind: 'check', message: 'Could not read.' }],
    ['a required restart', required, idle,
      { kind: 'required', headline: 'workspace.restart.needed', line: 'workspace.restart.whenSaved', restartDisabled: false, later: true }],
    ['a restart while an operation runs', required, { ...idle, busy: true },
      { kind: 'required', headline: 'workspace.restart.needed', line: 'workspace.restart.wait', restartDisabled: true, later: true }],
    ['a restart while the installer runs', { ...required, installerBusy: true }, idle,
      { kind: 'required', headline: 'workspace.restart.needed', line: 'workspace.restart.wait', restartDisabled: true, later: true }],
    ['a restart whose installer state is missing', { state: 'required', operationIds: [] }, idle,
      { kind: 'required', headline: 'workspace.restart.needed', line: 'workspace.restart.whenSaved', restartDisabled: true, later: true }],
    ['a postponed restart', required, { ...idle, postponed: true },
      { kind: 'required', headline: 'workspace.restart.postponed', line: null, restartDisabled: false, later: false }],
    ['a requested restart', required, { ...idle, requested: true },
      { kind: 'required', headline: 'workspace.restart.needed', line: 'workspace.restart.whenSaved', restartDisabled: true, later: true }],
  ])('shows %s', (_, restart, context, view) => expect(restartNotice(restart, context)).toEqual(view));

  // An observation past its minute reads "unknown"; only one the window saw current and clear is no news.
  const AGED_TEXT = 'Restart information is not current. Check Windows restart status again.';
  const aged = { state: 'unknown', checkedAt: 100, message: AGED_TEXT, code: RESTART_NOT_CURRENT };
  const check = { kind: 'check', message: AGED_TEXT };
  it.each([
    ['a clear observation that aged', { checkedAt: 100, state: 'notRequired' }, null],
    ['a required observation that aged', { checkedAt: 100, state: 'required' }, check],
    ['a failed check that aged', { checkedAt: 100, state: 'unknown' }, check],
    ['an observation the window never saw current', { checkedAt: 90, state: 'notRequired' }, check],
    ['an aged observation with nothing seen before', null, check],
  ])('after %s', (_, lastCurrent, view) => expect(restartNotice(aged, { ...idle, lastCurrent })).toEqual(view));
  it('takes an unknown state without the code as a failed check, whatever its words', () => {
    const failed = { state: 'unknown', checkedAt: 100, message: AGED_TEXT };
    expect(restartNotice(failed, { ...idle, lastCurrent: { checkedAt: 100, state: 'notRequired' } }))
      .toEqual({ kind: 'check', message: AGED_TEXT });
  });

  it('brings a postponed notice back when the state or the operations change', () => {
    expect(postponeKey(required)).toBe(postponeKey({ ...required, installerBusy: true }));
    expect(postponeKey(required)).not.toBe(postponeKey({ ...required, operationIds: ['a', 'b'] }));
    expect(postponeKey(required)).not.toBe(postponeKey({ ...required, state: 'unknown' }));
  });

  it('expires a review at the second of its end and confirms only with consent in the desktop window', () => {
    const plan = { id: 'p', createdAt: 100, expiresAt: 190 };
    const ready = { desktop: true, busy: false, consent: true, now: 189.9 };
    expect(restartExpired(plan, 189.9)).toBe(false);
    expect(restartExpired(plan, 190)).toBe(true);
    expect(canRestart(plan, ready)).toBe(true);
    for (const change of [{ desktop: false }, { busy: true }, { consent: false }, { now: 190 }]) {
      expect(canRestart(plan, { ...ready, ...change })).toBe(false);
    }
  });
});

describe('recovery', () => {
  const plan = { id: 'p', createdAt: 1000, expiresAt: 1300 };

  it.each([
    ['inside its window', plan, 1100, true],
    ['at its first second', plan, 1000, true],
    ['at its last second', plan, 1300, false],
    ['before it was made', plan, 999, false],
    ['299 seconds long', { ...plan, expiresAt: 1299 }, 1100, false],
    ['301 seconds long', { ...plan, expiresAt: 1301 }, 1100, false],
    ['without an identifier', { ...plan, id: '' }, 1100, false],
    ['made at time 0', { id: 'p', createdAt: 0, expiresAt: 300 }, 100, false],
    ['with no clock', plan, Number.NaN, false],
  ])('a restore-point review %s is valid: %s', (_, review, now, valid) => {
    expect(restorePointReviewValid(review, now)).toBe(valid);
  });

  const ID = '3f2b6c1e-9a4d-4c2e-8b7f-0d5e6a1b2c3d';
  it.each([
    ['its name and identity apart', { id: ID, description: `Quillet Driver manual restore point ${ID}` },
      { name: 'Quillet Driver manual restore point', identity: ID }],
    ['a description without the identity whole', { id: ID, description: 'Some other point' }, { name: 'Some other point', identity: null }],
    ['a description that only ends in the identity\'s letters whole', { id: ID, description: `point${ID}` }, { name: `point${ID}`, identity: null }],
    ['a plan without an identity whole', { id: '', description: 'Quillet Driver manual restore point ' }, { name: 'Quillet Driver manual restore point ', identity: null }],
  ])('describes a restore point with %s', (_, subject, described) => expect(describedPoint(subject)).toEqual(described));

  it('creates a point only in the desktop window, with consent, when creation is available and unblocked', () => {
    const review = { plan, creationAvailable: true, blocker: null };
    const ready = { desktop: true, busy: false, consent: true, now: 1100 };
    expect(canCreateRestorePoint(review, ready)).toBe(true);
    expect(canCreateRestorePoint({ ...review, blocker: 'Not installed.' }, ready)).toBe(false);
    expect(canCreateRestorePoint({ ...review, creationAvailable: false }, ready)).toBe(false);
    for (const change of [{ desktop: false }, { busy: true }, { consent: false }, { now: 1300 }]) {
      expect(canCreateRestorePoint(review, { ...ready, ...change })).toBe(false);
    }
  });

  it.each([
    [{ status: 'created', mayHaveCreated: true, restorePointId: 7 }, 'created', false],
    [{ status: 'created', mayHaveCreated: true, restorePointId: 0 }, 'uncertain', false],
    [{ status: 'created', mayHaveCreated: true }, 'uncertain', false],
    [{ status: 'disabled', mayHaveCreated: true }, 'uncertain', false],
    [{ status: 'disabled', mayHaveCreated: false }, 'disabled', true],
    [{ status: 'skipped-frequency', mayHaveCreated: false }, 'skipped', false],
    [{ status: 'failed', mayHaveCreated: false }, 'unavailable', false],
  ])('heads the outcome %o as %s', (outcome, headline, disabledNote) => {
    expect(creationView(outcome)).toMatchObject({ headline: `workspace.recovery.point.${headline}`, disabledNote });
  });

  it('restores only an unexpired plan, at its first second but not at its last', () => {
    const ready = { desktop: true, busy: false, consent: true, now: 1000 };
    expect(canRestore(plan, ready)).toBe(true);
    expect(canRestore(plan, { ...ready, now: 1300 })).toBe(false);
    expect(canRestore(plan, { ...ready, now: 999 })).toBe(false);
    expect(canRestore({ ...plan, id: undefined }, ready)).toBe(false);
  });

  it('reads blockers and observations, with a fallback for values it does not know', () => {
    expect(blockerKey('targetPackageNotStaged')).toBe('workspace.recovery.blocker.targetPackageNotStaged');
    expect(blockerKey('somethingNew')).toBe('workspace.recovery.blocker.other');
    expect(observationKey('targetObserved')).toBe('workspace.recovery.observation.target');
    expect(observationKey('priorStateObserved')).toBe('workspace.recovery.observation.prior');
    expect(observationKey('changed')).toBe('workspace.recovery.observation.other');
  });

  it('moves a repeated restoration answer to the top and replaces a reconciled one in place', () => {
    const results = [{ operationId: 'a', outcome: 'failed' }, { operationId: 'b', outcome: 'restored' }];
    expect(withResultFirst(results, { operationId: 'b', outcome: 'pendingRestart' }).map((each) => each.operationId)).toEqual(['b', 'a']);
    expect(withResultReplaced(results, { operationId: 'b', outcome: 'pendingRestart' })).toEqual(
      [{ operationId: 'a', outcome: 'failed' }, { operationId: 'b', outcome: 'pendingRestart' }]);
  });
});

describe('offline kits', () => {
  const candidate = (n, sizeBytes = 1) => ({ packageId: `p${n}`, sizeBytes });
  const review = (candidates, fields = {}) => ({ createdAt: 100, expiresAt: 1000, catalogExpiresAt: 2000, candidates, ...fields });
  const many = Array.from({ length: 21 }, (_, index) => candidate(index));

  it.each([
    ['20 packages', review(many.slice(0, 20)), many.slice(0, 20).map((c) => c.packageId), false],
    ['21 packages', review(many), many.map((c) => c.packageId), true],
    ['exactly 4 GiB', review([candidate(1, MAX_KIT_BYTES - 1), candidate(2, 1)]), ['p1', 'p2'], false],
    ['one byte over 4 GiB', review([candidate(1, MAX_KIT_BYTES), candidate(2, 1)]), ['p1', 'p2'], true],
  ])('a selection of %s is too large: %s', (_, subject, ids, tooLarge) => {
    const selection = kitSelection(subject, ids, 500);
    expect(selection.tooLarge).toBe(tooLarge);
    expect(selection.consentAllowed).toBe(!tooLarge);
  });

  it('expires a review at the earlier of its own and its catalog\'s end, and notices a stale selection', () => {
    const early = review([candidate(1)], { catalogExpiresAt: 600 });
    expect(kitSelection(early, ['p1'], 599).expired).toBe(false);
    expect(kitSelection(early, ['p1'], 600).expired).toBe(true);
    expect(kitSelection(early, ['p1'], 99).expired).toBe(true);
    expect(kitSelection(early, ['p1', 'gone'], 500)).toMatchObject({ mismatch: true, consentAllowed: false });
    expect(kitSelection(early, [], 500).consentAllowed).toBe(false);
    expect(toggled(['a', 'b'], 'a')).toEqual(['b']);
    expect(toggled(['b'], 'a')).toEqual(['b', 'a']);
  });

  it('stages only a verified kit with packages, within ten minutes of its check and before its catalog ends', () => {
    const report = { checkedAt: 1000, catalogExpiresAt: 5000, status: 'verified-inert', packages: [{ packageId: 'p' }] };
    const ready = { desktop: true, busy: false, now: 1599 };
    expect(canStage({ report }, ready)).toBe(true);
    expect(inspectionExpired(report, 1600)).toBe(true);
    expect(inspectionExpired({ ...report, catalogExpiresAt: 1200 }, 1200)).toBe(true);
    expect(inspectionExpired(report, 999)).toBe(true);
    expect(canStage({ report: { ...report, status: 'staged-inert' } }, ready)).toBe(false);
    expect(canStage({ report: { ...report, packages: [] } }, ready)).toBe(false);
    expect(canStage({ report }, { ...ready, desktop: false })).toBe(false);
    expect(canStage({ report }, { ...ready, busy: true })).toBe(false);
  });
});

describe('application update card', () => {
  const start = { contentLength: 0, downloaded: 0, progress: 0 };
  const run = (events) => events.reduce(nextProgress, start).progress;

  it.each([
    ['no content length', [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 500 } }], 0],
    ['no content length, then the end', [{ event: 'Started', data: {} }, { event: 'Finished' }], 100],
    ['half of it', [{ event: 'Started', data: { contentLength: 1000 } }, { event: 'Progress', data: { chunkLength: 500 } }], 50],
    ['all of it before the end', [{ event: 'Started', data: { contentLength: 1000 } }, { event: 'Progress', data: { chunkLength: 1000 } }], 99],
    ['all of it and the end', [{ event: 'Started', data: { contentLength: 1000 } }, { event: 'Progress', data: { chunkLength: 1000 } },
      { event: 'Finished' }], 100],
  ])('counts %s', (_, events, progress) => expect(run(events)).toBe(progress));

  it.each([
    [{ ...INITIAL_CARD, failure: 'check', checking: true }, 'updater.checkFailed'],
    [{ ...INITIAL_CARD, failure: 'install' }, 'updater.installFailed'],
    [{ ...INITIAL_CARD, checking: true, update: { version: '2.1.0' } }, 'updater.checking'],
    [{ ...INITIAL_CARD, update: { version: '2.1.0' }, upToDate: true }, 'updater.ready'],
    [{ ...INITIAL_CARD, upToDate: true }, 'updater.latest'],
    [INITIAL_CARD, 'updater.title'],
  ])('heads %o with %s', (card, key) => expect(cardHeadline(card).key).toBe(key));

  it.each([
    [{ ...INITIAL_CARD, update: { version: '2.1.0' } }, false, 'updater.willRestart'],
    [{ ...INITIAL_CARD, update: { version: '2.1.0' } }, true, 'updater.finishFirst'],
    [{ ...INITIAL_CARD, update: { version: '2.1.0' }, progress: 0 }, true, 'updater.starting'],
    [{ ...INITIAL_CARD, update: { version: '2.1.0' }, progress: 42 }, false, 'updater.downloading'],
    [{ ...INITIAL_CARD, update: { version: '2.1.0' }, progress: 100 }, false, 'updater.installing'],
    [{ ...INITIAL_CARD, failure: 'install' }, false, 'updater.retryNote'],
    [{ ...INITIAL_CARD, failure: 'check' }, false, undefined],
    [INITIAL_CARD, false, undefined],
  ])('says under %o (busy %s) %s', (card, busy, key) => expect(cardLine(card, busy)?.key).toBe(key));

  it('shows itself outside Settings only while it has something to say', () => {
    expect(cardVisible(INITIAL_CARD, 'settings')).toBe(true);
    expect(cardVisible({ ...INITIAL_CARD, upToDate: true }, 'scan')).toBe(false);
    expect(cardVisible({ ...INITIAL_CARD, checking: true }, 'scan')).toBe(true);
    expect(cardVisible({ ...INITIAL_CARD, failure: 'check' }, 'scan')).toBe(true);
    expect(failureDetail('x'.repeat(1200))).toHaveLength(1000);
  });

  // A build without a release configuration offers no updater command: no card, and the settings
  // say so; the web preview has neither.
  it.each([
    ['the desktop window of a configured build', true, ['plugin:updater|check', 'get_schedule'], true, null],
    ['the desktop window of a build without a release configuration', true, ['get_schedule'], false,
      'updater.notConfigured'],
    ['a build offering the installation but no check', true, ['plugin:updater|download_and_install'], false,
      'updater.notConfigured'],
    ['the web preview', false, ['plugin:updater|check'], false, null],
  ])('in %s', (_, host, commands, card, line) => {
    const has = (name) => commands.includes(name);
    expect(updatesConfigured(host, has)).toBe(card);
    expect(settingsUpdateLine(host, has)?.key ?? null).toBe(line);
  });
});
