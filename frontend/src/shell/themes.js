import { readStored, writeStored } from '../storage.js';

// The colour themes in picker order; the stylesheet holds their colours under the same codes.
export const THEMES = [
  { code: 'plum_light', label: 'Light Plum', accent: '#5836ba' },
  { code: 'graphite_ember', label: 'Graphite Ember', accent: '#ff6a3d' },
  { code: 'violet', label: 'Violet', accent: '#ff5c8a' },
  { code: 'teal_depths', label: 'Teal Depths', accent: '#35e0c0' },
  { code: 'amber_dusk', label: 'Amber Dusk', accent: '#ffb84d' },
  { code: 'crimson_steel', label: 'Crimson Steel', accent: '#ff4d6d' },
  { code: 'ocean_blue', label: 'Ocean Blue', accent: '#3d8bff' },
  { code: 'forest_emerald', label: 'Forest Emerald', accent: '#2ecc71' },
  { code: 'royal_gold', label: 'Royal Gold', accent: '#e8b923' },
  { code: 'slate_mono', label: 'Slate Mono', accent: '#9aa5b1' },
  { code: 'indigo_night', label: 'Indigo Night', accent: '#8880ff' },
  { code: 'rose_quartz', label: 'Rose Quartz', accent: '#ffafcb' },
  { code: 'cyber_lime', label: 'Cyber Lime', accent: '#b6ff3c' },
  { code: 'copper_forge', label: 'Graphite & Copper', accent: '#d5a37b' },
  { code: 'magenta_pulse', label: 'Magenta Pulse', accent: '#ff2fd0' },
];

export const DEFAULT_THEME = 'plum_light';
export const THEME_CHOICE_KEY = 'quillet-driver-theme-choice';
// Written by earlier versions; read, never written.
export const OLDER_THEME_KEY = 'quillet-driver-theme';
export const OLDER_THEME_RESET_KEY = 'quillet-driver-theme-reset';

export const isTheme = (code) => THEMES.some((theme) => theme.code === code);

export function readTheme() {
  const chosen = readStored(THEME_CHOICE_KEY);
  if (isTheme(chosen)) return chosen;
  const older = readStored(OLDER_THEME_KEY);
  // Earlier versions forced the dark default and marked it; such a pair is no choice of the user.
  if (older === 'graphite_ember' && readStored(OLDER_THEME_RESET_KEY) === 'graphite_ember') return DEFAULT_THEME;
  return isTheme(older) ? older : DEFAULT_THEME;
}

export function applyTheme(code) {
  document.documentElement.dataset.theme = code;
}

export function chooseTheme(code) {
  if (!isTheme(code)) return false;
  writeStored(THEME_CHOICE_KEY, code);
  applyTheme(code);
  return true;
}
