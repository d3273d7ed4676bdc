import { describe, expect, it } from 'vitest';

import { createPlanRoad } from '../../src/app/plan-road.js';
import {
  canSaveReview, doneUpdates, jobActions, jobsNeedAttention, PLAN_COMMANDS, repairCheck, reviewValid, SAMPLE_BACKUP_POLICY,
  SAMPLE_WARNING, withoutDone,
} from '../../src/shared/review/plans.js';

const NOW = 1_781_000_000;

const offer = (id, source = 'windows-update') => ({ id, source, canDownload: true, canInstall: source === 'windows-update' });
const windowsOffers = Array.from({ length: 21 }, (_, index) => offer(`wu:${index}:1`));
const OFFERS = [...windowsOffers, offer('oem:a', 'manufacturer-catalog'), offer('oem:b', 'manufacturer-catalog'), offer('nvidia:1', 'nvidia-official')];
const ids = (count) => windowsOffers.slice(0, count).map((entry) => entry.id);

const planUpdate = (id, fields = {}) => ({
  id, name: `Update ${id}`, deviceNames: ['Adapter'], currentVersion: '1.0', targetVersion: '2.0', source: 'windows-update',
  canInstall: true, eulaText: null, sizeBytes: 1024, ...fields,
});
const plan = (fields = {}) => ({
  id: 'plan-1', createdAt: NOW, expiresAt: NOW + 600, updates: [planUpdate('wu:0:1')], requiresAdmin: true,
  backupPolicy: 'Policy.', warnings: [], queuedJobId: null, ...fields,
});
const RESULT = { operationId: 'op', outcome: 'completed', message: 'Done.', rebootRequired: false, updates: [], backupId: null };

// A back end that answers each command from the table, or fails with its text; every call is kept,
// and so is what the road told the controller.
function backEnd(answers = {}, { lacking = [], sample = false } = {}) {
  const calls = [];
  const told = [];
  const hooks = {
    executed: (review, action, result) => told.push(['executed', review.id, action, result.outcome]),
    saved: () => told.push(['saved']),
    jobReviewed: () => told.push(['jobReviewed']),
    failed: (text) => told.push(['failed', text]),
  };
  const send = async (command, args) => {
    calls.push([command, args]);
    const answer = answers[command];
    if (typeof answer === 'string') throw answer;
    return typeof answer === 'function' ? answer(args) : answer;
  };
  const has = (command) => PLAN_COMMANDS.includes(command) && !lacking.includes(command);
  return { calls, told, road: createPlanRoad({ send, has, hooks, sample: () => sample, now: () => NOW, uuid: () => 'u-1' }) };
}

async function reviewed(answers, action = 'download', extra = {}) {
  const back = backEnd({ prepare_install: plan(), ...answers }, extra);
  await back.road.prepare(['wu:0:1'], action, OFFERS);
  return back;
}

describe('selection for one review', () => {
  it.each([
    ['nothing', [], 'plans.selectionLimit'],
    ['twenty-one Windows Update offers', ids(21), 'plans.selectionLimit'],
    ['an offer no longer among the results', ['wu:0:1', 'wu:gone:1'], 'plans.selectionGone'],
    ['Windows Update beside a catalog package', ['wu:0:1', 'oem:a'], 'plans.otherSource'],
    ['two catalog packages', ['oem:a', 'oem:b'], 'plans.otherSource'],
    ['an offer of a source with its own review', ['nvidia:1'], 'plans.otherSource'],
  ])('refuses %s without asking the back end', async (_, selection, problem) => {
    const { calls, road } = backEnd({ prepare_install: plan() });
    await road.prepare(selection, 'download', OFFERS);
    expect(calls).toEqual([]);
    expect(road.getState()).toMatchObject({ problem, plan: null });
  });

  it.each([
    ['twenty Windows Update offers', ids(20)],
    ['one Windows Update offer', ids(1)],
    ['one catalog package', ['oem:a']],
  ])('asks for the plan of %s, in the order chosen', async (_, selection) => {
    const { calls, road } = backEnd({ prepare_install: plan() });
    await road.prepare(selection, 'install', OFFERS);
    expect(calls).toEqual([['prepare_install', { ids: selection }]]);
    expect(road.getState()).toMatchObject({ plan: plan(), action: 'install', problem: null });
  });

  it('asks once for an offer named twice', async () => {
    const { calls, road } = backEnd({ prepare_install: plan() });
    await road.prepare(['wu:0:1', 'wu:1:1', 'wu:0:1'], 'download', OFFERS);
    expect(calls).toEqual([['prepare_install', { ids: ['wu:0:1', 'wu:1:1'] }]]);
  });
});

