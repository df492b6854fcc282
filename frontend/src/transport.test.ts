// The transport as the screens use it: one request for callers that ask at
// the same moment, the preview's failure forms, and the account store's
// generation rule.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ACCOUNT_BUSY,
  ACCOUNT_BUSY_RETRY_MS,
  ACTION_FAILED,
  CHECKOUT_REFUSAL,
  SERVICE_UNAVAILABLE,
  accountStore,
  callCatalogAction,
  createAccountStore,
  failureText,
  loadAccountStatus,
  loadCatalogState,
  signOutAccount,
  startCheckout,
} from './transport';

type Invoke = (command: string, args: unknown) => Promise<unknown>;

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function installShell(invoke: Invoke) {
  const g = globalThis as Record<string, unknown>;
  g.__KVN_SHELL__ = true;
  g.__KVN_BRIDGE__ = { invoke };
}

function removeShell() {
  const g = globalThis as Record<string, unknown>;
  delete g.__KVN_SHELL__;
  delete g.__KVN_BRIDGE__;
}

function respond(status: number, body: string) {
  const fetchMock = vi.fn(async () => new Response(status === 204 ? null : body, { status }));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

afterEach(() => {
  removeShell();
  vi.unstubAllGlobals();
});

describe('inside the shell', () => {
  it('invokes launcher_catalog with the action and the request, and passes a rejection on unchanged', async () => {
    const invoke = vi.fn<Invoke>(async () => ({ error: 'a part failed', releases: [] }));
    installShell(invoke);
    await expect(callCatalogAction('settings-read')).resolves.toEqual({ error: 'a part failed', releases: [] });
    expect(invoke).toHaveBeenCalledWith('launcher_catalog', { action: 'settings-read', request: {} });

    installShell(async () => Promise.reject('Установка уже выполняется.'));
    const failure = await callCatalogAction('install', { id: 'r1' }).catch((e) => e);
    expect(failure).toBe('Установка уже выполняется.');
    expect(failureText(failure)).toBe('Установка уже выполняется.');
  });

  it('shares one pending "state" call between callers and sends anew once it settled', async () => {
    const pending = deferred<unknown>();
    const invoke = vi.fn<Invoke>(() => pending.promise);
    installShell(invoke);
    const a = loadCatalogState();
    const b = loadCatalogState();
    expect(invoke).toHaveBeenCalledTimes(1);
    pending.resolve({ releases: [1] });
    await expect(a).resolves.toEqual({ releases: [1] });
    await expect(b).resolves.toEqual({ releases: [1] });
    invoke.mockImplementation(async () => ({ releases: [2] }));
    await expect(loadCatalogState()).resolves.toEqual({ releases: [2] });
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it('gives every sharer the same failure and empties the slot after it', async () => {
    const pending = deferred<unknown>();
    const invoke = vi.fn<Invoke>(() => pending.promise);
    installShell(invoke);
    const a = loadCatalogState().catch((e) => e);
    const b = loadCatalogState().catch((e) => e);
    pending.reject('Каталог ещё не подключён.');
    expect(await a).toBe('Каталог ещё не подключён.');
    expect(await b).toBe('Каталог ещё не подключён.');
    invoke.mockImplementation(async () => 'second');
    await expect(loadCatalogState()).resolves.toBe('second');
  });

  it('drops a status reply asked for while sign-out runs (it is sent after it), and stores the next one', async () => {
    const status = { account: { name: 'A' }, platform: 'patreon', cloudEnabled: true, error: null };
    const logout = deferred<unknown>();
    const invoke = vi.fn<Invoke>(async (_c, args) => {
      const action = (args as { action: string }).action;
      if (action === 'account-logout') return logout.promise;
      return { ...status, account: { name: 'late' } };
    });
    installShell(invoke);
    accountStore.accept({ ...status }, accountStore.generation());
    const out = signOutAccount();
    const first = loadAccountStatus();
    const second = loadAccountStatus();
    await Promise.resolve();
    expect(invoke).toHaveBeenCalledTimes(1);
    logout.resolve({ warning: 'w' });
    await expect(out).resolves.toEqual({ warning: 'w' });
    expect(accountStore.getSnapshot()).toEqual({ account: null, platform: 'patreon', cloudEnabled: true, error: null });
    await expect(first).resolves.toEqual({ ...status, account: { name: 'late' } });
    await expect(second).resolves.toEqual({ ...status, account: { name: 'late' } });
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(accountStore.getSnapshot()?.account).toBeNull();

    invoke.mockImplementation(async () => ({ ...status, account: { name: 'B' } }));
    await loadAccountStatus();
    expect(accountStore.getSnapshot()?.account).toEqual({ name: 'B' });
  });

  it('keeps store and pending status call when sign-out fails', async () => {
    const logout = deferred<unknown>();
    const status = deferred<unknown>();
    const invoke = vi.fn<Invoke>(async (_c, args) => {
      const action = (args as { action: string }).action;
      if (action === 'account-logout') return logout.promise;
      return status.promise;
    });
    installShell(invoke);
    const store = accountStore;
    const before = store.generation();
    const out = signOutAccount();
    const call = loadAccountStatus();
    logout.reject('Не удалось удалить локальную сессию');
    await expect(out).rejects.toBe('Не удалось удалить локальную сессию');
    expect(store.generation()).toBe(before);
    expect(loadAccountStatus()).toBe(call);
    status.resolve({ account: { name: 'kept' }, platform: null, cloudEnabled: false, error: null });
    await call;
    expect(store.getSnapshot()?.account).toEqual({ name: 'kept' });
  });

  it('refuses a checkout other than the subscription before sending anything', async () => {
    const invoke = vi.fn<Invoke>(async () => ({}));
    installShell(invoke);
    for (const request of [undefined, null, 'subscription', {}, { option: 'once' }, { option: 'Subscription' }]) {
      const failure = await callCatalogAction('account-checkout', request).catch((e) => e);
      expect(failureText(failure)).toBe(`Error: ${CHECKOUT_REFUSAL}`);
    }
    expect(invoke).not.toHaveBeenCalled();
    await startCheckout('subscription');
    expect(invoke).toHaveBeenLastCalledWith('launcher_catalog', {
      action: 'account-checkout',
      request: { option: 'subscription' },
    });
    await startCheckout('subscription', 'rel-1');
    expect(invoke).toHaveBeenLastCalledWith('launcher_catalog', {
      action: 'account-checkout',
      request: { option: 'subscription', releaseId: 'rel-1' },
    });
  });
});

describe('account actions', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('go out one at a time in the order asked, while other actions go out at once', async () => {
    const replies = new Map<string, ReturnType<typeof deferred<unknown>>>();
    const sent: string[] = [];
    installShell((_c, args) => {
      const action = (args as { action: string }).action;
      sent.push(action);
      const d = deferred<unknown>();
      replies.set(action, d);
      return d.promise;
    });
    const status = loadAccountStatus();
    const orders = callCatalogAction('account-orders', {});
    const poll = callCatalogAction('account-poll', {});
    const state = callCatalogAction('state', {});
    await vi.waitFor(() => expect(sent.length).toBe(2));
    expect([...sent].sort()).toEqual(['account-status', 'state']);
    replies.get('account-status')!.resolve({ account: null, platform: null, cloudEnabled: false, error: null });
    await status;
    await vi.waitFor(() => expect(sent.slice(2)).toEqual(['account-orders']));
    // A failure frees the queue for the next one.
    replies.get('account-orders')!.reject('Сервис недоступен.');
    await expect(orders).rejects.toBe('Сервис недоступен.');
    await vi.waitFor(() => expect(sent.slice(2)).toEqual(['account-orders', 'account-poll']));
    replies.get('account-poll')!.resolve({ pending: true });
    replies.get('state')!.resolve({ releases: [] });
    await expect(poll).resolves.toEqual({ pending: true });
    await expect(state).resolves.toEqual({ releases: [] });
  });

  const busy = ACCOUNT_BUSY;
  const retries: Array<[string, unknown[], { value?: unknown; failure?: string }, number]> = [
    ['a busy refusal is sent again once and its second answer used', [busy, { orders: [] }], { value: { orders: [] } }, 2],
    ['a second busy refusal reaches the caller', [busy, busy], { failure: busy }, 2],
    ['another failure is not sent again', ['Сервис недоступен.', { orders: [] }], { failure: 'Сервис недоступен.' }, 1],
    ['a busy text of another action is the account service\'s too', [`${busy} `, { orders: [] }], { failure: `${busy} ` }, 1],
  ];
  it.each(retries)('%s', async (_what, answers, outcome, calls) => {
    vi.useFakeTimers();
    const queue = [...answers];
    const invoke = vi.fn<Invoke>(async () => {
      const next = queue.shift();
      if (typeof next === 'string') throw next;
      return next;
    });
    installShell(invoke);
    const call = callCatalogAction('account-orders', {}).then((value) => ({ value }), (e) => ({ failure: failureText(e) }));
    await vi.advanceTimersByTimeAsync(ACCOUNT_BUSY_RETRY_MS - 1);
    expect(invoke).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await call).toEqual(outcome);
    expect(invoke).toHaveBeenCalledTimes(calls);
  });

  it('retries the browser preview\'s busy failure the same way', async () => {
    vi.useFakeTimers();
    const bodies = [`{"error":"${ACCOUNT_BUSY}"}`, '{"account":null,"error":null}'];
    vi.stubGlobal('fetch', vi.fn(async () => new Response(bodies.shift(), { status: bodies.length === 1 ? 500 : 200 })));
    const call = callCatalogAction('account-status', {});
    await vi.advanceTimersByTimeAsync(ACCOUNT_BUSY_RETRY_MS);
    await expect(call).resolves.toEqual({ account: null, error: null });
  });
});

describe('in a browser preview', () => {
  it('posts the request as JSON to /__launcher/catalog/<action>', async () => {
    const fetchMock = respond(200, '{"directory":"D:/Mods"}');
    await expect(callCatalogAction('library-location', { a: 1 })).resolves.toEqual({ directory: 'D:/Mods' });
    expect(fetchMock).toHaveBeenCalledWith('/__launcher/catalog/library-location', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"a":1}',
    });
  });

  const cases: Array<[string, number, string, string | null, unknown?]> = [
    // The native side's refusal, passed on by the dev server, reads bare as in the shell.
    ['settings-read', 200, '{"error":"bad settings"}', 'bad settings'],
    ['state', 200, '{"error":"catalog down","releases":[]}', null, { error: 'catalog down', releases: [] }],
    ['account-status', 200, '{"error":"offline"}', null, { error: 'offline' }],
    ['state', 500, '{"error":"catalog down"}', 'catalog down'],
    ['state', 500, '{}', `Error: ${ACTION_FAILED}`],
    ['progress', 404, '{"error":""}', `Error: ${ACTION_FAILED}`],
    ['progress', 204, '', `Error: ${SERVICE_UNAVAILABLE}`],
    ['progress', 200, 'not json', `Error: ${SERVICE_UNAVAILABLE}`],
    ['progress', 200, 'null', null, null],
    ['settings-read', 200, '{"error":""}', null, { error: '' }],
  ];
  it.each(cases)('%s answered %i %s', async (action, status, body, failure, reply) => {
    respond(status, body);
    const outcome = await callCatalogAction(action).then(
      (value) => ({ value }),
      (e) => ({ failure: failureText(e) }),
    );
    if (failure === null) expect(outcome).toEqual({ value: reply });
    else expect(outcome).toEqual({ failure });
  });

  it('passes the browser\'s own failure on unchanged', async () => {
    const offline = new TypeError('Failed to fetch');
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(offline)));
    await expect(callCatalogAction('state')).rejects.toBe(offline);
  });
});

