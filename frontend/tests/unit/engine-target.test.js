// The front-end is built and checked for the engine of the oldest Qt WebEngine the desktop build
// accepts; a newer Qt's engine has all that an older one has, so the oldest decides.
import { readFileSync } from 'node:fs';

import { describe, expect, it } from 'vitest';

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
