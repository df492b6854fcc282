// The root screen's polls and operation slot, driven by fake timers and a
// scripted transport whose replies the test settles by hand.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DOWNLOAD_CUT_OFF } from '../progress';
import { createRootController, type RootDeps } from './controller';

interface Pending {
  action: string;
  request: unknown;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

function harness(options: { visible?: boolean } = {}) {
  const calls: Pending[] = [];
  let visible = options.visible ?? true;
  const focus = new Set<() => void>();
  const enqueue = (action: string, request?: unknown) =>
    new Promise((resolve, reject) => calls.push({ action, request, resolve, reject }));
  const deps: RootDeps = {
    call: (action, request) => enqueue(action, request),
    loadCatalogState: () => enqueue('state'),
    loadAccountStatus: () => enqueue('account-status'),
    failureText: (e) => (typeof e === 'string' ? e : String(e)),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as number),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as number),
    isVisible: () => visible,
    onFocus: (fn) => {
      focus.add(fn);
      return () => focus.delete(fn);
    },
  };
  const root = createRootController(deps);
  const pending = (action: string) => calls.filter((c) => c.action === action);
  const count = (action: string) => pending(action).length;
  // Settles the oldest unsettled call of the action.
  const settled = new Set<Pending>();
  const next = (action: string) => {
    const c = calls.find((x) => x.action === action && !settled.has(x));
    if (!c) throw new Error(`no pending ${action}`);
    settled.add(c);
    return c;
  };
  const reply = async (action: string, value: unknown) => {
    next(action).resolve(value);
    await vi.advanceTimersByTimeAsync(0);
  };
  const refuse = async (action: string, message: string) => {
    next(action).reject(message);
    await vi.advanceTimersByTimeAsync(0);
  };
  return {
    root, calls, count, reply, refuse, focusWindow: () => focus.forEach((f) => f()),
    setVisible: (v: boolean) => {
      visible = v;
    },
    focusListeners: () => focus.size,
  };
}

