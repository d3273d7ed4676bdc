import { describe, expect, it } from 'vitest';

import {
  acceptedState, canSearch, DIFFERENT_INVENTORY, discoveryCounts, hasSomethingToSearch, isCatalogStateValid,
  MAX_CATALOG_QUERIES, outcomeNote, queryDeviceNames, queryLabel, routeLabel, searchButtonLabel,
} from '../../../../src/shared/catalog/catalog-discovery.js';

const inventory = { scannedAt: 1_700_000_000, devices: [{ name: 'Audio' }, { name: '' }, { name: 'Audio' }] };
const query = (id, status, extra = {}) => ({ id, hardwareId: `PCI\\VEN_${id}`, deviceIndices: [0], status, hasMore: false, rows: [], ...extra });
const stateWith = (queries, extra = {}) => ({
  inventoryScannedAt: inventory.scannedAt, deviceCount: 3, routedDeviceCount: 2, queryCount: queries.length,
  completedQueryCount: queries.filter((item) => item.status === 'checked').length,
  failedQueryCount: queries.filter((item) => item.status === 'failed').length, running: false, cancelled: false,
  queries, routes: [{ inventoryIndex: 2, status: 'catalogSearch', queryIds: ['a'], deferredHardwareIdCount: 0 }], ...extra,
});

describe('catalog discovery state', () => {
  const many = Array.from({ length: MAX_CATALOG_QUERIES + 1 }, (_, index) => query(String(index), 'pending'));
  it.each([
    ['a state of this inventory', stateWith([query('a', 'checked')]), true],
    ['a state of another scan', stateWith([], { inventoryScannedAt: 1 }), false],
    [`${MAX_CATALOG_QUERIES + 1} queries`, stateWith(many), false],
    ['a query count that differs from the queries', stateWith([query('a', 'pending')], { queryCount: 2 }), false],
    ['a device index equal to the device count', stateWith([query('a', 'pending', { deviceIndices: [3] })]), false],
    ['a fractional device index', stateWith([query('a', 'pending', { deviceIndices: [0.5] })]), false],
    ['a route past the last device', stateWith([], { routes: [{ inventoryIndex: 3, status: 'osManaged' }] }), false],
    ['routes that are no list', stateWith([], { routes: {} }), false],
  ])('accepts %s: %s', (_, state, valid) => {
    expect(isCatalogStateValid(state, inventory)).toBe(valid);
    if (valid) expect(acceptedState(state, inventory)).toBe(state);
    else expect(() => acceptedState(state, inventory)).toThrow(DIFFERENT_INVENTORY);
  });

  it('takes no state as none rather than as a failure', () => {
    expect(acceptedState(null, inventory)).toBeNull();
  });

  it('counts pending queries, failures and every row', () => {
    const state = stateWith([
      query('a', 'checked', { rows: [{ updateId: '1' }, { updateId: '2' }] }), query('b', 'pending'), query('c', 'failed'),
    ]);
    expect(discoveryCounts(state)).toEqual({ checked: 1, total: 3, pending: 1, failed: 1, rows: 2, truncated: false });
  });
});

describe('catalog discovery search', () => {
  const counts = (pending, checked, failed, truncated = false) => ({ pending, checked, failed, truncated, total: 4, rows: 0 });
  it.each([
    ['nothing checked yet', counts(4, 0, 0), true, 'Search Microsoft catalog'],
    ['pending after some progress', counts(2, 2, 0), true, 'Continue catalog search'],
    ['pending after a failure only', counts(3, 0, 1), true, 'Continue catalog search'],
    ['only failures left', counts(0, 3, 1), true, 'Retry failed queries'],
    ['a truncated query left', counts(0, 4, 0, true), true, 'Retry failed queries'],
  ])('offers a search with %s', (_, given, offered, label) => {
    expect(hasSomethingToSearch(given)).toBe(offered);
    expect(searchButtonLabel(given)).toBe(label);
  });

  it('offers nothing once every query is checked', () => {
    const state = stateWith([query('a', 'checked')]);
    expect(hasSomethingToSearch(discoveryCounts(state))).toBe(false);
    expect(outcomeNote(state, discoveryCounts(state))).toMatch(/^The planned queries have been checked/);
  });

  it.each([
    ['a stopped search', stateWith([query('a', 'pending')], { cancelled: true }), 'Search stopped. The remaining queries have not been checked.'],
    ['a failed query', stateWith([query('a', 'failed')]), null],
    ['a truncated query', stateWith([query('a', 'checked', { hasMore: true })]), null],
  ])('closes %s with its note', (_, state, note) => {
    expect(outcomeNote(state, discoveryCounts(state))).toBe(note);
  });

  const ready = {
    live: true, desktop: true, searching: false, loading: false, busy: false, externalRunning: false, consent: true, inventory,
    state: stateWith([query('a', 'pending')]), loadError: null, searchError: null,
  };
  it.each([
    ['when everything allows it', {}, true],
    ['after the panel ended', { live: false }, false],
    ['outside the desktop application', { desktop: false }, false],
    ['while searching', { searching: true }, false],
    ['while loading', { loading: true }, false],
    ['while busy', { busy: true }, false],
    ['while the scan searches the catalog', { externalRunning: true }, false],
    ['without consent', { consent: false }, false],
    ['without a state', { state: null }, false],
    ['while the state runs', { state: { ...ready.state, running: true } }, false],
    ['with a load error', { loadError: 'x' }, false],
    ['after a failed search', { searchError: 'x' }, false],
  ])('searches %s', (_, change, allowed) => {
    expect(canSearch({ ...ready, ...change })).toBe(allowed);
  });
});

describe('catalog discovery labels', () => {
  it.each([
    ['catalogSearch', 'Included in catalog search'],
    ['nonPresent', 'Not currently connected'],
    ['invalidDeviceData', 'Device identity needs attention'],
    ['somethingNew', 'Device identity needs attention'],
  ])('labels the route %s', (status, label) => {
    expect(routeLabel(status)).toBe(label);
  });

  it('labels an unknown query status as pending', () => {
    expect(queryLabel('checked')).toBe('Checked');
    expect(queryLabel('other')).toBe('Pending');
  });

  it('names each device of a query once, marking unnamed ones', () => {
    expect(queryDeviceNames(query('a', 'checked', { deviceIndices: [0, 1, 2] }), inventory.devices)).toEqual(['Audio', null]);
  });
});