describe('polled replies of the same text', () => {
  const big = (title: string) => JSON.stringify({
    releases: Array.from({ length: 50 }, (_, i) => ({ id: `r${i}`, title: i === 7 ? title : `Mod ${i}` })), installed: [], error: null,
  });
  const parsesOf = (spy: { mock: { calls: unknown[][] } }, text: string) => spy.mock.calls.filter(([t]) => t === text).length;

  it('in a preview: "state" and "account-status" give back the value read before, unparsed; other actions and a changed text are read anew', async () => {
    const parse = vi.spyOn(JSON, 'parse');
    try {
      const cases: Array<[string, string, boolean]> = [
        ['state', big('first'), true],
        ['account-status', '{"account":{"id":"a1"},"platform":"patreon","cloudEnabled":true,"error":null}', true],
        ['settings-read', '{"schemaVersion":1,"modsLibraryPath":"D:/Mods"}', false],
        ['progress', '{"releaseId":"r1","received":10}', false],
      ];
      for (const [action, text, shared] of cases) {
        respond(200, text);
        const first = await callCatalogAction(action);
        const second = await callCatalogAction(action);
        expect(second, action).toEqual(first);
        expect(second === first, action).toBe(shared);
        expect(parsesOf(parse, text), action).toBe(shared ? 1 : 2);
      }
      // A changed text is a new value; going back to the older text reads it again.
      respond(200, big('second'));
      const changed = await loadCatalogState<{ releases: { title: string }[] }>();
      expect(changed.releases[7].title).toBe('second');
      respond(200, big('first'));
      await loadCatalogState();
      expect(parsesOf(parse, big('first'))).toBe(2);
      // A repeated text still fails as its status says.
      respond(500, '{"error":"catalog down"}');
      await expect(loadCatalogState()).rejects.toBe('catalog down');
      await expect(loadCatalogState()).rejects.toBe('catalog down');
    } finally {
      parse.mockRestore();
    }
  });

  it('inside the shell: the polled actions hand the bridge a reader that reads a repeated reply text once', async () => {
    const texts = new Map([['state', `{"ok":true,"value":${big('x')}}`], ['account-status', '{"ok":true,"value":{"account":null}}'], ['games', '{"ok":true,"value":{"candidates":[]}}']]);
    const reads: Array<[string, boolean]> = [];
    // The bridge's own way: the reader (or JSON.parse) turns the text into the envelope.
    const invoke = vi.fn(async (_c: string, args: unknown, read?: (text: string) => unknown) => {
      const action = (args as { action: string }).action;
      reads.push([action, typeof read === 'function']);
      const envelope = (read ?? JSON.parse)(texts.get(action)!) as { ok: boolean; value: unknown };
      return envelope.value;
    });
    installShell(invoke as Invoke);
    for (const action of ['state', 'account-status', 'games']) {
      const first = await callCatalogAction(action);
      const second = await callCatalogAction(action);
      expect(second === first, action).toBe(action !== 'games');
    }
    expect(reads).toEqual([['state', true], ['state', true], ['account-status', true], ['account-status', true], ['games', false], ['games', false]]);
  });
});