const catalogState = (extra: Record<string, unknown> = {}) => ({
  releases: [{ id: 'r1', projectId: 'p1', buildId: 'b1', title: 'Vantrel', category: 'main' }],
  installed: [], error: null, connection: null, libraryDirectory: '/mods', cloudEnabled: false,
  gameVersion: null, gameVersions: { ZARO26: null, ZARO27: null }, ...extra,
});
const status = (session: string, stage: string, active: boolean, message: string | null = null, releaseId = 'r1') =>
  ({ session, stage, active, message, releaseId });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('polls', () => {
  it('start: loud state, games, account status and launch status; loading until the state settles', async () => {
    const h = harness();
    expect(h.root.getState().catalogLoading).toBe(true);
    h.root.start();
    expect(['state', 'games', 'account-status', 'launch-status'].map(h.count)).toEqual([1, 1, 1, 1]);
    await h.reply('state', catalogState());
    expect(h.root.getState()).toMatchObject({ catalogLoading: false, catalog: { libraryDirectory: '/mods' } });
    expect(h.root.getState().accountChecked).toBe(false);
    await h.refuse('account-status', 'Сервер недоступен. Проверьте подключение к интернету.');
    expect(h.root.getState().accountChecked).toBe(true);
    expect(h.root.getState().notice).toBeNull();
  });

  it('a reply with malformed items keeps the rest and names what it left out; the next sound reply clears it', async () => {
    const h = harness();
    h.root.start();
    const entry = { release: { id: 'r1', projectId: 'p1', buildId: 'b1', title: 'Mod' }, directory: '/mods/r1' };
    await h.reply('state', catalogState({ installed: [entry, null, { directory: '/mods/x' }], releases: [null, ...catalogState().releases] }));
    const state = h.root.getState();
    expect(state.catalog?.installed).toEqual([entry]);
    expect(state.catalog?.releases.map((r) => r.id)).toEqual(['r1']);
    expect(state.catalogLeftOut).toEqual([{ kind: 'releases', position: 1 }, { kind: 'installed', position: 2 }, { kind: 'installed', position: 3 }]);
    expect(state.notice).toBeNull();
    await vi.advanceTimersByTimeAsync(15_000);
    await h.reply('state', catalogState());
    expect(h.root.getState().catalogLeftOut).toEqual([]);
  });

  it('a silent poll that brings the same state is no new state; a changed release is the only new object', async () => {
    const h = harness();
    h.root.start();
    const two = () => catalogState({ releases: [...catalogState().releases, { id: 'r2', projectId: 'p2', buildId: 'b2', title: 'Two' }] });
    await h.reply('state', two());
    const first = h.root.getState();
    let changes = 0;
    h.root.subscribe(() => (changes += 1));
    await vi.advanceTimersByTimeAsync(15_000);
    await h.reply('state', two());
    expect(changes).toBe(0);
    expect(h.root.getState()).toBe(first);
    await vi.advanceTimersByTimeAsync(15_000);
    const next = two();
    next.releases[1] = { ...next.releases[1], title: 'Two, rebuilt' };
    await h.reply('state', next);
    expect(changes).toBe(1);
    const catalog = h.root.getState().catalog!;
    expect(catalog.releases[0]).toBe(first.catalog!.releases[0]);
    expect(catalog.releases[1]).toMatchObject({ title: 'Two, rebuilt' });
    expect(catalog.installed).toBe(first.catalog!.installed);
    expect(catalog.gameVersions).toBe(first.catalog!.gameVersions);
  });

  it('a poll that brings back the very reply read last (a repeated text) reads none of its items', async () => {
    const h = harness();
    h.root.start();
    let reads = 0;
    const reply = catalogState({ releases: [{ id: 'r1', projectId: 'p1', buildId: 'b1', title: 'One' }] });
    const releases = reply.releases;
    Object.defineProperty(reply, 'releases', { enumerable: true, get: () => ((reads += 1), releases) });
    await h.reply('state', reply);
    const first = h.root.getState();
    expect(first.catalog?.releases.map((r) => r.id)).toEqual(['r1']);
    reads = 0;
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(15_000);
      await h.reply('state', reply);
    }
    expect(reads).toBe(0);
    expect(h.root.getState()).toBe(first);
    // Once the catalog on screen came from elsewhere (an install's reply),
    // the same reply object is read again and shown.
    h.root.installRelease(first.catalog!.releases[0]);
    await h.reply('install', catalogState({ releases: [] }));
    expect(h.root.getState().catalog?.releases).toEqual([]);
    await vi.advanceTimersByTimeAsync(15_000);
    await h.reply('state', reply);
    expect(reads).toBeGreaterThan(0);
    expect(h.root.getState().catalog?.releases.map((r) => r.id)).toEqual(['r1']);
  });

  it('a failed loud refresh is a notice, a failed silent one is not', async () => {
    const h = harness();
    h.root.start();
    await h.refuse('state', 'Не удалось открыть данные лаунчера.');
    expect(h.root.getState().notice).toEqual({ message: 'Не удалось открыть данные лаунчера.', success: false });
    h.root.clearNotice();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(h.count('state')).toBe(2);
    await h.refuse('state', 'again');
    expect(h.root.getState().notice).toBeNull();
    expect(h.root.getState().catalogLoading).toBe(false);
  });

  it('a failed first load marks the catalog as not loaded, silent or loud, until a load succeeds; a later failure keeps the catalog', async () => {
    const h = harness();
    h.root.start();
    expect(h.root.getState().catalogNotLoaded).toBe(false);
    await h.refuse('state', 'transfer closed');
    expect(h.root.getState()).toMatchObject({ catalogNotLoaded: true, catalogLoading: false, catalog: null });
    await vi.advanceTimersByTimeAsync(15_000);
    await h.refuse('state', 'again');
    expect(h.root.getState().catalogNotLoaded).toBe(true);
    void h.root.refreshCatalog(false);
    expect(h.root.getState().catalogLoading).toBe(true);
    await h.reply('state', catalogState());
    expect(h.root.getState()).toMatchObject({ catalogNotLoaded: false, catalogLoading: false });
    void h.root.refreshCatalog(false);
    await h.refuse('state', 'later');
    expect(h.root.getState().catalogNotLoaded).toBe(false);
    expect(h.root.getState().catalog).not.toBeNull();
  });

  it.each([
    ['install', 'transfer closed with 692102 bytes remaining to read'],
    ['state', 'Не удалось скачать файл: Recv failure: Connection reset by peer'],
  ])('a %s failure in the network library\'s words reads as a cut-off download, the raw text as details', async (action, raw) => {
    const h = harness();
    h.root.start();
    if (action === 'install') {
      await h.reply('state', catalogState());
      void h.root.installRelease({ id: 'r1', title: 'Mod' });
    }
    await h.refuse(action, raw);
    expect(h.root.getState().notice).toEqual({ message: DOWNLOAD_CUT_OFF, success: false, details: raw });
  });

  it('hidden: no state or account requests; the chains go on; focus asks for the account at once', async () => {
    const h = harness({ visible: false });
    h.root.start();
    expect(h.count('state')).toBe(1);  // the loud first load always runs
    expect(h.count('account-status')).toBe(0);
    await h.reply('state', catalogState());
    await h.reply('launch-status', null);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.count('state')).toBe(1);
    expect(h.count('account-status')).toBe(0);
    expect(h.count('launch-status')).toBe(2);  // one more 1 s after the reply, still pending
    h.focusWindow();
    expect(h.count('account-status')).toBe(0);
    h.setVisible(true);
    h.focusWindow();
    expect(h.count('account-status')).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.count('account-status')).toBe(2);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.count('state')).toBe(2);
  });

  it('a slow launch-status reply delays the next one; a failure is ignored', async () => {
    const h = harness();
    h.root.start();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.count('launch-status')).toBe(1);
    await h.refuse('launch-status', 'Invalid launch session');
    expect(h.count('launch-status')).toBe(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(h.count('launch-status')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.count('launch-status')).toBe(2);
    expect(h.root.getState().notice).toBeNull();
  });

  it('dispose stops every timer and the focus listener', async () => {
    const h = harness();
    h.root.start();
    await h.reply('launch-status', null);
    h.root.dispose();
    expect(h.focusListeners()).toBe(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.count('launch-status')).toBe(1);
    expect(h.count('state')).toBe(1);
  });
});

