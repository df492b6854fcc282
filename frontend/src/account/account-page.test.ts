// The account page's store and the purchase history's poll under fake
// timers with a scripted transport; the view rules and labels.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedCalls } from '../test-support/scripted-calls';
import { accessSourceLabel, accountView, createAccountPage, type AccountDeps } from './account-page';
import { createPurchaseHistory, orderLine, orderSignature, orderStatusLabel } from './purchase-history';

const SIGNED_OUT = { platform: { loginEnabled: true, subscription: { url: null } }, account: null, cloudEnabled: false, error: null };
const SIGNED_IN = {
  platform: { loginEnabled: true, subscription: { url: 'https://www.patreon.com/c/korvane' } },
  account: { displayName: 'Ира', userId: 'u-1', role: 'member', access: [] }, cloudEnabled: true, error: null,
};

function harness(lastStatus: unknown = null) {
  const t = scriptedCalls();
  let catalogChanges = 0;
  const deps: AccountDeps = {
    call: t.call,
    loadAccountStatus: () => t.call('account-status'),
    lastStatus: () => lastStatus,
    signOutAccount: () => t.call('account-logout'),
    startCheckout: (option) => t.call('account-checkout', { option }),
    failureText: (e) => (typeof e === 'string' ? e : String(e)),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as number),
    now: () => Date.now(),
    onCatalogChange: () => {
      catalogChanges += 1;
    },
  };
  const page = createAccountPage(deps);
  return { ...t, page, s: () => page.getState(), catalogChanges: () => catalogChanges };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-16T10:00:00Z'));
});
afterEach(() => vi.useRealTimers());
const nowSeconds = () => Date.now() / 1000;

describe('account page', () => {
  it('an expiry already past ends the sign-in 3 s later without a poll', async () => {
    const h = harness();
    h.page.start();
    await h.reply('account-status', SIGNED_OUT);
    const signing = h.page.signIn();
    await h.reply('account-login', { pending: true, expiresAt: nowSeconds() - 1 });
    await signing;
    expect(h.s().pendingExpiry).not.toBeNull();
    await vi.advanceTimersByTimeAsync(2999);
    expect(h.s().pendingExpiry).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(h.count('account-poll')).toBe(0);
    expect(h.s()).toMatchObject({ pendingExpiry: null, error: ['Error: Время входа истекло. Нажмите «Войти через Patreon» ещё раз.', 'Error: Sign-in expired. Choose Sign in with Patreon to try again.'] });
  });

  it('polls 3 s after each reply: three pending answers then signed in make four polls, one reload, one catalog change', async () => {
    const h = harness();
    h.page.start();
    await h.reply('account-status', SIGNED_OUT);
    void h.page.signIn();
    await h.reply('account-login', { pending: true, expiresAt: nowSeconds() + 600 });
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(3000);
      expect(h.count('account-poll')).toBe(i + 1);
      await vi.advanceTimersByTimeAsync(5000); // a slow reply: no second poll meanwhile
      expect(h.count('account-poll')).toBe(i + 1);
      await h.reply('account-poll', { pending: true });
    }
    await vi.advanceTimersByTimeAsync(3000);
    await h.reply('account-poll', { signedIn: true });
    expect(h.count('account-status')).toBe(2);
    await h.reply('account-status', SIGNED_IN);
    expect(h.count('account-poll')).toBe(4);
    expect(h.catalogChanges()).toBe(1);
    expect(accountView(h.s())).toMatchObject({ signedIn: true, pending: false, heading: ['Привет, Ира', 'Welcome, Ира'] });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.count('account-poll')).toBe(4);
  });

  it('leaving the page stops the sign-in poll', async () => {
    const h = harness();
    h.page.start();
    await h.reply('account-status', SIGNED_OUT);
    void h.page.signIn();
    await h.reply('account-login', { pending: true, expiresAt: nowSeconds() + 600 });
    h.page.dispose();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.count('account-poll')).toBe(0);
  });

  it('a failed cancel keeps the sign-in pending and polling; a poll failure ends it', async () => {
    const h = harness();
    h.page.start();
    await h.reply('account-status', SIGNED_OUT);
    void h.page.signIn();
    await h.reply('account-login', { pending: true, expiresAt: nowSeconds() + 600 });
    const cancelling = h.page.cancelSignIn();
    await h.refuse('account-cancel', 'Операция аккаунта уже выполняется. Повторите через несколько секунд.');
    await cancelling;
    expect(h.s()).toMatchObject({ busy: false, error: 'Операция аккаунта уже выполняется. Повторите через несколько секунд.' });
    expect(h.s().pendingExpiry).not.toBeNull();
    await vi.advanceTimersByTimeAsync(3000);
    await h.refuse('account-poll', 'Начните вход через Patreon.');
    expect(h.s()).toMatchObject({ pendingExpiry: null, error: 'Начните вход через Patreon.' });
  });

  it('every button is guarded: a second click while busy sends nothing', async () => {
    const h = harness();
    h.page.start();
    await h.reply('account-status', SIGNED_IN);
    void h.page.connectCloud();
    void h.page.signOut();
    void h.page.refreshAccess();
    void h.page.subscribeOnPatreon();
    expect(h.calls.map((c) => c.action)).toEqual(['account-status', 'account-cloud']);
    expect(accountView(h.s())).toMatchObject({ signInDisabled: true, subscribeDisabled: true });
    await h.reply('account-cloud', {});
    expect(h.catalogChanges()).toBe(1); // the catalog first, then the status
    await h.reply('account-status', SIGNED_IN);
    expect(h.s().busy).toBe(false);
  });

  it('sign-out reloads the status, refreshes the catalog and shows the warning', async () => {
    const h = harness();
    h.page.start();
    await h.reply('account-status', SIGNED_IN);
    void h.page.signOut();
    const warning = 'Локальный выход выполнен. Сервер недоступен: отозвать сессию сейчас не удалось.';
    await h.reply('account-logout', { signedOut: true, warning });
    await h.reply('account-status', SIGNED_OUT);
    expect(h.catalogChanges()).toBe(1);
    expect(accountView(h.s())).toMatchObject({ signedIn: false, errorLine: warning });
  });

  it('the page error beats the status error; the subscription goes without a release id', async () => {
    const h = harness();
    h.page.start();
    await h.reply('account-status', { ...SIGNED_IN, error: 'Сервис недоступен.' });
    expect(accountView(h.s()).errorLine).toBe('Сервис недоступен.');
    void h.page.subscribeOnPatreon();
    expect(h.of('account-checkout')[0].request).toEqual({ option: 'subscription' });
    await h.refuse('account-checkout', 'Не удалось открыть браузер.');
    expect(accountView(h.s()).errorLine).toBe('Не удалось открыть браузер.');
  });

  it('a failed load with the service down keeps the account the window knew, with the failure shown', async () => {
    const down = 'Сервер недоступен. Проверьте подключение к интернету.';
    const h = harness(SIGNED_IN);
    h.page.start();
    await h.refuse('account-status', down);
    expect(accountView(h.s())).toMatchObject({ signedIn: true, errorLine: down, heading: ['Привет, Ира', 'Welcome, Ира'] });
    // With no status known at all the page stays signed out, the failure shown.
    const fresh = harness(null);
    fresh.page.start();
    await fresh.refuse('account-status', down);
    expect(accountView(fresh.s())).toMatchObject({ signedIn: false, errorLine: down, signInDisabled: true });
  });
});

