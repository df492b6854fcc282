// Builds the page into its script and style chunks (the root screen's,
// and one per page loaded on first use) and the font and image files, all
// referenced by path so the shell can serve them from its asset table. The
// dev server forwards catalog posts to tools/dev_server.
import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The faces the first screen draws with (the Russian and English text and
// the mono version caption). Preloaded from the page's head, their fetch
// runs beside the script's instead of waiting for the first layout.
const FIRST_SCREEN_FONTS = [
  /^assets\/geist-latin-wght-normal-[^/]*\.woff2$/,
  /^assets\/geist-cyrillic-wght-normal-[^/]*\.woff2$/,
  /^assets\/geist-mono-latin-wght-normal-[^/]*\.woff2$/,
];

function preloadFirstScreenFonts(): Plugin {
  return {
    name: 'kvn-preload-first-screen-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {});
        return FIRST_SCREEN_FONTS.map((pattern) => {
          const file = files.find((f) => pattern.test(f));
          // A renamed font package must not drop the preload unnoticed.
          if (!file) throw new Error(`no font file matches ${pattern}`);
          return { tag: 'link', attrs: { rel: 'preload', href: `/${file}`, as: 'font', type: 'font/woff2', crossorigin: '' }, injectTo: 'head' as const };
        });
      },
    },
  };
}

const devServerPort = Number(process.env.KVN_DEV_SERVER_PORT ?? 1431);

// The launcher's version has one place, the project() VERSION of the
// top-level CMakeLists.txt. The CMake build hands it over in
// KVN_LAUNCHER_VERSION; a build or test run of its own reads it there.
function launcherVersion(): string {
  const handed = process.env.KVN_LAUNCHER_VERSION;
  if (handed) return handed;
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const m = /project\s*\(\s*\S+\s+VERSION\s+([0-9.]+)/.exec(cmake);
  if (!m) throw new Error('the project version was not found in CMakeLists.txt');
  return m[1];
}

export default defineConfig({
  plugins: [react(), preloadFirstScreenFonts()],
  // The update manifest the browser preview reads: the path of the first
  // updater endpoint on the page's own origin, where the dev server answers.
  // The launcher's own version is shown until the shell answers with it.
  define: {
    __KVN_UPDATE_MANIFEST__: JSON.stringify(process.env.KVN_UPDATE_MANIFEST ?? '/v1/launcher/update'),
    __KVN_LAUNCHER_VERSION__: JSON.stringify(launcherVersion()),
  },
  base: '/',
  build: {
    outDir: 'dist',
    // Every font and image stays a file: the page's policy allows no
    // inline sources but images.
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  server: {
    host: '127.0.0.1',
    port: 1430,
    strictPort: true,
    proxy: {
      '/__launcher': `http://127.0.0.1:${devServerPort}`,
      '/v1/launcher/update': `http://127.0.0.1:${devServerPort}`,
    },
  },
  test: {
    // Plain modules need no DOM; a test file that renders asks for jsdom
    // itself. Starting jsdom for every file is what a loaded machine could
    // not do within the runner's start-up time, and two workers at a time
    // keep the suite from starving alongside the other tests.
    environment: 'node',
    maxWorkers: 2,
    // A bound, not a goal: on a fully loaded machine a test that renders a
    // page in jsdom has needed more than the default five seconds.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
