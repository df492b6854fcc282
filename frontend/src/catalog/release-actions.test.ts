import { describe, expect, it, vi } from 'vitest';
import type { InstalledEntry, OperationSlot, Release } from '../root/controller';
import {
  dedupeByProject, describeReleaseAction, findInstalledBuild, findUpdateCandidate, formatSubscriptionLabel,
  libraryUpdateView, releaseButtonView, runReleaseAction, type ActionContext, type RunDeps,
} from './release-actions';

const rel = (id: string, projectId: string, buildId: string, extra: Partial<Release> = {}): Release =>
  ({ id, projectId, buildId, title: id, version: '1.0', game: 'ZARO26', ...extra });
const entry = (release: Release): InstalledEntry => ({ release, directory: `/mods/${release.id}` });
const NBSP = '\u00a0';

describe('the subscription price', () => {
  it.each([
    ['0 cents', { amountCents: 0, currency: 'USD' }, 'en', 'Plan unavailable'],
    ['a negative amount', { amountCents: -100, currency: 'USD' }, 'ru', 'Тариф недоступен'],
    ['a fraction of a cent', { amountCents: 12.5, currency: 'USD' }, 'en', 'Plan unavailable'],
    ['the text "500"', { amountCents: '500', currency: 'USD' }, 'en', 'Plan unavailable'],
    ['null', { amountCents: null, currency: 'USD' }, 'ru', 'Тариф недоступен'],
    ['past the exact integers', { amountCents: 2 ** 53, currency: 'USD' }, 'en', 'Plan unavailable'],
    ['an empty currency', { amountCents: 500, currency: '' }, 'en', 'Plan unavailable'],
    ['no currency', { amountCents: 500 }, 'en', 'Plan unavailable'],
    ['a currency the formatter refuses', { amountCents: 500, currency: 'US' }, 'en', 'Plan unavailable'],
    ['no amount key at all', { currency: 'USD' }, 'en', 'Subscribe on Patreon'],
    ['no amount key, Russian', {}, 'ru', 'Подписаться на Patreon'],
    ['no subscription before anything else', { canSubscribe: false, currency: 'USD' }, 'en', 'Plan unavailable'],
    ['1999 USD', { amountCents: 1999, currency: 'USD' }, 'en', 'Subscribe · $19.99 / month'],
    ['2000 USD', { amountCents: 2000, currency: 'USD' }, 'en', 'Subscribe · $20 / month'],
    ['499 USD', { amountCents: 499, currency: 'USD' }, 'en', 'Subscribe · $4.99 / month'],
    ['500 USD in Russian', { amountCents: 500, currency: 'USD' }, 'ru', `Подписка · 5${NBSP}$ / месяц`],
    ['29900 RUB in Russian', { amountCents: 29900, currency: 'RUB' }, 'ru', `Подписка · 299${NBSP}₽ / месяц`],
  ] as const)('%s', (_name, fields, language, label) => {
    expect(formatSubscriptionLabel(rel('r', 'p', 'b', fields as Partial<Release>), language)).toBe(label);
  });
});

describe('one release per project, installed builds and update candidates', () => {
  const b1 = rel('r1', 'p', 'B1');
  const b2 = rel('r2', 'p', 'B2');
  const other = rel('r3', 'q', 'Q1');
  const catalog = dedupeByProject([b1, b2, other]);

  it('keeps the first item of each project in reply order', () => {
    expect(catalog.map((r) => r.id)).toEqual(['r1', 'r3']);
  });

  it('with B2 installed, B1 reads "Обновить" and is the candidate; with B1 installed there is none', () => {
    const withB2 = [entry(b2)];
    expect(describeReleaseAction(b1, withB2, false)).toEqual({ kind: 'install', label: 'Обновить' });
    expect(describeReleaseAction(b1, withB2, false, 'en').label).toBe('Update');
    expect(findUpdateCandidate(b2, catalog, withB2)?.id).toBe('r1');
    expect(findUpdateCandidate(b1, catalog, [entry(b1)])).toBeNull();
    // Both builds installed: the catalog's one is itself installed.
    expect(findUpdateCandidate(b2, catalog, [entry(b2), entry(b1)])).toBeNull();
  });

  it('an installed entry of the same project and build under another id counts as installed', () => {
    const sameBuild = rel('elsewhere', 'p', 'B1');
    expect(findInstalledBuild(b1, [entry(sameBuild)])?.release.id).toBe('elsewhere');
    expect(describeReleaseAction(b1, [entry(sameBuild)], true).kind).toBe('play');
  });
});

