// Account replies with malformed items: the account, access items and
// orders the page cannot draw are left out; everything else stays, and the
// page's store and the history's poll hold only what was read.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedCalls } from '../test-support/scripted-calls';
import { accessSourceLabel, accountView, createAccountPage, type AccountDeps } from './account-page';
import { readAccount, readAccountStatus, readOrders } from './account-reply';
import { createPurchaseHistory, orderSignature } from './purchase-history';

const kits = { modId: 'kits', title: 'Club Kits', source: 'subscription' };
const lights = { modId: 'lights', title: 'Stadium Lights', source: 'owner_override', expiresAt: 1_893_456_000 };
const person = (extra: object = {}) => ({ displayName: 'Ира', userId: 'u-1', role: 'member', access: [kits], ...extra });

describe('reading an account', () => {
  const cases: Array<[string, unknown, string[] | null]> = [
    ['a sound account', person({ access: [kits, lights] }), ['kits', 'lights']],
    ['access holding null', person({ access: [kits, null, lights] }), ['kits', 'lights']],
    ['access items of the wrong type', person({ access: [5, 'kits', [kits], true, kits] }), ['kits']],
    ['an item whose title is not a text', person({ access: [{ ...kits, title: { ru: 'x' } }, lights] }), ['lights']],
    ['an item without its modId', person({ access: [{ title: 'x', source: 'purchase' }, kits] }), ['kits']],
    ['an item whose source is not a text', person({ access: [{ ...kits, source: 7 }, lights] }), ['lights']],
    ['an override whose date is no date', person({ access: [{ ...lights, expiresAt: 'soon' }, { ...lights, expiresAt: 1e300 }, { ...lights, expiresAt: null }, kits] }), ['kits']],
    ['access not a list', person({ access: { kits } }), []],
    ['a name that is not a text', person({ displayName: { first: 'Ира' } }), null],
    ['no name', person({ displayName: undefined }), null],
    ['an account that is a text', 'Ира', null],
    ['an account that is a list', [person()], null],
    ['no account', null, null],
  ];
  it.each(cases)('%s', (_name, account, modIds) => {
    const read = readAccount(account);
    if (modIds === null) expect(read).toBeNull();
    else expect(read?.access?.map((e) => e.modId)).toEqual(modIds);
  });

  it('keeps the account\'s own fields and drops those of the wrong type', () => {
    expect(readAccount(person({ userId: { id: 1 }, role: 5, verificationWarning: 'Patreon down' }))).toEqual({
      displayName: 'Ира', access: [kits], verificationWarning: 'Patreon down',
    });
    expect(readAccount(person())).toEqual(person());
  });

  it('the page\'s view of each: no title-less item, no invalid date, no object as the support id, no empty greeting', () => {
    const status = readAccountStatus({
      platform: { loginEnabled: true, subscription: { url: 'https://www.patreon.com/c/korvane' } }, cloudEnabled: true, error: null,
      account: person({ userId: { id: 1 }, access: [kits, null, 5, { ...lights, expiresAt: 'soon' }, lights] }),
    });
    const view = accountView({ status, error: null, busy: false, pendingExpiry: null });
    expect(view.signedIn).toBe(true);
    expect(view.heading).toEqual(['Привет, Ира', 'Welcome, Ира']);
    expect(view.account?.userId).toBeUndefined();
    const labels = (view.account?.access ?? []).map((e) => [e.title, ...accessSourceLabel(e)]);
    expect(labels).toHaveLength(2);
    for (const [title, ru, en] of labels) {
      expect(typeof title).toBe('string');
      expect(`${ru} ${en}`).not.toMatch(/Invalid Date/);
    }
    const nameless = readAccountStatus({ platform: { loginEnabled: true }, account: person({ displayName: 12 }) });
    expect(accountView({ status: nameless, error: null, busy: false, pendingExpiry: null })).toMatchObject({
      signedIn: false, heading: ['Один аккаунт для ваших модов', 'One account for your mods'],
    });
  });

  it('a status that is not an object, or whose parts are of the wrong type, reads as signed out', () => {
    for (const reply of [null, 'down', [1], { platform: 'on', account: 5, cloudEnabled: 'yes', error: { text: 'x' } }]) {
      const status = readAccountStatus(reply);
      expect(status).toEqual({ account: null });
      expect(accountView({ status, error: null, busy: false, pendingExpiry: null })).toMatchObject({ signedIn: false, errorLine: null, cloudEnabled: false });
    }
  });
});

describe('reading orders', () => {
  const paid = { id: 'o-1', status: 'paid', title: 'Club Kits', provider: 'Patreon' };
  const byOrderId = { orderId: 'o-2', status: 'refunded', modId: 'kits' };
  it.each<[string, unknown, string[]]>([
    ['sound orders', [paid, byOrderId], ['o-1', 'o-2']],
    ['a null order', [paid, null, byOrderId], ['o-1', 'o-2']],
    ['orders of the wrong type', [1, 'o-3', [paid], paid], ['o-1']],
    ['an order without a text id', [{ ...paid, id: 3 }, { status: 'paid' }, byOrderId], ['o-2']],
    ['an id null falls back to orderId', [{ ...byOrderId, id: null }], ['o-2']],
    ['a status, title or provider not a text', [{ ...paid, status: 1 }, { ...paid, title: {} }, { ...paid, provider: [] }, byOrderId], ['o-2']],
    ['orders not a list', { paid }, []],
  ])('%s', (_name, list, ids) => {
    expect(readOrders(list).map((o) => o.id ?? o.orderId)).toEqual(ids);
  });
});

describe('the page and the history hold only what was read', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const deps = (t: ReturnType<typeof scriptedCalls>): AccountDeps => ({
    call: t.call, loadAccountStatus: () => t.call('account-status'), lastStatus: () => null,
    signOutAccount: () => t.call('account-logout'), startCheckout: (option) => t.call('account-checkout', { option }),
    failureText: (e) => String(e), setTimeout: () => 0, clearTimeout: () => {}, now: () => 0, onCatalogChange: () => {},
  });

  it('the account page', async () => {
    const t = scriptedCalls();
    const page = createAccountPage(deps(t));
    page.start();
    await t.reply('account-status', { platform: { loginEnabled: true }, account: person({ access: [null, kits, 'x'] }) });
    expect(page.getState().status?.account?.access).toEqual([kits]);
    page.dispose();
  });

  it('the purchase history', async () => {
    const t = scriptedCalls();
    const history = createPurchaseHistory({
      call: t.call, failureText: String, setInterval: () => 0, clearInterval: () => {}, isVisible: () => true,
      onFocus: () => () => {}, onChanged: () => {},
    });
    history.start();
    await t.reply('account-orders', { orders: [null, { id: 'o-1', status: 'paid' }, 7] });
    expect(history.getState()).toEqual({ orders: [{ id: 'o-1', status: 'paid' }], error: '' });
    expect(orderSignature(history.getState().orders)).toBe('[["o-1","paid"]]');
    history.dispose();
  });
});