describe('install', () => {
  it('polls progress at once and 650 ms after each settle, keeping only its own release', async () => {
    const h = harness();
    h.root.start();
    await h.reply('state', catalogState());
    h.root.setNotice({ message: 'old', success: false });
    const done = h.root.installRelease({ id: 'r1', title: 'Vantrel' });
    expect(h.root.getState()).toMatchObject({ operation: { id: 'r1', action: 'install' }, notice: null, installProgress: null });
    expect(h.count('progress')).toBe(1);
    await h.reply('progress', { releaseId: 'r1', stage: 'download', received: 5, total: 10 });
    expect(h.root.getState().installProgress).toMatchObject({ received: 5 });
    await vi.advanceTimersByTimeAsync(649);
    expect(h.count('progress')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.count('progress')).toBe(2);
    await h.reply('progress', { releaseId: 'other', stage: 'download', received: 9, total: 10 });
    expect(h.root.getState().installProgress).toMatchObject({ received: 5 });
    await vi.advanceTimersByTimeAsync(650);
    await h.reply('progress', null);
    expect(h.root.getState().installProgress).toMatchObject({ received: 5 });
    // A second operation cannot start meanwhile.
    void h.root.launchRelease({ id: 'r1' });
    expect(h.count('launch')).toBe(0);
    await h.reply('install', catalogState({ installed: [{ release: { id: 'r1' }, directory: '/mods/r1' }] }));
    await done;
    expect(h.root.getState().operation).toBeNull();
    expect(h.root.getState().notice).toEqual({ message: ['«KORVANE» установлен. Можно играть.', 'KORVANE is installed. Ready to play.'], success: true });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.count('progress')).toBe(3);
  });

  it('a state reply to a request sent before a change arrived does not bring the old catalog back', async () => {
    const h = harness();
    h.root.start();
    await h.reply('state', catalogState());
    const installed = catalogState({ installed: [{ release: { id: 'r1' }, directory: '/mods/r1' }] });
    for (const change of ['install', 'uninstall', 'connect'] as const) {
      // A poll goes out while the change runs and is answered after it.
      const done =
        change === 'install' ? h.root.installRelease({ id: 'r1', title: 'Vantrel' })
        : change === 'uninstall' ? (h.root.openRemoveDialog({ release: { id: 'r1', buildId: 'b1' }, directory: '/mods/r1' }), h.root.uninstallRelease())
        : h.root.connectPublisherCatalog();
      await vi.advanceTimersByTimeAsync(15_000);
      const after = change === 'uninstall' ? catalogState() : installed;
      await h.reply(change, after);
      await done;
      await h.reply('state', change === 'uninstall' ? installed : catalogState());
      expect(h.root.getState().catalog, change).toEqual(after);
      // The next poll, sent after the change, is taken as it comes.
      await vi.advanceTimersByTimeAsync(15_000);
      await h.reply('state', installed);
      expect(h.root.getState().catalog, change).toEqual(installed);
    }
  });

  it('a refusal is a failure notice and frees the slot', async () => {
    const h = harness();
    const done = h.root.installRelease({ id: 'r1', title: 'Mod' });
    await h.refuse('install', 'Установка уже выполняется.');
    await done;
    expect(h.root.getState()).toMatchObject({ operation: null, notice: { message: 'Установка уже выполняется.', success: false } });
  });
});