describe('account view rules', () => {
  const view = (status: unknown, extra = {}) => accountView({ status: status as never, error: null, busy: false, pendingExpiry: null, ...extra });
  it('follows loading, login availability, cloud, owner and the subscription url', () => {
    expect(view(null)).toMatchObject({ checking: true, signInDisabled: true, loginUnavailable: false });
    expect(view(null, { error: 'x' }).checking).toBe(false);
    expect(view({ ...SIGNED_OUT, platform: { loginEnabled: false } })).toMatchObject({ signInDisabled: true, loginUnavailable: true, subscribeDisabled: true });
    expect(view(SIGNED_OUT)).toMatchObject({ signInDisabled: false, refreshPrimary: false, showPlans: true, subscribeLabel: ['Подписка скоро', 'Subscription coming soon'] });
    expect(view(SIGNED_IN)).toMatchObject({ refreshPrimary: true, subscribeDisabled: false, subscribeLabel: ['Подписаться на Patreon', 'Subscribe on Patreon'] });
    expect(view({ ...SIGNED_IN, cloudEnabled: false }).refreshPrimary).toBe(false);
    expect(view({ ...SIGNED_IN, account: { ...SIGNED_IN.account, role: 'owner', verificationWarning: 1 } })).toMatchObject({ showPlans: false, verificationWarning: true });
  });

  it('labels the access sources; owner_override as a local date and time in each locale', () => {
    expect(accessSourceLabel({ source: 'owner' })).toEqual(['Постоянный доступ', 'Permanent access']);
    expect(accessSourceLabel({ source: 'purchase' })[1]).toBe('Permanent access');
    expect(accessSourceLabel({ source: 'subscription' })).toEqual(['Подписка Patreon подтверждена', 'Patreon subscription verified']);
    expect(accessSourceLabel({ source: 'gift' })).toEqual(['Доступ подтверждён', 'Access verified']);
    const at = 1_800_000_000;
    const [ru, en] = accessSourceLabel({ source: 'owner_override', expiresAt: at });
    expect(ru).toBe(`Доступ до ${new Date(at * 1000).toLocaleString('ru-RU')}`);
    expect(en).toBe(`Access until ${new Date(at * 1000).toLocaleString('en-US')}`);
    expect(ru).toMatch(/^Доступ до \d{2}\.\d{2}\.2027, \d{2}:\d{2}:\d{2}$/);
    expect(en).toMatch(/^Access until \d{1,2}\/\d{1,2}\/2027, \d{1,2}:\d{2}:\d{2} [AP]M$/);
  });
});