describe('commands this build lacks', () => {
  it('sends none of them, whatever the page asks', async () => {
    const { calls, road } = backEnd({ prepare_install: plan() }, { lacking: PLAN_COMMANDS });
    const job = { id: 'j', source: 'windows-update', action: 'install', phase: 'needsAttention', attempts: [{}] };
    await road.prepare(ids(1), 'download', OFFERS);
    await road.reviewJob(job);
    await road.checkJob(job);
    await road.removeJob(job);
    expect(calls).toEqual([]);
    expect(road.getState()).toMatchObject({ plan: null, problem: null });
  });

  it('keeps a reviewed plan open when it cannot be carried out or saved here', async () => {
    const { calls, road } = await reviewed({}, 'download', { lacking: ['execute_plan', 'save_plan'] });
    await road.execute(true);
    await road.save();
    expect(calls.map(([command]) => command)).toEqual(['prepare_install']);
    expect(road.getState().plan).toEqual(plan());
  });
});

describe('opening a review', () => {
  const opener = (permits) => ({ permits: () => permits, unchanged: () => permits, control: null });

  it.each([[true, plan()], [false, null]])('opens an answer when its opener permits it (%s)', async (permits, shown) => {
    const { road } = backEnd({ prepare_install: plan() });
    await road.prepare(ids(1), 'download', OFFERS, { opener: opener(permits) });
    expect(road.getState().plan).toEqual(shown);
  });

  it('asks for no second review while one is open, and hands its opener back on closing', async () => {
    const { calls, road } = backEnd({ prepare_install: plan() });
    const asked = opener(true);
    await road.prepare(ids(1), 'download', OFFERS, { opener: asked });
    await road.prepare(ids(2), 'download', OFFERS);
    expect(calls).toHaveLength(1);
    expect(road.close()).toBe(asked);
    expect(road.getState()).toMatchObject({ plan: null, opener: null });
  });

  it('makes a sample review up in the preview, sends nothing, and never carries it out', async () => {
    const { calls, road } = backEnd({ execute_plan: RESULT }, { sample: true });
    const offers = [{ id: 'wu:s:1', source: 'windows-update', title: 'Sample audio', version: '2.0', canDownload: true,
      canInstall: true, sizeBytes: 10, deviceIds: ['PCI\\A', 'pci\\b', 'PCI\\GONE'] }];
    const devices = [{ id: 'pci\\a', name: 'Speakers', driverVersion: '1.0' }, { id: 'PCI\\B', name: 'Mic', driverVersion: '1.0' }];
    await road.prepare(['wu:s:1'], 'install', offers, { devices });
    expect(road.getState().plan).toEqual({
      id: 'sample-review-u-1', createdAt: NOW, expiresAt: NOW + 600, requiresAdmin: false, backupPolicy: SAMPLE_BACKUP_POLICY,
      warnings: [SAMPLE_WARNING], queuedJobId: null,
      updates: [{ id: 'wu:s:1', name: 'Sample audio', deviceNames: ['Speakers', 'Mic'], currentVersion: '1.0', targetVersion: '2.0',
        source: 'windows-update', canInstall: true, sizeBytes: 10, eulaText: null }],
    });
    await road.execute(true);
    await road.save();
    expect(calls).toEqual([]);
  });
});

