// How the contrast of what a user must tell apart is measured in a rendered page, the same in
// Playwright's Chromium and in the real Qt window: every button, field, checkbox, theme choice and
// card keeps an edge of at least 3:1 against what lies behind it, the usual rule for the parts of
// an interface, and the control the keyboard reached shows a focus indicator of at least 3:1.
// The window's engine is older than the browser's, and a colour it cannot compute leaves a border
// or an outline undrawn, so the measure reads the colours the engine computed, never the
// stylesheet. The page's side is handed over as expressions, for both drivers can evaluate those.
// This module imports nothing, so that both test runners can load it.

export const THEME_CODES = [
  'plum_light', 'graphite_ember', 'violet', 'teal_depths', 'amber_dusk', 'crimson_steel', 'ocean_blue', 'forest_emerald',
  'royal_gold', 'slate_mono', 'indigo_night', 'rose_quartz', 'cyber_lime', 'copper_forge', 'magenta_pulse',
];
export const LEAST_CONTRAST = 3;

// What a user must be able to tell apart from its surroundings. A button with neither a fill nor
// a visible border of its own (a sidebar entry, a list row, a close cross) is told by its text or
// icon. A theme choice is a button of the picker.
export const KINDS = {
  button: 'button:not(:disabled), .theme-option',
  field: '.search-field, select:not(:disabled)',
  checkbox: 'input[type="checkbox"]:not(:disabled)',
  card: '.panel, .scan-centre, .inventory-summary, .theme-picker, .device-table, .activity-list, .empty-state',
};