describe('launch slot', () => {
  it('adopts an active launch that runs when the window opens, and ends it silently', async () => {
    const h = harness();
    h.root.start();
    await h.reply('launch-status', status('1-2', 'running', true, null, 'r7'));
    expect(h.root.getState()).toMatchObject({ operation: { id: 'r7', action: 'launch' }, launchStatus: { stage: 'running' } });
    await vi.advanceTimersByTimeAsync(1_000);
    await h.reply('launch-status', status('1-2', 'finished', false));
    expect(h.root.getState()).toMatchObject({ operation: null, launchStatus: null, notice: null });
  });

  it('a launch that fails before the first cycle gives the advice with the raw message', async () => {
    const h = harness();
    h.root.start();
    await h.reply('launch-status', null);
    void h.root.launchRelease({ id: 'r1' });
    expect(h.root.getState().operation).toEqual({ id: 'r1', action: 'launch' });
    // The cycle that falls under the pending "launch" sends nothing.
    await vi.advanceTimersByTimeAsync(1_000);
    expect(h.count('launch-status')).toBe(1);
    await h.reply('launch', { session: '5-6', releaseId: 'r1', pid: 42 });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(h.count('launch-status')).toBe(2);
    await h.reply('launch-status', status('5-6', 'failed', false, 'KVN_RUNTIME_OVERLAY: Оверлей Steam включён.'));
    const notice = h.root.getState().notice;
    expect(h.root.getState().operation).toBeNull();
    expect(notice?.details).toBe('KVN_RUNTIME_OVERLAY: Оверлей Steam включён.');
    expect((notice?.message as readonly string[])[0]).toMatch(/^Для запуска мода отключите оверлей Steam/);
  });

  it('"failed" without a message uses the English fallback; a final message is a plain notice', async () => {
    const h = harness();
    h.root.start();
    await h.reply('launch-status', status('a-1', 'verifying', true));
    await vi.advanceTimersByTimeAsync(1_000);
    await h.reply('launch-status', status('a-1', 'failed', false, ''));
    expect(h.root.getState().notice).toMatchObject({ details: 'Launch process ended unexpectedly.' });

    await vi.advanceTimersByTimeAsync(1_000);
    await h.reply('launch-status', status('b-1', 'unconfirmed', true, 'Команда запуска отправлена.'));
    await vi.advanceTimersByTimeAsync(1_000);
    await h.reply('launch-status', status('b-1', 'finished', false, 'Команда запуска отправлена.'));
    expect(h.root.getState().notice).toEqual({ message: 'Команда запуска отправлена.', success: false });
  });

  it('an older, unfollowed session that ended changes nothing', async () => {
    const h = harness();
    h.root.start();
    h.root.setNotice({ message: 'kept', success: true });
    await h.reply('launch-status', status('old-1', 'failed', false, 'boom'));
    expect(h.root.getState()).toMatchObject({ operation: null, notice: { message: 'kept' } });
  });

  it('a double Play sends one launch; a refused launch is generic advice with details', async () => {
    const h = harness();
    const first = h.root.launchRelease({ id: 'r1' });
    void h.root.launchRelease({ id: 'r1' });
    expect(h.count('launch')).toBe(1);
    await h.refuse('launch', 'Для этого выпуска игры запуск модов пока не поддерживается.');
    await first;
    expect(h.root.getState().operation).toBeNull();
    expect(h.root.getState().notice).toMatchObject({
      success: false, details: 'Для этого выпуска игры запуск модов пока не поддерживается.',
      message: ['Не удалось запустить игру. Закройте окна игры и повторите запуск кнопкой «Играть». Если ошибка повторится, передайте сведения об ошибке поддержке.', expect.any(String)],
    });
  });

  it('an active launch does not take the slot from an install', async () => {
    const h = harness();
    h.root.start();
    void h.root.installRelease({ id: 'r2' });
    await h.reply('launch-status', status('s-1', 'running', true, null, 'r1'));
    expect(h.root.getState().operation).toEqual({ id: 'r2', action: 'install' });
    expect(h.root.getState().launchStatus).toMatchObject({ session: 's-1' });
  });
});