describe('carrying out a review', () => {
  const licensed = plan({ updates: [planUpdate('wu:0:1'), planUpdate('wu:1:1', { eulaText: 'Terms.' })] });

  it('sends no execution while shown license terms are not accepted, then closes the review before sending', async () => {
    const { calls, told, road } = await reviewed({ prepare_install: licensed, execute_plan: RESULT }, 'install');
    await road.execute(false);
    expect(calls.map(([command]) => command)).toEqual(['prepare_install']);
    expect(road.getState().plan).toEqual(licensed);

    const sending = road.execute(true);
    expect(road.getState()).toMatchObject({ plan: null, working: 'execute' });
    await sending;
    expect(calls.at(-1)).toEqual(['execute_plan', { planId: 'plan-1', action: 'install', acceptEula: true }]);
    expect(road.getState()).toMatchObject({ plan: null, result: RESULT });
    expect(told).toEqual([['executed', 'plan-1', 'install', 'completed']]);
    road.dismissResult();
    expect(road.getState().result).toBeNull();
  });

  it('sends a plan without terms as not accepted', async () => {
    const { calls, road } = await reviewed({ execute_plan: RESULT });
    await road.execute(false);
    expect(calls.at(-1)).toEqual(['execute_plan', { planId: 'plan-1', action: 'download', acceptEula: false }]);
  });

  it('tells a refused execution to the shared banner, the review used up', async () => {
    const { told, road } = await reviewed({ execute_plan: 'This plan has expired. Check the selected updates again.' });
    await road.execute(false);
    expect(road.getState()).toMatchObject({ plan: null, result: null });
    expect(told).toEqual([['failed', 'This plan has expired. Check the selected updates again.']]);
  });

  it('saves with the review\'s action, closing it first, and tells the save', async () => {
    const { calls, told, road } = await reviewed({ save_plan: { id: 'job-1' } }, 'install');
    await road.save();
    expect(calls.at(-1)).toEqual(['save_plan', { planId: 'plan-1', action: 'install' }]);
    expect(road.getState().plan).toBeNull();
    expect(told).toEqual([['saved']]);
  });

  it('shows a saved job\'s failure in the shared error box, whichever action failed', async () => {
    const { told, road } = backEnd({
      prepare_saved_job: 'Select a saved operation.',
      reconcile_saved_job: 'No matching protected result could be confirmed.',
      remove_saved_job: 'The entry could not be removed.',
    });
    const job = { id: 'gone', action: 'download' };
    await road.reviewJob(job);
    await road.checkJob(job);
    await road.removeJob(job);
    expect(road.getState()).toMatchObject({ plan: null, checkedJob: null });
    expect(told).toEqual([['jobReviewed'], ['failed', 'Select a saved operation.'],
      ['failed', 'No matching protected result could be confirmed.'], ['failed', 'The entry could not be removed.']]);
  });

  it('reviews a saved job again as a plan with its action that cannot be saved a second time', async () => {
    const again = plan({ id: 'plan-2', queuedJobId: 'job-1' });
    const { calls, road } = backEnd({ prepare_saved_job: again, save_plan: {} });
    await road.reviewJob({ id: 'job-1', action: 'install' });
    await road.save();
    expect(calls).toEqual([['prepare_saved_job', { id: 'job-1' }]]);
    expect(road.getState()).toMatchObject({ plan: again, action: 'install' });
  });
});

describe('review validity', () => {
  const licensed = plan({ updates: [planUpdate('wu:0:1', { eulaText: 'Terms.' })] });
  it.each([
    ['a current download', plan(), 'download', false, true],
    ['an expired review', plan({ expiresAt: NOW }), 'download', false, false],
    ['a review without an expiry', plan({ expiresAt: null }), 'download', false, false],
    ['a review without updates', plan({ updates: [] }), 'download', false, false],
    ['twenty-one updates', plan({ updates: ids(21).map((id) => planUpdate(id)) }), 'download', false, false],
    ['an unknown action', plan(), 'restart', false, false],
    ['an installation with one download-only update', plan({ updates: [planUpdate('a'), planUpdate('b', { canInstall: false })] }),
      'install', false, false],
    ['licence terms not accepted', licensed, 'download', false, false],
    ['licence terms accepted', licensed, 'download', true, true],
    ['blank licence text', plan({ updates: [planUpdate('a', { eulaText: '  ' })] }), 'download', false, true],
  ])('holds for %s: %s', (_, review, action, accepted, valid) => {
    expect(reviewValid(review, { action, accepted, now: NOW })).toBe(valid);
  });

  it.each([
    ['a current Windows Update review', plan(), {}, true],
    ['while busy', plan(), { busy: true }, false],
    ['in the preview', plan(), { preview: true }, false],
    ['an expired review', plan({ expiresAt: NOW }), {}, false],
    ['a vendor download', plan({ updates: [planUpdate('n', { source: 'nvidia-official' })] }), {}, false],
  ])('saving %s for later: %s', (_, review, flags, allowed) => {
    expect(canSaveReview(review, { busy: false, preview: false, now: NOW, ...flags })).toBe(allowed);
  });
});

