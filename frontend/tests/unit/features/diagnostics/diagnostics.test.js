import { describe, expect, it } from 'vitest';

import {
  adapterCounts, audioDefaultLine, audioDefaults, deviceCard, devicesInCategory, displayView, emptyDeviceList, endpointView,
  linkState, refreshShown, routingView, splitEndpoints, volumeShown,
} from '../../../../src/features/diagnostics/diagnostics.js';

const k = (name) => `workspace.diagnostics.${name}`;
const device = (id, deviceClass, problemCode = 0, present = true) => ({
  id, name: id, class: deviceClass, manufacturer: 'Intel', driverVersion: '1.0', present, problemCode,
});
const PC = [
  device('wifi', 'Net'), device('speakers', 'AudioEndpoint'), device('codec', 'MEDIA', 10), device('gpu', 'Display'),
  device('dock', 'USB', 45, false), device('pad', 'HIDClass', 22), device('cam', 'Camera'),
];

describe('device list of a category', () => {
  it.each([
    ['network', ['wifi']],
    ['audio', ['speakers', 'codec']],
    ['graphics', ['gpu']],
    // Devices: every problem code, present or not.
    ['devices', ['codec', 'dock', 'pad']],
  ])('%s', (category, ids) => {
    expect(devicesInCategory(PC, category).map((each) => each.id)).toEqual(ids);
  });

  it.each([
    ['a device without error', device('a', 'Net'), { key: k('device.noError') }, 'neutral', k('device.noErrorDetail')],
    ['a disconnected device outranks its code 45', device('b', 'USB', 45, false), { key: k('device.disconnected') }, 'warning',
      k('device.disconnectedDetail')],
    ['a disabled device is neutral', device('c', 'HIDClass', 22), { key: k('device.code'), values: { code: 22 } }, 'neutral',
      k('problem.22')],
    ['a failed device warns', device('d', 'MEDIA', 43), { key: k('device.code'), values: { code: 43 } }, 'warning', k('problem.43')],
    ['an unlisted code reads the general text', device('e', 'Net', 19), { key: k('device.code'), values: { code: 19 } }, 'warning',
      k('problem.other')],
  ])('%s', (_, given, badge, tone, explanation) => {
    expect(deviceCard(given)).toMatchObject({ badge, tone, explanation });
  });

  it('reads a missing driver version as not reported', () => {
    expect(deviceCard({ ...device('f', 'Net'), driverVersion: null }).version).toBeNull();
    expect(deviceCard(device('g', 'Net')).version).toBe('1.0');
  });

  it.each([
    [true, false, k('empty.noMatch')],
    [true, true, k('empty.noMatch')],
    [false, true, k('empty.notLoaded')],
    [false, false, k('empty.scan')],
  ])('an empty list with inventory %s and result shown %s reads %s', (inventory, shown, heading) => {
    expect(emptyDeviceList(inventory, shown).heading).toBe(heading);
  });
});

describe('default routes', () => {
  const routing = (patch) => ({
    status: 'observed', ipv4DefaultRouteCount: 1, ipv6DefaultRouteCount: 1, matchedUpAdapterCount: 1, detail: 'Counts.', ...patch,
  });

  it.each([
    ['observed with a matched adapter', routing({}), true, null],
    ['a null count is not observed', routing({ ipv6DefaultRouteCount: null }), false, null],
    ['a negative count is not observed', routing({ matchedUpAdapterCount: -1 }), false, null],
    ['an unavailable status is not observed', routing({ status: 'unavailable' }), false, null],
    ['no route wins over no matched adapter',
      routing({ ipv4DefaultRouteCount: 0, ipv6DefaultRouteCount: 0, matchedUpAdapterCount: 0 }),
      true, k('routes.none')],
    ['routes without a matched adapter', routing({ ipv6DefaultRouteCount: 0, matchedUpAdapterCount: 0 }), true, k('routes.unmatched')],
  ])('%s', (_, given, observed, note) => {
    const view = routingView(given);
    expect(view.observed).toBe(observed);
    expect(view.badge).toBe(observed ? k('routes.local') : k('routes.notVerified'));
    expect(view.counts === null).toBe(!observed);
    expect(view.note).toBe(note);
  });

  it('shows the detail, or the missing-routing line when it is empty', () => {
    expect(routingView(routing({})).detail).toEqual({ text: 'Counts.' });
    expect(routingView(routing({ detail: '' })).detail).toEqual({ key: k('routes.noDetail') });
    expect(routingView(undefined)).toMatchObject({ observed: false, detail: { key: k('routes.noDetail') } });
  });

  it('reads adapter counts in the singular and plural, and an unknown link state as given', () => {
    expect(adapterCounts({ ipv4AddressCount: 1, ipv6AddressCount: 2, gatewayCount: 1, dnsServerCount: 2 })).toEqual({
      addresses: { ipv4: 1, ipv6: 2 },
      gateways: { key: k('adapter.gateway'), values: { count: 1 } },
      dns: { key: k('adapter.dnsMany'), values: { count: 2 } },
    });
    expect(adapterCounts({ ipv4AddressCount: -1, gatewayCount: 0 })).toEqual({
      addresses: null,
      gateways: { key: k('adapter.gateways'), values: { count: 0 } },
      dns: { key: 'common.notReported' },
    });
    expect(linkState('lowerLayerDown')).toEqual({ key: k('link.lowerLayerDown') });
    expect(linkState('sideways')).toEqual({ text: 'sideways' });
  });
});