describe('accountStore', () => {
  let store: ReturnType<typeof createAccountStore>;
  beforeEach(() => {
    store = createAccountStore();
  });

  it('clear without a snapshot keeps none, notifies, and drops a reply asked for before it', () => {
    const seen = vi.fn();
    store.subscribe(seen);
    const at = store.generation();
    store.clear();
    expect(store.getSnapshot()).toBeNull();
    expect(seen).toHaveBeenCalledTimes(1);
    store.accept({ account: 1, platform: 2, cloudEnabled: true, error: null }, at);
    expect(store.getSnapshot()).toBeNull();
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it('a status equal to the last one keeps the snapshot and notifies nobody; a changed one does', () => {
    const seen = vi.fn();
    store.subscribe(seen);
    const status = () => ({ account: { displayName: 'A', access: [{ modId: 'm', source: 'purchase' }] }, platform: 'patreon', cloudEnabled: true, error: null });
    store.accept(status(), store.generation());
    const first = store.getSnapshot();
    store.accept(status(), store.generation());
    expect(store.getSnapshot()).toBe(first);
    expect(seen).toHaveBeenCalledTimes(1);
    store.accept({ ...status(), error: 'late' }, store.generation());
    expect(store.getSnapshot()).toMatchObject({ error: 'late' });
    expect(store.getSnapshot()?.account).toBe(first?.account);
    expect(seen).toHaveBeenCalledTimes(2);
  });
});