describe('the action of a release', () => {
  const store = (extra: Partial<Release>) => rel('r', 'p', 'b', { accessMode: 'subscription', canDownload: false, canSubscribe: true, amountCents: 500, currency: 'USD', ...extra });
  it.each([
    ['cloud off: every release not installed is an install', store({}), false, 'install', 'Скачать и установить'],
    ['cloud on, may download', store({ canDownload: true }), true, 'install', 'Скачать и установить'],
    ['cloud on, free, may not download', store({ accessMode: 'free' }), true, 'account', 'Войти и скачать'],
    ['cloud on, subscription', store({}), true, 'subscribe', `Подписка · 5${NBSP}$ / месяц`],
    ['cloud on, another access mode', store({ accessMode: 'gift' }), true, 'subscribe', `Подписка · 5${NBSP}$ / месяц`],
  ] as const)('%s', (_name, release, cloud, kind, label) => {
    expect(describeReleaseAction(release, [], cloud)).toEqual({ kind, label });
  });
  it('English labels', () => {
    expect(describeReleaseAction(store({}), [], false, 'en').label).toBe('Download & install');
    expect(describeReleaseAction(store({ accessMode: 'free' }), [], true, 'en').label).toBe('Sign in & download');
    expect(describeReleaseAction(store({}), [entry(store({}))], true, 'en').label).toBe('Play');
  });
});

describe('the main button', () => {
  const ctx = (extra: Partial<ActionContext> = {}): ActionContext => ({
    installed: [], cloudEnabled: true, language: 'ru', operation: null, launchRunning: false, blocksDownloads: () => false, ...extra,
  });
  const a = rel('a', 'pa', 'ba', { canDownload: true });
  const b = rel('b', 'pb', 'bb', { canDownload: true });
  const slot = (id: string, action: OperationSlot['action']): OperationSlot => ({ id, action });

  it('while A installs, B is disabled with its normal label and A shows the loader', () => {
    const c = ctx({ operation: slot('a', 'install') });
    expect(releaseButtonView(b, false, c)).toMatchObject({ label: 'Скачать и установить', disabled: true, icon: 'download' });
    expect(releaseButtonView(a, false, c)).toMatchObject({ label: 'Устанавливаем…', disabled: true, icon: 'spinner' });
  });

  it.each([
    ['launch, not running yet', slot('a', 'launch'), false, 'Запускаем…'],
    ['launch at "running"', slot('a', 'launch'), true, 'Игра запущена'],
    ['uninstall', slot('a', 'uninstall'), false, 'Удаляем…'],
  ] as const)('busy label of the slot\'s release: %s', (_name, operation, launchRunning, label) => {
    expect(releaseButtonView(a, true, ctx({ operation, launchRunning })).label).toBe(label);
    expect(releaseButtonView(b, true, ctx({ operation, launchRunning })).label).toBe('Играть');
  });

  it('a Title Update check that blocks downloads disables install and subscribe, never "account" or play', () => {
    const blocks = () => true;
    const sub = rel('s', 'ps', 'bs', { accessMode: 'subscription', canDownload: false, amountCents: 500, currency: 'USD' });
    const free = rel('f', 'pf', 'bf', { accessMode: 'free', canDownload: false });
    expect(releaseButtonView(a, false, ctx({ blocksDownloads: blocks }))).toMatchObject({ kind: 'install', blocked: true, disabled: true });
    expect(releaseButtonView(sub, false, ctx({ blocksDownloads: blocks }))).toMatchObject({ kind: 'subscribe', blocked: true, disabled: true, icon: 'arrow' });
    expect(releaseButtonView(free, false, ctx({ blocksDownloads: blocks }))).toMatchObject({ kind: 'account', blocked: false, disabled: false });
    expect(releaseButtonView(a, false, ctx({ blocksDownloads: blocks, installed: [entry(a)] }))).toMatchObject({ kind: 'play', disabled: false, style: 'play' });
    expect(releaseButtonView(a, true, ctx({ blocksDownloads: blocks }))).toMatchObject({ disabled: false, style: 'play', label: 'Играть' });
  });

  it('"subscribe" without a subscription reads "Тариф недоступен" and is disabled', () => {
    const none = rel('s', 'ps', 'bs', { accessMode: 'subscription', canDownload: false, canSubscribe: false });
    expect(releaseButtonView(none, false, ctx())).toMatchObject({ label: 'Тариф недоступен', disabled: true });
  });
});

