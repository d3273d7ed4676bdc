import { afterEach, describe, expect, it, vi } from 'vitest';

import { architectureName, deviceModel } from '../../src/shell/device-chip.js';
import { readTheme } from '../../src/shell/themes.js';
import { readStoredLanguage } from '../../src/texts/languages.js';

function storageWith(values) {
  return { getItem: (key) => values[key] ?? null, setItem: vi.fn() };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('theme choice', () => {
  it.each([
    ['a stored choice', { 'quillet-driver-theme-choice': 'ocean_blue', 'quillet-driver-theme': 'violet' }, 'ocean_blue'],
    ['an unknown choice and an older theme', { 'quillet-driver-theme-choice': 'neon', 'quillet-driver-theme': 'violet' }, 'violet'],
    ['the forced older default with its marker',
      { 'quillet-driver-theme': 'graphite_ember', 'quillet-driver-theme-reset': 'graphite_ember' }, 'plum_light'],
    ['the older default without the marker', { 'quillet-driver-theme': 'graphite_ember' }, 'graphite_ember'],
    ['an unknown older theme', { 'quillet-driver-theme': 'neon' }, 'plum_light'],
    ['nothing stored', {}, 'plum_light'],
  ])('%s gives %s', (_, stored, expected) => {
    vi.stubGlobal('localStorage', storageWith(stored));
    expect(readTheme()).toBe(expected);
  });

  it('falls back to the defaults when storage cannot be read', () => {
    vi.stubGlobal('localStorage', { getItem: () => { throw new Error('denied'); } });
    expect(readTheme()).toBe('plum_light');
    expect(readStoredLanguage()).toBe('en');
  });
});

describe('language choice', () => {
  it.each([['it', 'it'], ['pt', 'pt'], ['pt-BR', 'en'], [null, 'en']])('stored %s gives %s', (stored, expected) => {
    vi.stubGlobal('localStorage', storageWith({ 'harnel-language': stored }));
    expect(readStoredLanguage()).toBe(expected);
  });
});

describe('device chip', () => {
  const inventory = (machine) => ({ machine: { model: '', ...machine } });
  it.each([
    ['AMD64', { text: 'x64' }],
    ['x64', { text: 'x64' }],
    ['ARM64', { text: 'Arm64' }],
    ['x86', { text: 'x86' }],
    ['', { wording: 'Windows' }],
  ])('architecture %s', (architecture, expected) => {
    expect(architectureName(inventory({ architecture }))).toEqual(expected);
  });

  it('names the model, or this PC without one', () => {
    expect(deviceModel(inventory({ model: 'Studio PC' }))).toEqual({ text: 'Studio PC' });
    expect(deviceModel(inventory({}))).toEqual({ wording: 'This PC' });
    expect(deviceModel(null)).toEqual({ wording: 'This PC' });
    expect(architectureName(null)).toEqual({ wording: 'Windows' });
  });
});