describe('audio result', () => {
  const endpoint = (name, state, patch = {}) => ({ name, flow: 'render', state, defaultRoles: [], findings: [], ...patch });

  it('lists active, default and flagged endpoints and keeps the others behind the checkbox', () => {
    const { listed, inactive } = splitEndpoints({
      endpoints: [
        endpoint('Speakers', 'active'),
        endpoint('Dock', 'disabled', { defaultRoles: ['console'] }),
        endpoint('Old headset', 'disabled', { findings: [{ code: 'disabled', severity: 'info' }] }),
        endpoint('Monitor', 'unplugged', { findings: [{ code: 'muted', severity: 'attention' }] }),
        endpoint('Gone', 'notPresent'),
        endpoint('Odd', 'unknown'),
      ],
    });
    expect(listed.map((each) => each.name)).toEqual(['Speakers', 'Dock', 'Monitor', 'Odd']);
    expect(inactive.map((each) => each.name)).toEqual(['Old headset', 'Gone']);
  });

  it.each([
    [{ flow: 'render', role: 'console', status: 'available', endpointIndex: 0 }, k('flow.render'), k('role.console'),
      { name: 'Speakers' }],
    [{ flow: 'capture', role: 'communications', status: 'noDevice' }, k('flow.capture'), k('role.communications'),
      { key: k('audio.noDefault') }],
    [{ flow: 'render', role: 'multimedia', status: 'unknown' }, k('flow.render'), k('role.multimedia'),
      { key: k('audio.notConfirmed') }],
    [{ flow: 'render', role: 'console', status: 'available', endpointIndex: 5 }, k('flow.render'), k('role.console'),
      { key: k('audio.notListed') }],
    [{ flow: 'loopback', role: 'game', status: 'available', endpointIndex: null }, k('flow.capture'), k('role.other'),
      { key: k('audio.notListed') }],
  ])('default %j', (entry, flow, role, shown) => {
    expect(audioDefaultLine(entry, [{ name: 'Speakers' }])).toEqual({ flow, role, endpoint: shown });
  });

  it('reads the defaults of an answer against its own endpoint list', () => {
    const mic = { flow: 'capture', role: 'console', status: 'available', endpointIndex: 0 };
    expect(audioDefaults({ endpoints: [{ name: 'Mic' }], defaults: [mic] }))
      .toEqual([{ flow: k('flow.capture'), role: k('role.console'), endpoint: { name: 'Mic' } }]);
    expect(audioDefaults({})).toEqual([]);
  });

  it.each([
    [64, 64], [99.96, 100], [0, 0], [42.44, 42.4], [100.04, null], [-1, null], [null, null], [Number.NaN, null],
  ])('volume %s reads %s', (given, shown) => {
    expect(volumeShown(given)).toBe(shown);
  });

  it('reads mute, state and roles, with unknown values as not reported or unknown', () => {
    expect(endpointView({ flow: 'render', state: 'active', muted: true, volumePercent: 5, defaultRoles: ['console', 'multimedia'] }))
      .toEqual({ flow: k('flow.render'), state: k('state.active'), muted: k('endpoint.muted'), volume: 5,
        roles: [k('role.console'), k('role.multimedia')] });
    expect(endpointView({ flow: 'capture', state: 'sleeping', muted: null }))
      .toEqual({ flow: k('flow.capture'), state: k('state.unknown'), muted: 'common.notReported', volume: null, roles: [] });
    expect(endpointView({ muted: false }).muted).toBe(k('endpoint.notMuted'));
  });
});

describe('display result', () => {
  it.each([[59.951, 59.95], [144, 144], [0, null], [-60, null], [null, null]])('refresh %s reads %s', (given, shown) => {
    expect(refreshShown(given)).toBe(shown);
  });

  it('reads a display with every value, and one whose height and colour state are missing', () => {
    const full = displayView({
      targetAvailable: true, width: 3840, height: 2160, refreshHz: 120, hdrSupported: true, hdrEnabled: true, hdrActive: false,
      advancedColorEnabled: false, colorEvidence: 'advancedColor',
    });
    expect(full).toEqual({
      available: k('display.available'),
      resolution: { width: 3840, height: 2160 },
      refresh: 120,
      facts: [
        [k('display.hdrCapability'), k('value.supported')],
        [k('display.hdrPreference'), k('value.on')],
        [k('display.hdrNow'), k('value.inactive')],
        [k('display.advancedColor'), k('value.disabled')],
      ],
      advancedColorNote: true,
    });
    const partial = displayView({ targetAvailable: false, width: 1920, height: null, hdrSupported: null, colorEvidence: 'hdr' });
    expect(partial.available).toBe(k('display.unavailable'));
    expect(partial.resolution).toBeNull();
    expect(partial.facts.map(([, value]) => value)).toEqual(Array(4).fill('common.notReported'));
    expect(partial.advancedColorNote).toBe(false);
  });
});