describe('uninstall, connect, notices and navigation', () => {
  const entry = { release: { id: 'r1', buildId: 'b1', title: ' vantrel ' }, directory: '/mods/r1' };

  it('the remove dialog clears the notice; a refusal keeps it open; success closes it', async () => {
    const h = harness();
    h.root.setNotice({ message: 'x', success: false });
    h.root.openRemoveDialog(entry);
    expect(h.root.getState().notice).toBeNull();
    let done = h.root.uninstallRelease();
    expect(h.calls.at(-1)?.request).toEqual({ id: 'r1', buildId: 'b1', confirmed: true });
    expect(h.root.getState().operation).toEqual({ id: 'r1', action: 'uninstall' });
    await h.refuse('uninstall', 'Перед удалением закройте игру и Play.exe.');
    await done;
    expect(h.root.getState()).toMatchObject({ removeTarget: entry, operation: null, notice: { message: 'Перед удалением закройте игру и Play.exe.' } });
    done = h.root.uninstallRelease();
    await h.reply('uninstall', catalogState());
    await done;
    expect(h.root.getState()).toMatchObject({ removeTarget: null, notice: { message: ['«KORVANE» удалён с ПК.', 'KORVANE was removed from this PC.'], success: true } });
  });

  it('connect trims, keeps the notice while running, uses no slot; publisher fields follow only a new connection', async () => {
    const h = harness();
    h.root.setNotice({ message: 'before', success: false });
    h.root.setPublisherSource('  /srv/catalog  ');
    h.root.setPublisherKey(' ab12 ');
    const done = h.root.connectPublisherCatalog();
    expect(h.root.getState()).toMatchObject({ connecting: true, operation: null, notice: { message: 'before' } });
    expect(h.calls.at(-1)?.request).toEqual({ source: '/srv/catalog', publicKey: 'ab12' });
    await h.reply('connect', catalogState({ connection: { source: '/srv/catalog', publicKey: 'ab12' } }));
    await done;
    expect(h.root.getState()).toMatchObject({
      connecting: false, publisherSource: '/srv/catalog', publisherKey: 'ab12',
      notice: { message: ['Каталог подключён, подпись издателя проверена.', 'Catalog connected. Publisher signature verified.'], success: true },
    });
    h.root.setPublisherSource('/typed');
    h.root.start();
    await h.reply('state', catalogState({ connection: { source: '/srv/catalog', publicKey: 'ab12' } }));
    expect(h.root.getState().publisherSource).toBe('/typed');
    await vi.advanceTimersByTimeAsync(15_000);
    await h.reply('state', catalogState({ connection: { source: '/other', publicKey: 'ab12' } }));
    expect(h.root.getState().publisherSource).toBe('/other');
  });

  it('navigation: Careers clears the career; an edition twice returns to all; off home and library it shows home', () => {
    const h = harness();
    h.root.selectCareer('CmMgrC1');
    h.root.navigate('careers');
    expect(h.root.getState().selectedCareer).toBeNull();
    h.root.selectGame('ZARO26');
    expect(h.root.getState()).toMatchObject({ gameFilter: 'ZARO26', page: 'home' });
    h.root.navigate('library');
    h.root.selectGame('ZARO26');
    expect(h.root.getState()).toMatchObject({ gameFilter: 'all', page: 'library' });
  });
});
