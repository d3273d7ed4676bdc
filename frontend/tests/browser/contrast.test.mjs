// Every colour theme draws its buttons, fields, checkboxes and cards with an edge a user can see:
// at least 3:1 against what lies beside it, the usual rule for the parts of an interface. The
// ratio is taken from the rendered page, each theme in turn, on the pages that hold every kind.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { offer } from './fake-host.mjs';
import { NO_SETTINGS, openPage, PC, searchedStatus } from './screens-shared.mjs';

const THEME_CODES = [
  'plum_light', 'graphite_ember', 'violet', 'teal_depths', 'amber_dusk', 'crimson_steel', 'ocean_blue', 'forest_emerald',
  'royal_gold', 'slate_mono', 'indigo_night', 'rose_quartz', 'cyber_lime', 'copper_forge', 'magenta_pulse',
];
const LEAST_CONTRAST = 3;
const PAGES = ['scan', 'updates', 'drivers', 'activity', 'settings'];

// What a user must be able to tell apart from its surroundings. A button with neither a fill nor
// a visible border of its own (a sidebar entry, a list row, a close cross) is told by its text or
// icon. A theme choice is a button of the picker.
const KINDS = {
  button: 'button:not(:disabled), .theme-option',
  field: '.search-field, select:not(:disabled)',
  checkbox: 'input[type="checkbox"]:not(:disabled)',
  card: '.panel, .scan-centre, .inventory-summary, .theme-picker, .device-table, .activity-list, .empty-state',
};

const SCHEDULE = {
  preferences: {
    enabled: true, intervalDays: 3, idleMinutes: 10, allowOnBattery: false, allowMetered: false, pauseFullscreen: true,
    runWhenClosed: false,
  },
  nextDue: 1_781_100_000, status: 'scheduled', message: null, running: false,
};
const HISTORY = [
  { id: 'h1', time: 1_781_000_100, kind: 'scan', title: 'Device scan', detail: 'Twelve devices.', outcome: 'success' },
];

// In the page: for each theme, each shown component's weakest edge as { theme, kind, name, ratio,
// width }, with the ratio of its border (over its own fill) to the colour beside it.
function measureEdges({ themes, kinds }) {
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
  const shown = (element) => element.getClientRects().length > 0 &&
    (!element.checkVisibility || element.checkVisibility({ contentVisibilityAuto: true, visibilityProperty: true }));
  const results = [];
  for (const theme of themes) {
    document.documentElement.dataset.theme = theme;
    for (const [kind, selector] of Object.entries(kinds)) {
      for (const element of document.querySelectorAll(selector)) {
        if (!shown(element)) continue;
        const style = getComputedStyle(element);
        const sides = ['Top', 'Right', 'Bottom', 'Left'];
        const width = Math.min(...sides.map((side) => parseFloat(style[`border${side}Width`]) || 0));
        const fill = rgba(style.backgroundColor);
        if (kind === 'button' && fill.a === 0 && sides.every((side) => style[`border${side}Style`] === 'none' ||
          parseFloat(style[`border${side}Width`]) === 0 || rgba(style[`border${side}Color`]).a === 0)) continue;
        const outside = behind(element);
        const inside = over(fill, outside);
        const weakest = Math.min(...sides.map((side) => ratio(over(rgba(style[`border${side}Color`]), inside), outside)));
        const name = (element.getAttribute('aria-label') || element.textContent || element.className || element.tagName)
          .trim().replace(/\s+/g, ' ').slice(0, 40);
        results.push({ theme, kind, name, ratio: width > 0 ? weakest : 0, width });
      }
    }
  }
  return results;
}

test('every theme gives its buttons, fields, checkboxes and cards an edge of at least 3:1', async () => {
  const updates = [offer('wifi', [PC[1].id]), offer('audio', [PC[2].id], { driverClass: 'MEDIA' })];
  const { page, errors } = await openPage(searchedStatus(PC, updates), NO_SETTINGS,
    { get_schedule: SCHEDULE, get_history: HISTORY });
  // Measured at rest: no transition half-way and no hovered button.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const weak = [];
  const kindsSeen = new Set();
  const boxedButtons = new Map();
  for (const id of PAGES) {
    await page.locator(`button[data-nav="${id}"]`).click();
    await page.waitForFunction((want) => document.querySelector('main')?.dataset.page === want, id);
    await page.mouse.move(640, 22);
    // Open what the pages keep folded, so that its controls are measured too.
    await page.evaluate(() => document.querySelectorAll('main details').forEach((each) => { each.open = true; }));
    for (const edge of await page.evaluate(measureEdges, { themes: THEME_CODES, kinds: KINDS })) {
      kindsSeen.add(edge.kind);
      if (edge.kind === 'button') boxedButtons.set(`${edge.theme}`, (boxedButtons.get(edge.theme) ?? 0) + 1);
      const line = `${edge.theme} ${id} ${edge.kind} "${edge.name}": ${edge.width}px border at ${edge.ratio.toFixed(2)}:1`;
      if (edge.ratio < LEAST_CONTRAST && !weak.includes(line)) weak.push(line);
    }
  }
  assert.deepEqual(weak, [], weak.join('\n'));
  assert.deepEqual([...kindsSeen].sort(), Object.keys(KINDS).sort());
  // No theme may drop a button's fill and border, which would take it out of the measure.
  assert.deepEqual(new Set(boxedButtons.values()).size, 1, JSON.stringify(Object.fromEntries(boxedButtons)));
  assert.deepEqual(errors, []);
});
