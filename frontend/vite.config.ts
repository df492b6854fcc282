// Builds the page into one script bundle, one style sheet and the font and
// image files, all referenced by path so the shell can serve them from its
// asset table. The dev server forwards catalog posts to tools/dev_server.
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

const devServerPort = Number(process.env.KVN_DEV_SERVER_PORT ?? 1431);

export default defineConfig({
  plugins: [react()],
  // The update manifest the browser preview reads: the path of the first
  // updater endpoint on the page's own origin, where the dev server answers.
  define: { __KVN_UPDATE_MANIFEST__: JSON.stringify(process.env.KVN_UPDATE_MANIFEST ?? '/v1/launcher/update') },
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
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
