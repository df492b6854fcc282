// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, expect, it, vi } from 'vitest';
import { setLanguage } from '../language';
import { LauncherErrorBoundary } from './error-boundary';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
afterEach(() => {
  vi.restoreAllMocks();
  const g = globalThis as Record<string, unknown>;
  delete g.__KVN_SHELL__;
  delete g.__KVN_BRIDGE__;
  setLanguage('ru');
});

function Broken(): never {
  throw new Error('card failed');
}

async function showFailure() {
  const host = document.createElement('div');
  const root = createRoot(host);
  await act(async () => root.render(<LauncherErrorBoundary><Broken /></LauncherErrorBoundary>));
  return { host, root };
}

it('a failure while drawing shows the Russian reload screen with the stack, and logs it', async () => {
  const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const { host, root } = await showFailure();
  expect(host.querySelector('h1')?.textContent).toBe('Интерфейс лаунчера не смог отобразиться');
  expect(host.querySelector('[role="alert"] button')?.textContent).toBe('Перезагрузить');
  expect(host.querySelector('pre')?.textContent).toMatch(/^Error: card failed\n\s+at /);
  expect(logged.mock.calls.some((c) => c[0] === 'Launcher interface error')).toBe(true);
  root.unmount();
});

// The frameless window can still be closed, minimised, maximised and dragged.
it.each([
  ['Свернуть окно', 'plugin:window|minimize'],
  ['Развернуть окно', 'plugin:window|toggle_maximize'],
  ['Закрыть окно', 'plugin:window|close'],
])('the reload screen keeps the window button "%s" (%s) and the drag region', async (name, command) => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const invoke = vi.fn(async (c: string) => (c === 'plugin:window|is_maximized' ? false : null));
  Object.assign(globalThis, { __KVN_SHELL__: true, __KVN_BRIDGE__: { invoke } });
  const { host, root } = await showFailure();
  const bar = host.querySelector('header[data-kvn-drag-region]');
  const group = bar?.querySelector('[role="group"]');
  expect(group?.getAttribute('aria-label')).toBe('Управление окном');
  expect(group?.hasAttribute('data-kvn-no-drag')).toBe(true);
  expect([...(group?.querySelectorAll('button') ?? [])].map((b) => b.getAttribute('aria-label'))).toEqual(['Свернуть окно', 'Развернуть окно', 'Закрыть окно']);
  await act(async () => (group?.querySelector(`button[aria-label="${name}"]`) as HTMLButtonElement).click());
  expect(invoke).toHaveBeenCalledWith(command, {});
  root.unmount();
});

it('the window buttons are named in the interface language and do nothing outside the shell', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  setLanguage('en');
  const { host, root } = await showFailure();
  const names = [...host.querySelectorAll('header [role="group"] button')].map((b) => b.getAttribute('aria-label'));
  expect(names).toEqual(['Minimize window', 'Maximize window', 'Close window']);
  await act(async () => (host.querySelector('header button[aria-label="Close window"]') as HTMLButtonElement).click());
  expect(host.querySelector('h1')?.textContent).toBe('Интерфейс лаунчера не смог отобразиться');
  root.unmount();
});