describe('what a download finished', () => {
  const review = plan({ updates: [planUpdate('a'), planUpdate('b'), planUpdate('c')] });
  const answer = (outcome, results) => ({ outcome, updates: results.map(([id, result]) => ({ id, result })) });
  it.each([
    ['a success takes every update', answer('success', []), ['a', 'b', 'c']],
    ['a success under its other name', answer('succeeded', [['a', 'failed']]), ['a', 'b', 'c']],
    ['a partial result takes only what was downloaded', answer('partial', [['a', 'downloaded'], ['b', 'Downloaded'], ['c', 'failed']]),
      ['a']],
  ])('%s', (_, result, done) => {
    expect(doneUpdates(review, result)).toEqual(done);
  });

  it('leaves the rest in the selection and the queue, without emptied batches', () => {
    expect(withoutDone(['a', 'b', 'x'], [['a'], ['b', 'x'], ['y']], ['a', 'b'])).toEqual({
      selection: ['x'], queue: [['x'], ['y']],
    });
  });
});

describe('saved job actions', () => {
  const tried = [{ outcome: 'failed' }];
  const job = (phase, fields = {}) => ({ id: 'j', source: 'windows-update', action: 'install', phase, attempts: tried, ...fields });
  const none = { review: false, check: false, report: true, recovery: true, remove: false };
  it.each([
    ['waiting for review, never tried', job('needsReview', { attempts: [] }),
      { review: true, check: false, report: false, recovery: false, remove: true }],
    ['failed nine times', job('failed', { attempts: Array(9).fill(tried[0]) }), { ...none, review: true, remove: true }],
    ['partial after ten attempts', job('partial', { attempts: Array(10).fill(tried[0]) }), { ...none, remove: true }],
    ['running', job('running'), none],
    ['waiting for a restart', job('pendingRestart'), { ...none, check: true }],
    ['unconfirmed', job('needsAttention'), { ...none, check: true }],
    ['an unconfirmed catalog download', job('needsAttention', { source: 'manufacturer-catalog', action: 'download' }),
      { ...none, report: false, recovery: false }],
    ['needing verification', job('verificationRequired'), { ...none, remove: true }],
    ['whose last attempt never started', job('failed', { attempts: [{ outcome: 'notStarted' }] }),
      { ...none, review: true, report: false, remove: true }],
  ])('for a job %s', (_, subject, actions) => {
    expect(jobActions(subject)).toEqual(actions);
  });

  it.each([
    [[], null, false], [[], 'The saved record could not be read.', true], [[{ phase: 'completed' }], null, false],
    [[{ phase: 'completed' }, { phase: 'verificationRequired' }], null, true], [[{ phase: 'running' }], null, true],
  ])('opens the list of %o with the read error %s: %s', (jobs, error, open) => {
    expect(jobsNeedAttention(jobs, error)).toBe(open);
  });
});