describe('a click', () => {
  function deps(extra: Partial<RunDeps> = {}) {
    const d = {
      installed: () => [] as InstalledEntry[],
      cloudEnabled: () => true,
      signedIn: () => false,
      launchRelease: vi.fn(),
      installRelease: vi.fn(),
      navigate: vi.fn(),
      startCheckout: vi.fn(async () => ({ opened: true })),
      failureNotice: vi.fn(),
      ...extra,
    };
    return d;
  }
  const sub = rel('s', 'ps', 'bs', { accessMode: 'subscription', canDownload: false, amountCents: 500, currency: 'USD' });

  it('"play" launches the installed entry, whose id is the one sent', async () => {
    const item = rel('catalog-id', 'p', 'b');
    const installedCopy = rel('installed-id', 'p', 'b');
    const d = deps({ installed: () => [entry(installedCopy)] });
    await runReleaseAction(item, d);
    expect(d.launchRelease).toHaveBeenCalledWith(installedCopy);
  });

  it('the kind is taken at the click: an entry gone since rendering does nothing', async () => {
    let installed = [entry(rel('x', 'p', 'b'))];
    const d = deps({ installed: () => installed, cloudEnabled: () => false });
    installed = [];
    await runReleaseAction(rel('x', 'p', 'b'), d);
    expect(d.launchRelease).not.toHaveBeenCalled();
    expect(d.installRelease).toHaveBeenCalled();
  });

  it('"subscribe" signed out opens the account page and sends no checkout', async () => {
    const d = deps();
    await runReleaseAction(sub, d);
    expect(d.navigate).toHaveBeenCalledWith('account');
    expect(d.startCheckout).not.toHaveBeenCalled();
  });

  it('"subscribe" signed in sends the subscription checkout; a refusal becomes a notice', async () => {
    const refusal = new Error('Мод не подходит к вашей версии игры.');
    const d = deps({ signedIn: () => true, startCheckout: vi.fn(async () => Promise.reject(refusal)) });
    await runReleaseAction(sub, d);
    expect(d.startCheckout).toHaveBeenCalledWith('subscription', 's');
    expect(d.failureNotice).toHaveBeenCalledWith(refusal);
  });

  it('"account" opens the account page even when signed in', async () => {
    const d = deps({ signedIn: () => true });
    await runReleaseAction(rel('f', 'pf', 'bf', { accessMode: 'free', canDownload: false }), d);
    expect(d.navigate).toHaveBeenCalledWith('account');
    expect(d.startCheckout).not.toHaveBeenCalled();
  });
});

describe('the library update button', () => {
  const installed = rel('old', 'p', 'B1', { version: '1.3' });
  const candidate = (extra: Partial<Release>) => rel('new', 'p', 'B2', { version: '1.4', ...extra });
  const ctx = (extra: Partial<ActionContext> = {}): ActionContext => ({
    installed: [entry(installed)], cloudEnabled: true, language: 'ru', operation: null, launchRunning: false, blocksDownloads: () => false, ...extra,
  });
  const noText = () => null;

  it('names the price when the account may not download it', () => {
    const u = candidate({ canDownload: false, amountCents: 500, currency: 'USD' });
    expect(libraryUpdateView(installed, [u], ctx(), noText)?.text).toBe(`Обновление v1.4 · Подписка · 5${NBSP}$ / месяц`);
    expect(libraryUpdateView(installed, [u], ctx({ language: 'en' }), noText)?.text).toBe('Update v1.4 · Subscribe · $5 / month');
    expect(libraryUpdateView(installed, [candidate({ canDownload: true })], ctx(), noText)?.text).toBe('Обновление v1.4');
    expect(libraryUpdateView(installed, [u], ctx({ cloudEnabled: false }), noText)?.text).toBe('Обновление v1.4');
  });

  it('tooltip from the Title Update text, none when the check shows nothing', () => {
    const u = candidate({ canDownload: true });
    expect(libraryUpdateView(installed, [u], ctx(), () => 'Совместим с вашей игрой · TU 1.6.6')?.tooltip).toBe('Совместим с вашей игрой · TU 1.6.6');
    expect(libraryUpdateView(installed, [u], ctx(), noText)?.tooltip).toBeNull();
  });

  it.each([
    ['free to take', { canDownload: true }, {}, false],
    ['any operation running', { canDownload: true }, { operation: { id: 'zzz', action: 'launch' } }, true],
    ['the check blocks it', { canDownload: true }, { blocksDownloads: () => true }, true],
    ['no subscription and no download', { canDownload: false, canSubscribe: false }, {}, true],
    ['no subscription but downloadable', { canDownload: true, canSubscribe: false }, {}, false],
    ['no subscription with the cloud off', { canDownload: false, canSubscribe: false }, { cloudEnabled: false }, false],
  ] as const)('disabled: %s', (_name, fields, extra, disabled) => {
    expect(libraryUpdateView(installed, [candidate(fields)], ctx(extra as Partial<ActionContext>), noText)?.disabled).toBe(disabled);
  });

  it('no button without a candidate', () => {
    expect(libraryUpdateView(installed, [installed], ctx(), noText)).toBeNull();
  });
});
