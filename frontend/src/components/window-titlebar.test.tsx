// @vitest-environment jsdom
// The version button: the build's own version from the first render, kept
// when the version request fails, replaced by the running one's answer.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, expect, it, vi } from 'vitest';
import { launcherVersion, loadLauncherVersion } from '../version';
import { WindowTitlebar } from './window-titlebar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
afterEach(() => vi.unstubAllGlobals());

it('the built-in version is the project version of the build', () => {
  const cmake = readFileSync(join(process.cwd(), '..', 'CMakeLists.txt'), 'utf8');
  const project = /project\s*\(\s*\S+\s+VERSION\s+([0-9.]+)/.exec(cmake)?.[1];
  expect(launcherVersion).toMatch(/^\d+\.\d+\.\d+$/);
  expect(launcherVersion).toBe(project);
});

// A failed answer is asked again by the next bar; the one good answer comes last.
const answers: Array<[string, string, () => Promise<Response>]> = [
  ['the request fails', `v${launcherVersion}`, async () => Promise.reject(new TypeError('Failed to fetch'))],
  ['the answer is an error status', `v${launcherVersion}`, async () => new Response('{"error":"x"}', { status: 500 })],
  ['the answer is not JSON', `v${launcherVersion}`, async () => new Response('<html>', { status: 200 })],
  ['the answer names another version', 'v9.8.7', async () => new Response('{"version":"9.8.7"}', { status: 200 })],
];

it.each(answers)('when %s the button reads %s, never "v…"', async (_what, shown, reply) => {
  let answer!: () => void;
  const asked = new Promise<void>((r) => (answer = r));
  vi.stubGlobal('fetch', vi.fn(async () => {
    await asked;
    return reply();
  }));
  const host = document.createElement('div');
  const root = createRoot(host);
  await act(async () => root.render(<WindowTitlebar />));
  const text = () => host.querySelector('.window-version-status strong')?.textContent;
  expect(text()).toBe(`v${launcherVersion}`);
  // Settled once the bar's own request has: the bar subscribed to it first.
  await act(async () => {
    answer();
    await loadLauncherVersion().catch(() => undefined);
  });
  expect(text()).toBe(shown);
  expect(host.querySelector('.window-version-status')?.getAttribute('aria-label')).toBe(`Проверить обновления лаунчера. Текущая версия ${shown.slice(1)}`);
  act(() => root.unmount());
});

