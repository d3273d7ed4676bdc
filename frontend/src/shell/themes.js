import { readStored, writeStored } from '../storage.js';
import { themeAccent } from './theme-colours.js';

// The colour themes in picker order; their colours are in theme-colours.js under the same codes.
export const THEMES = [
  { code: 'plum_light', label: 'Light Plum' },
  { code: 'graphite_ember', label: 'Graphite Ember' },
  { code: 'violet', label: 'Violet' },
  { code: 'teal_depths', label: 'Teal Depths' },
  { code: 'amber_dusk', label: 'Amber Dusk' },
  { code: 'crimson_steel', label: 'Crimson Steel' },
  { code: 'ocean_blue', label: 'Ocean Blue' },
  { code: 'forest_emerald', label: 'Forest Emerald' },
  { code: 'royal_gold', label: 'Royal Gold' },
  { code: 'slate_mono', label: 'Slate Mono' },
  { code: 'indigo_night', label: 'Indigo Night' },
  { code: 'rose_quartz', label: 'Rose Quartz' },
  { code: 'cyber_lime', label: 'Cyber Lime' },
  { code: 'copper_forge', label: 'Graphite & Copper' },
  { code: 'magenta_pulse', label: 'Magenta Pulse' },
].map((theme) => ({ ...theme, accent: themeAccent(theme.code) }));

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
