import { createHash } from 'node:crypto';

import { describe, expect, it } from 'vitest';

import { TEXT_FAMILIES, dictionary } from '../../src/texts/dictionary.js';
import { LANGUAGES } from '../../src/texts/languages.js';

const placeholders = (text) => [...text.matchAll(/\{([A-Za-z][A-Za-z0-9_]*)\}/g)].map((match) => match[1]).sort();

describe('translation table', () => {
  it('has unique keys', () => {
    expect(dictionary.size).toBe(TEXT_FAMILIES.flat().length);
  });

  it('gives every key a text in every language, with the English placeholders', () => {
    const problems = [];
    for (const [key, texts] of dictionary) {
      for (const { code } of LANGUAGES) {
        if (typeof texts[code] !== 'string' || texts[code].trim() === '') {
          problems.push(`${key}: no ${code} text`);
        } else if (placeholders(texts[code]).join() !== placeholders(texts.en).join()) {
          problems.push(`${key}: ${code} placeholders differ from English`);
        }
      }
      const extra = Object.keys(texts).filter((code) => !LANGUAGES.some((language) => language.code === code));
      if (extra.length > 0) problems.push(`${key}: unknown languages ${extra.join(', ')}`);
    }
    expect(problems).toEqual([]);
  });

  it('names wording entries after the digest of their English text', () => {
    const misnamed = [...dictionary]
      .filter(([key]) => key.startsWith('app.text.'))
      .filter(([key, texts]) => key !== `app.text.${createHash('sha256').update(texts.en, 'utf8').digest('hex').slice(0, 10)}`)
      .map(([key]) => key);
    expect(misnamed).toEqual([]);
  });
});
