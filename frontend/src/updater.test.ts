import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkInBrowser, createUpdater, downloadProgressText, isNewerVersion, MANIFEST_INCOMPLETE, CHECK_FAILED, updatePercent, type UpdaterDeps } from './updater';

describe('isNewerVersion', () => {
  it.each([
    ['0.1.34', '0.1.33', true],
    ['0.2.0', '0.1.33', true],
    ['1.0.0', '0.9.99', true],
    ['0.1.33', '0.1.33', false],
    ['1.0', '0.1.33', false],
    ['0.1.34-beta', '0.1.33', false],
    ['0.1.34+build', '0.1.33', false],
    ['0.1.34.1', '0.1.33', false],
    ['0.01.34', '0.1.33', false],
    ['0.1.9', '0.1.10', false],
    ['0.1.34', 'x', false],
    ['9007199254740993.0.0', '0.1.33', false],
    [' 0.1.34', '0.1.33', false],
  ])('%s against %s', (candidate, current, newer) => expect(isNewerVersion(candidate, current)).toBe(newer));
});

function response(status: number, body: unknown) {
  return new Response(status === 204 ? null : typeof body === 'string' ? body : JSON.stringify(body), { status });
}

describe('the browser fallback', () => {
  const manifest = (extra: Record<string, unknown> = {}) =>
    ({ version: '0.1.34', platforms: { 'windows-x86_64': { signature: 'sig' } }, ...extra });
  const run = (reply: Response | Promise<Response>, seen: RequestInit[] = []) =>
    checkInBrowser({
      fetch: ((_url: string, init: RequestInit) => {
        seen.push(init);
        return Promise.resolve(reply);
      }) as unknown as typeof fetch,
      manifestUrl: '/v1/launcher/update',
      currentVersion: async () => '0.1.33',
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as number),
    });

  it('204 is no update; the request skips the cache', async () => {
    const seen: RequestInit[] = [];
    expect(await run(response(204, null), seen)).toBeNull();
    expect(seen[0].cache).toBe('no-store');
    expect(seen[0].signal).toBeInstanceOf(AbortSignal);
  });

  it.each([
    ['a newer signed release', manifest({ authenticode: 'signed', notes: 'n' }), { currentVersion: '0.1.33', version: '0.1.34', notes: 'n', unsigned: false }],
    ['authenticode in another case', manifest({ authenticode: 'Signed' }), { version: '0.1.34', notes: '', unsigned: true }],
    ['no authenticode', manifest({ notes: 5 }), { notes: '', unsigned: true }],
    ['the same version', manifest({ version: '0.1.33' }), null],
  ])('%s', async (_name, body, expected) => {
    const got = await run(response(200, body));
    if (expected === null) expect(got).toBeNull();
    else expect(got).toMatchObject(expected);
  });

  it('notes are cut to 4000 characters', async () => {
    const got = await run(response(200, manifest({ notes: 'я'.repeat(5000) })));
    expect(got?.notes).toHaveLength(4000);
  });

  it.each([
    ['no signature', response(200, { version: '0.1.34', platforms: { 'windows-x86_64': {} } }), `Error: ${MANIFEST_INCOMPLETE}`],
    ['an empty signature', response(200, manifest({ platforms: { 'windows-x86_64': { signature: '' } } })), `Error: ${MANIFEST_INCOMPLETE}`],
    ['no version', response(200, { platforms: { 'windows-x86_64': { signature: 's' } } }), `Error: ${MANIFEST_INCOMPLETE}`],
    ['a server error', response(503, {}), `Error: ${CHECK_FAILED}`],
    ['a body that is not JSON', response(200, '<html>'), 'SyntaxError'],
  ])('%s', async (_name, reply, text) => {
    const failure = await run(reply).catch((e) => String(e));
    expect(String(failure)).toContain(text);
  });

  it('aborts after 15 s', async () => {
    vi.useFakeTimers();
    try {
      const result = checkInBrowser({
        fetch: ((_u: string, init: RequestInit) => new Promise((_r, reject) => {
          init.signal!.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
        })) as unknown as typeof fetch,
        manifestUrl: '/v1/launcher/update',
        currentVersion: async () => '0.1.33',
        setTimeout: (fn, ms) => setTimeout(fn, ms),
        clearTimeout: (h) => clearTimeout(h as number),
      }).catch((e) => `failed: ${e.name}`);
      await vi.advanceTimersByTimeAsync(14_999);
      let settled = false;
      void result.then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await result).toBe('failed: AbortError');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the updater', () => {
  let now = 0;
  let visible = true;
  let focus: (() => void) | null = null;
  beforeEach(() => {
    vi.useFakeTimers();
    now = 1_000_000;
    visible = true;
  });
  afterEach(() => vi.useRealTimers());

  function make(overrides: Partial<UpdaterDeps> = {}) {
    const check = vi.fn(async () => ({ currentVersion: '0.1.33', version: '0.1.34', notes: '', unsigned: true }));
    const deps: UpdaterDeps = {
      check, download: vi.fn(async () => undefined), install: vi.fn(async () => undefined),
      now: () => now, isVisible: () => visible,
      setInterval: (fn, ms) => setInterval(fn, ms), clearInterval: (h) => clearInterval(h as number),
      onFocus: (fn) => {
        focus = fn;
        return () => (focus = null);
      },
      failureText: (e) => String(e),
      ...overrides,
    };
    return { updater: createUpdater(deps), deps };
  }

  it('checks at creation; focus at 10 min does not check, at 16 min it does; hidden never on the tick', async () => {
    const { updater, deps } = make();
    expect(deps.check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(updater.getState()).toMatchObject({ phase: 'available', release: { version: '0.1.34' } });
    now += 10 * 60_000;
    focus!();
    expect(deps.check).toHaveBeenCalledTimes(1);
    now += 6 * 60_000;
    focus!();
    expect(deps.check).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(0);
    visible = false;
    now += 20 * 60_000;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(deps.check).toHaveBeenCalledTimes(2);
    visible = true;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(deps.check).toHaveBeenCalledTimes(3);
    updater.dispose();
    expect(focus).toBeNull();
  });

  it('never checks while one is in flight', async () => {
    let release!: () => void;
    const { updater, deps } = make({ check: vi.fn(() => new Promise<null>((r) => (release = () => r(null)))) });
    void updater.check();
    void updater.check();
    expect(deps.check).toHaveBeenCalledTimes(1);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(updater.getState().phase).toBe('current');
  });

  it('a failed check keeps the release; a download with an unknown size; then no checks once downloaded', async () => {
    let fail = false;
    const { updater, deps } = make({
      check: vi.fn(async () => {
        if (fail) throw 'Не удалось проверить обновление. Проверьте подключение к интернету и повторите.';
        return { currentVersion: '0.1.33', version: '0.1.34', notes: '', unsigned: false };
      }),
      download: vi.fn(async (_v: string, onProgress: (p: { received: number; total: number | null }) => void) => {
        onProgress({ received: 3 * 1048576, total: null });
        expect(updater.getState()).toMatchObject({ phase: 'downloading', busy: true });
      }),
    });
    await vi.advanceTimersByTimeAsync(0);
    fail = true;
    await updater.check();
    expect(updater.getState()).toMatchObject({ phase: 'error', release: { version: '0.1.34' } });
    await updater.download();
    expect(deps.download).toHaveBeenCalledWith('0.1.34', expect.any(Function));
    expect(updater.getState()).toMatchObject({ phase: 'ready', error: null, progress: { received: 3145728, total: null } });
    expect(updatePercent(updater.getState().progress)).toBeNull();
    await updater.check();
    expect(deps.check).toHaveBeenCalledTimes(2);
  });

  it('a failed install needs a new download and allows checks again', async () => {
    const { updater, deps } = make({ install: vi.fn(async () => { throw 'Перед обновлением закройте ZARO 26 и Play.exe.'; }) });
    await vi.advanceTimersByTimeAsync(0);
    await updater.install();
    expect(deps.install).not.toHaveBeenCalled();  // not ready yet
    await updater.download();
    await updater.install();
    expect(updater.getState()).toMatchObject({ phase: 'error', error: 'Перед обновлением закройте ZARO 26 и Play.exe.' });
    await updater.install();
    expect(deps.install).toHaveBeenCalledTimes(1);
    await updater.check();
    expect(deps.check).toHaveBeenCalledTimes(2);
  });

  it('the dialog percent', () => {
    expect(updatePercent({ received: 1, total: 3 })).toBe(33);
    expect(updatePercent({ received: 2, total: 3 })).toBe(67);
    expect(updatePercent({ received: 9, total: 3 })).toBe(100);
    expect(updatePercent({ received: 9, total: 0 })).toBeNull();
  });
});

it.each([
  [{ received: 40, total: 100 }, 'Скачиваем и проверяем подпись… 40%', 'Downloading and verifying signature… 40%'],
  [{ received: 3 * 1048576 + 104858, total: null }, 'Скачиваем и проверяем подпись… 3.1 МБ', 'Downloading and verifying signature… 3.1 MB'],
])('the download line of %j has a blank before the amount in both languages', (progress, ru, en) => {
  expect(downloadProgressText(progress)).toEqual([ru, en]);
});
