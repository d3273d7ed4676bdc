// The themes' colour tokens as literal colours, worked out when the front-end is built and served
// as the stylesheet `virtual:quillet-theme-tokens.css`. The window's engine has no color-mix(),
// and a mix over custom properties cannot be lowered by a CSS transformer, so the mixes are made
// here, in the same colour space as before (oklab), from the table in src/shell/theme-colours.js.
import { clampRgb, converter, formatHex, formatRgb, parse } from 'culori';

import { DARK_SHARED, DARK_THEMES, FALLBACK_THEME, LIGHT_THEMES } from '../src/shell/theme-colours.js';

const MODULE_ID = 'virtual:quillet-theme-tokens.css';
const RESOLVED_ID = '\0quillet-theme-tokens.css';

const toOklab = converter('oklab');
const WHITE = '#fff';

// The colour `share` of the way from `other` to `one`, mixed in oklab, as sRGB hex.
export function mixOklab(one, share, other) {
  const [a, b] = [toOklab(parse(one)), toOklab(parse(other))];
  const blend = (channel) => a[channel] * share + b[channel] * (1 - share);
  return formatHex(clampRgb({ mode: 'oklab', l: blend('l'), a: blend('a'), b: blend('b') }));
}

// The colour laid over what is behind it at the given opacity: a mix with transparent.
export const tint = (colour, opacity) => formatRgb({ ...parse(colour), alpha: opacity });

// A dark theme's tokens from its three colours: surfaces lifted towards white and lines and texts
// from white towards its raised colour. The edge of a button, field, checkbox or card is at
// least 3:1 against the canvas and the cards beside it, so that a control reads as one in every
// theme and not as plain text.
function darkColours({ accent, raised, canvas }) {
  const surface = mixOklab(raised, 0.96, WHITE);
  const line = mixOklab(WHITE, 0.09, raised);
  const text = mixOklab(WHITE, 0.92, raised);
  return {
    canvas, sidebar: raised, surface, surfaceHover: mixOklab(raised, 0.93, WHITE), tableHead: raised, line,
    lineStrong: mixOklab(WHITE, 0.22, raised), edge: mixOklab(WHITE, 0.48, raised), text,
    textSecondary: mixOklab(WHITE, 0.75, raised), textMuted: mixOklab(WHITE, 0.65, raised), accent,
    accentHover: mixOklab(accent, 0.8, WHITE), accentInk: DARK_SHARED.accentInk, onAccent: DARK_SHARED.accentInk,
    warning: DARK_SHARED.warning, danger: DARK_SHARED.danger, success: DARK_SHARED.success,
    headerBg: surface, headerInk: text, headerTrim: line,
  };
}

// The fills laid under a badge, a note or a row, each its colour at a low opacity.
const tints = ({ accent, text, warning, danger, success }) => ({
  accentSoft: tint(accent, 0.14), accentFaint: tint(accent, 0.05), accentTrace: tint(accent, 0.04),
  neutralFill: tint(text, 0.08), neutralFaint: tint(text, 0.04), warningFill: tint(warning, 0.16),
  warningSoft: tint(warning, 0.14), warningFaint: tint(warning, 0.1), dangerFill: tint(danger, 0.16),
  successFill: tint(success, 0.16),
});

const property = (name) => `--${name.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`)}`;

function rule(selector, scheme, colours) {
  const declarations = Object.entries(colours).map(([name, value]) => `${property(name)}: ${value};`);
  if (scheme) declarations.unshift(`color-scheme: ${scheme};`);
  return `${selector} {\n  ${declarations.join('\n  ')}\n}\n`;
}

// The whole stylesheet: the fallback on the root first, so that each theme's own rule wins.
export function themeTokens() {
  const rules = [];
  const dark = (code) => {
    const colours = darkColours(DARK_THEMES[code]);
    return { ...colours, ...tints(colours) };
  };
  rules.push(rule(':root', 'dark', dark(FALLBACK_THEME)));
  for (const code of Object.keys(DARK_THEMES)) rules.push(rule(`[data-theme="${code}"]`, 'dark', dark(code)));
  for (const [code, { colours, sidebar }] of Object.entries(LIGHT_THEMES)) {
    rules.push(rule(`[data-theme="${code}"]`, 'light', { ...tints(colours), ...colours }));
    // In the sidebar only the fills whose colour the sidebar changes.
    const outside = tints(colours);
    const inside = Object.entries(tints({ ...colours, ...sidebar })).filter(([name, value]) => outside[name] !== value);
    rules.push(rule(`[data-theme="${code}"] .sidebar`, null, { ...sidebar, ...Object.fromEntries(inside) }));
  }
  return rules.join('\n');
}

export function themeTokensPlugin() {
  return {
    name: 'quillet-theme-tokens',
    resolveId: (id) => (id === MODULE_ID ? RESOLVED_ID : null),
    load: (id) => (id === RESOLVED_ID ? themeTokens() : null),
  };
}