describe('vendor downloads', () => {
  const VENDOR_COMMANDS = [
    'prepare_vendor_download', 'execute_vendor_download', 'prepare_graphics_download', 'execute_graphics_download',
    'prepare_chipset_download', 'execute_chipset_download', 'prepare_intel_download', 'execute_intel_download',
    'prepare_msi_download', 'execute_msi_download',
  ];
  const vendorOffers = [
    offer('nvidia:1', 'nvidia-official'), offer('nvidia:2', 'nvidia-official'), offer('radeon:1', 'amd-graphics-official'),
    offer('chipset:1', 'amd-chipset-official'), offer('chipset:2', 'amd-chipset-official'), offer('intel:1', 'intel-official'),
    offer('msi:1', 'msi-realtek-official'), offer('wu:0:1'),
  ];
  function vendorBackEnd(answers) {
    const calls = [];
    const send = async (command, args) => {
      calls.push([command, args]);
      return answers[command];
    };
    const has = (command) => PLAN_COMMANDS.includes(command) || VENDOR_COMMANDS.includes(command);
    return { calls, road: createPlanRoad({ send, has, now: () => NOW }) };
  }
  const vendorPlan = (source, eulaText = null) => plan({ updates: [planUpdate('v', { source, canInstall: false, eulaText })] });

  it.each([
    ['an NVIDIA offer', ['nvidia:1'], 'nvidia-official', 'Terms.', ['prepare_vendor_download', { id: 'nvidia:1' }],
      ['execute_vendor_download', { planId: 'plan-1', acceptEula: true }]],
    ['an AMD graphics offer', ['radeon:1'], 'amd-graphics-official', 'Terms.', ['prepare_graphics_download', { id: 'radeon:1' }],
      ['execute_graphics_download', { planId: 'plan-1', acceptEula: true }]],
    ['two AMD chipset components', ['chipset:1', 'chipset:2'], 'amd-chipset-official', 'Terms.',
      ['prepare_chipset_download', { ids: ['chipset:1', 'chipset:2'] }], ['execute_chipset_download', { planId: 'plan-1', acceptEula: true }]],
    ['an Intel offer', ['intel:1'], 'intel-official', null, ['prepare_intel_download', { id: 'intel:1' }],
      ['execute_intel_download', { planId: 'plan-1', confirmed: true }]],
    ['a Micro-Star offer', ['msi:1'], 'msi-realtek-official', null, ['prepare_msi_download', { id: 'msi:1' }],
      ['execute_msi_download', { planId: 'plan-1', confirmed: true }]],
  ])('reviews and downloads %s with its own pair of commands', async (_, selection, source, eulaText, prepared, executed) => {
    const reviewed = vendorPlan(source, eulaText);
    const { calls, road } = vendorBackEnd({ [prepared[0]]: reviewed, [executed[0]]: RESULT });
    await road.prepare(selection, 'download', vendorOffers);
    expect(calls).toEqual([prepared]);
    await road.save();
    await road.execute(eulaText !== null);
    expect(calls).toEqual([prepared, executed]);
    expect(road.getState()).toMatchObject({ plan: null, result: RESULT });
  });

  it.each([
    ['two NVIDIA offers', ['nvidia:1', 'nvidia:2'], 'download'],
    ['an NVIDIA offer beside a Windows Update offer', ['nvidia:1', 'wu:0:1'], 'download'],
    ['a Windows Update offer beside an AMD chipset component', ['wu:0:1', 'chipset:1'], 'download'],
    ['an NVIDIA offer to install', ['nvidia:1'], 'install'],
    ['AMD chipset components to install', ['chipset:1'], 'install'],
  ])('never reviews %s', async (_, selection, action) => {
    const { calls, road } = vendorBackEnd({});
    await road.prepare(selection, action, vendorOffers);
    expect(calls).toEqual([]);
    expect(road.getState().problem).toBe('plans.otherSource');
  });
});

describe('device check after the install', () => {
  const outcome = (devices, fields = {}) => ({ rebootRequired: false, updates: [{ id: 'u', rebootRequired: false, devices, ...fields }] });
  const change = (before, after, deviceId = 'PCI\\VEN_1') => ({ deviceId, before, after });
  const pc = [{ id: 'pci\\ven_1', name: 'Network adapter' }];

  it.each([
    ['a device from 43 to 0 as working', outcome([change(43, 0)]), { state: 'fixed', code: 0 }],
    ['a device from 10 to 10 as still failing', outcome([change(10, 10)]), { state: 'still', code: 10 }],
    ['a device from 43 to nothing, without a restart, as not checked again', outcome([change(43, null)]), { state: 'unchecked', code: null }],
    ['a device from 43 to nothing, its update asking for a restart, as waiting for it',
      outcome([change(43, null)], { rebootRequired: true }), { state: 'restart', code: null }],
  ])('reads %s', (_, result, expected) => {
    expect(repairCheck(result, pc)).toEqual([{ name: 'Network adapter', ...expected }]);
  });

  it('takes each device once, at its first mention, and leaves out devices without those problems', () => {
    const result = { rebootRequired: false, updates: [
      { id: 'a', devices: [change(28, 0, 'PCI\\VEN_2'), change(43, 0)] },
      { id: 'b', devices: [change(10, 10, 'pci\\VEN_1'), change(10, 0, 'PCI\\VEN_3')] },
    ] };
    expect(repairCheck(result, pc)).toEqual([
      { name: 'Network adapter', state: 'fixed', code: 0 },
      { name: 'PCI\\VEN_3', state: 'fixed', code: 0 },
    ]);
  });
});
