// The themes' colour tokens as the build makes them for the window's engine.
import { readFileSync } from 'node:fs';

import { describe, expect, it } from 'vitest';

import { themeTokens } from '../../plugins/theme-tokens.js';

const STYLESHEET = new URL('../../src/styles/index.css', import.meta.url);

describe('the theme tokens', () => {
  const tokens = themeTokens();
  const rules = [...tokens.matchAll(/^(\S[^{]*) \{\n([^}]*)\}/gm)].map(([, selector, body]) => ({
    selector, names: new Set([...body.matchAll(/(--[\w-]+):/g)].map(([, name]) => name)),
  }));

  // A token that one theme has and another lacks leaves, in that other, every rule that reads it
  // invalid, which draws nothing.
  it('give every theme each colour the stylesheet reads', () => {
    const stylesheet = readFileSync(STYLESHEET, 'utf8');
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