describe('purchase history', () => {
  function history(visible = { value: true }) {
    const t = scriptedCalls();
    const focus = new Set<() => void>();
    let changes = 0;
    let releaseChange: (() => void) | null = null;
    const h = createPurchaseHistory({
      call: t.call,
      failureText: (e) => String(e),
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (x) => clearInterval(x as number),
      isVisible: () => visible.value,
      onFocus: (fn) => {
        focus.add(fn);
        return () => focus.delete(fn);
      },
      onChanged: () => {
        changes += 1;
        return new Promise<void>((r) => (releaseChange = r));
      },
    });
    return { ...t, h, changes: () => changes, focus: () => focus.forEach((f) => f()), releaseChange: () => releaseChange?.() };
  }
  const A = { id: 'o-1', status: 'paid', title: 'Premier' };
  const B = { orderId: 'o-2', status: 'pending', modId: 'liga' };

  it('stays silent on the first reply, fires on a reorder and waits for onChanged', async () => {
    const x = history();
    x.h.start();
    expect(x.count('account-orders')).toBe(1);
    await x.reply('account-orders', { orders: [A, B] });
    expect(x.changes()).toBe(0);
    await vi.advanceTimersByTimeAsync(10_000);
    await x.reply('account-orders', { orders: [A, B] });
    expect(x.changes()).toBe(0);
    await vi.advanceTimersByTimeAsync(10_000);
    await x.reply('account-orders', { orders: [B, A] });
    expect(x.changes()).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000); // still waiting for onChanged: the tick is skipped
    expect(x.count('account-orders')).toBe(3);
    x.releaseChange();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(x.count('account-orders')).toBe(4);
    await x.reply('account-orders', { orders: [B, A] });
    expect(x.changes()).toBe(1);
    x.h.dispose();
    await vi.advanceTimersByTimeAsync(60_000);
    x.focus();
    expect(x.count('account-orders')).toBe(4);
  });

  it('skips ticks while in flight or hidden, polls on focus, and keeps the orders on a failure', async () => {
    const visible = { value: true };
    const x = history(visible);
    x.h.start();
    await vi.advanceTimersByTimeAsync(10_000);
    x.focus();
    expect(x.count('account-orders')).toBe(1);
    await x.reply('account-orders', { orders: [A] });
    visible.value = false;
    await vi.advanceTimersByTimeAsync(10_000);
    x.focus();
    expect(x.count('account-orders')).toBe(1);
    visible.value = true;
    x.focus();
    expect(x.count('account-orders')).toBe(2);
    await x.refuse('account-orders', 'Сервис недоступен.');
    expect(x.h.getState()).toEqual({ orders: [A], error: 'Сервис недоступен.' });
    // A restart for a new account: its first reply is silent again.
    x.h.start();
    await x.reply('account-orders', { orders: [{ ...A, status: 'refunded' }] });
    expect(x.changes()).toBe(0);
    expect(x.h.getState().error).toBe('');
  });

  it('labels statuses, with fallbacks for id, title and provider', () => {
    expect(orderSignature([A, B])).toBe('[["o-1","paid"],["o-2","pending"]]');
    expect(orderLine(B)).toEqual({ title: 'liga', provider: 'Patreon', id: 'o-2' });
    const rows: [string, string, string][] = [
      ['pending', 'Прежний незавершённый заказ', 'Previous incomplete order'],
      ['processing', 'Прежняя незавершённая проверка', 'Previous incomplete verification'],
      ['paid', 'Оплачено ранее', 'Previously paid'],
      ['expired', 'Оплата не завершена', 'Payment incomplete'],
      ['cancelled', 'Оплата не завершена', 'Payment incomplete'],
      ['refunded', 'Возврат', 'Refunded'],
      ['dispute_lost', 'Спор проигран — право покупки отозвано', 'Dispute lost — purchase access revoked'],
      ['disputed', 'Платёжный спор — доступ приостановлен', 'Disputed — purchase access suspended'],
      ['on_hold', 'on_hold', 'on_hold'],
      ['constructor', 'constructor', 'constructor'],
    ];
    for (const [status, ru, en] of rows) expect(orderStatusLabel(status)).toEqual([ru, en]);
  });
});
