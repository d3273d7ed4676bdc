import browserslist from 'browserslist';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

import { languageChunks, RESOLVED_PREFIX } from './plugins/language-chunks.js';
import { themeTokensPlugin } from './plugins/theme-tokens.js';

// The engine the window embeds, from the browserslist field of package.json that the
// compatibility lint reads too, in esbuild's names ("chrome 102" is chrome102).
const ENGINES = browserslist(undefined, { path: fileURLToPath(import.meta.url) }).map((entry) => entry.replace(' ', ''));

// The development server's address is part of the desktop app's development policy.
const DEV_SERVER_PORT = 1436;

export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  plugins: [languageChunks(), themeTokensPlugin()],
  server: { host: '127.0.0.1', port: DEV_SERVER_PORT, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: ENGINES,
    cssTarget: ENGINES,
    // Every asset stays a file of its own: the policy admits no inline code, and the icon is
    // served from the embedded table like the rest.
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      output: {
        // A language's texts are named as such, whatever the virtual module behind them.
        chunkFileNames: (chunk) =>
          chunk.facadeModuleId?.startsWith(RESOLVED_PREFIX) ? 'assets/texts-[hash].js' : 'assets/[name]-[hash].js',
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.js'],
    environment: 'node',
  },
});
