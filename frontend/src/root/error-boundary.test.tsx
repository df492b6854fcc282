// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, expect, it, vi } from 'vitest';
import { LauncherErrorBoundary } from './error-boundary';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
afterEach(() => vi.restoreAllMocks());

function Broken(): never {
  throw new Error('card failed');
}

it('a failure while drawing shows the Russian reload screen with the stack, and logs it', async () => {
  const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const host = document.createElement('div');
  const root = createRoot(host);
  await act(async () => root.render(<LauncherErrorBoundary><Broken /></LauncherErrorBoundary>));
  expect(host.querySelector('h1')?.textContent).toBe('Интерфейс лаунчера не смог отобразиться');
  expect(host.querySelector('button')?.textContent).toBe('Перезагрузить');
  expect(host.querySelector('pre')?.textContent).toMatch(/^Error: card failed\n\s+at /);
  expect(logged.mock.calls.some((c) => c[0] === 'Launcher interface error')).toBe(true);
  root.unmount();
});
