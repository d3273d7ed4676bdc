// The front-end is built and checked for the engine of the oldest Qt WebEngine the desktop build
// accepts; a newer Qt's engine has all that an older one has, so the oldest decides.
import { readFileSync } from 'node:fs';

import { describe, expect, it } from 'vitest';

import { themeTokens } from '../../plugins/theme-tokens.js';

// The Chromium each Qt WebEngine release embeds.
const CHROMIUM_OF_QT = { '6.4': 102, '6.5': 108, '6.6': 112, '6.7': 118, '6.8': 122 };

const read = (path) => readFileSync(new URL(path, import.meta.url), 'utf8');

describe('the engine the front-end is built for', () => {
  it('is the Chromium of the oldest Qt the desktop build accepts', () => {
    const oldestQt = read('../../../src/desktop/CMakeLists.txt').match(/^set\(QUILLET_OLDEST_QT (\d+\.\d+)\)$/m)?.[1];
    expect(Object.keys(CHROMIUM_OF_QT)).toContain(oldestQt);
    expect(JSON.parse(read('../../package.json')).browserslist).toEqual([`chrome ${CHROMIUM_OF_QT[oldestQt]}`]);
  });
});

describe('the theme tokens', () => {
  const tokens = themeTokens();
  const rules = [...tokens.matchAll(/^(\S[^{]*) \{\n([^}]*)\}/gm)].map(([, selector, body]) => ({
    selector, names: new Set([...body.matchAll(/(--[\w-]+):/g)].map(([, name]) => name)),
  }));

  // A token that one theme has and another lacks leaves, in that other, every rule that reads it
  // invalid, which draws nothing.
  it('give every theme each colour the stylesheet reads', () => {
    const stylesheet = read('../../src/styles/index.css');
    const themes = rules.filter(({ selector }) => !selector.endsWith(' .sidebar'));
    const given = new Set(themes.flatMap(({ names }) => [...names]));
    const wanted = [...new Set([...stylesheet.matchAll(/var\((--[\w-]+)\)/g)].map(([, name]) => name))]
      .filter((name) => given.has(name));
    expect(wanted).toEqual(expect.arrayContaining(['--edge', '--surface', '--text', '--neutral-fill', '--warning-soft']));
    expect(themes).toHaveLength(16);
    for (const { selector, names } of themes) {
      expect({ selector, missing: wanted.filter((name) => !names.has(name)) }).toEqual({ selector, missing: [] });
    }
  });

  it('are literal colours the engine draws', () => {
    expect(tokens).not.toMatch(/color-mix|var\(/);
  });
});