// In the page: the colour helpers both measures share.
function colourTools() {
  const canvas = document.createElement('canvas');
  canvas.width = 1;
  canvas.height = 1;
  const paint = canvas.getContext('2d', { willReadFrequently: true });
  // Any CSS colour (the computed ones come as oklab or color() too) as sRGB bytes and alpha.
  const rgba = (colour) => {
    paint.clearRect(0, 0, 1, 1);
    paint.fillStyle = '#000';
    paint.fillStyle = colour;
    paint.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = paint.getImageData(0, 0, 1, 1).data;
    return { r, g, b, a: a / 255 };
  };
  const over = (top, below) => ({
    r: top.r * top.a + below.r * (1 - top.a), g: top.g * top.a + below.g * (1 - top.a),
    b: top.b * top.a + below.b * (1 - top.a), a: 1,
  });
  // What shows behind an element: the backgrounds of its ancestors, the nearest opaque one first.
  const behind = (element) => {
    const layers = [];
    for (let node = element.parentElement; node; node = node.parentElement) {
      const colour = rgba(getComputedStyle(node).backgroundColor);
      if (colour.a === 0) continue;
      layers.push(colour);
      if (colour.a === 1) break;
    }
    return layers.reduceRight((below, top) => over(top, below), rgba(getComputedStyle(document.body).backgroundColor));
  };
  const luminance = ({ r, g, b }) => {
    const linear = (value) => {
      const c = value / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  const ratio = (one, two) => {
    const [light, dark] = [luminance(one), luminance(two)].sort((a, b) => b - a);
    return (light + 0.05) / (dark + 0.05);
  };
  // A field or a checkbox is called by its label.
  const nameOf = (element) => (element.getAttribute('aria-label') || element.labels?.[0]?.textContent || element.textContent ||
    element.className || element.tagName).trim().replace(/\s+/g, ' ').slice(0, 40);
  return { rgba, over, behind, ratio, nameOf };
}

// In the page: for each theme (each set on the root in turn, or the one shown when `themes` is
// null), each shown component's weakest edge as { theme, kind, name, ratio, width }, with the
// ratio of its border (over its own fill) to the colour behind it. A button with neither fill nor
// border comes as { theme, kind, name, unboxed: true }, so that a theme which loses both can be
// told from a button that never had them.
function measureEdges({ rgba, over, behind, ratio, nameOf }, { themes, kinds }) {
  // The window's engine is older than checkVisibility.
  const shown = (element) => element.getClientRects().length > 0 &&
    (!element.checkVisibility || element.checkVisibility({ contentVisibilityAuto: true, visibilityProperty: true }));
  const results = [];
  for (const theme of themes ?? [document.documentElement.dataset.theme]) {
    document.documentElement.dataset.theme = theme;
    for (const [kind, selector] of Object.entries(kinds)) {
      for (const element of document.querySelectorAll(selector)) {
        if (!shown(element)) continue;
        const style = getComputedStyle(element);
        const sides = ['Top', 'Right', 'Bottom', 'Left'];
        const width = Math.min(...sides.map((side) => parseFloat(style[`border${side}Width`]) || 0));
        const fill = rgba(style.backgroundColor);
        const name = nameOf(element);
        if (kind === 'button' && fill.a === 0 && sides.every((side) => style[`border${side}Style`] === 'none' ||
          parseFloat(style[`border${side}Width`]) === 0 || rgba(style[`border${side}Color`]).a === 0)) {
          results.push({ theme, kind, name, unboxed: true });
          continue;
        }
        const outside = behind(element);
        const inside = over(fill, outside);
        const weakest = Math.min(...sides.map((side) => ratio(over(rgba(style[`border${side}Color`]), inside), outside)));
        results.push({ theme, kind, name, ratio: width > 0 ? weakest : 0, width });
      }
    }
  }
  return results;
}

// In the page: what is wrong with the focus indicator of the focused element, or null (also when
// the focus has left the page's controls, as it does for a moment at the end of the round). The
// indicator is the outline of the focused element or of the nearest ancestor that draws one for
// it (a field's frame, a theme choice's label), as long as that element is itself seen: the
// outline of an input hidden under its label shows nothing.
function focusProblem({ rgba, behind, ratio, nameOf }, least) {
  const focused = document.activeElement;
  if (!focused || focused === document.body) return null;
  for (let node = focused; node && node !== document.body; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.opacity === '0' || style.visibility === 'hidden') continue;
    if (style.outlineStyle === 'none' || parseFloat(style.outlineWidth) === 0) continue;
    // The engine's own ring draws two colours, one of which shows on any background.
    if (style.outlineStyle === 'auto') return null;
    const colour = rgba(style.outlineColor);
    if (colour.a === 0) continue;
    const contrast = ratio(colour, behind(node));
    return contrast >= least ? null : `${focused.tagName.toLowerCase()} "${nameOf(focused)}": its focus outline is at ${contrast.toFixed(2)}:1`;
  }
  return `${focused.tagName.toLowerCase()} "${nameOf(focused)}" shows no focus indicator`;
}

// The expression answering the edges measured (see measureEdges).
export const EDGES = ({ themes = null, kinds = KINDS } = {}) =>
  `(${measureEdges})((${colourTools})(), ${JSON.stringify({ themes, kinds })})`;

// The expression answering { problem, round }: what is wrong with the focus indicator (null when
// nothing) and whether the focus came back to where the walk began. A key press has been handled,
// and the focus moved, by the time the driver's press answers; the style is computed on asking.
const FOCUS_STEP = `(() => {
  const round = globalThis.__focusWalkStart === document.activeElement;
  globalThis.__focusWalkStart ??= document.activeElement;
  return { round, problem: (${focusProblem})((${colourTools})(), ${LEAST_CONTRAST}) };
})()`;

// Tabs through the whole page from its top until the focus comes round again, at most `longest`
// times, through a driver as the pointer walk's (evaluate and press); answers each control whose
// focus indicator cannot be seen, once.
export async function focusWalk(driver, longest) {
  await driver.evaluate(`(document.activeElement?.blur(), globalThis.__focusWalkStart = undefined,
    document.querySelector('main').scrollTop = 0, true)`);
  const problems = [];
  for (let tab = 1; tab <= longest; tab += 1) {
    await driver.press('Tab');
    const { round, problem } = await driver.evaluate(FOCUS_STEP);
    if (round) break;
    if (problem && !problems.includes(problem)) problems.push(problem);
  }
  return problems;
}
