// The account page signed in, in Chromium against the stand-in
// distribution service (kvn-fake-service with its account routes): the
// Patreon sign-in started from the page (the sign-in address reaches a
// stand-in xdg-open), pending polls, then the owner's state (no plans, the
// access labels, the account ID, the cloud catalog on), the purchase
// history with its labels and fallbacks, and a sign-out whose revocation
// the service refuses, so the warning stands in the error line of the
// signed-out page. Screenshots of the pending sign-in, the owner state, the
// history and the sign-out warning, both languages and both window sizes,
// each through the layout check.
//
//   node tests/browser/account-walk.test.mjs --launcher ... --dist ... --preview-data ... --work <folder>
//        --fake-service <kvn-fake-service> --service-cli <kvn-service-catalog-cli>
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { hold, parseArgs, startHarness } from './harness.mjs';

const args = parseArgs();
const OVERRIDE_UNTIL = 1_893_456_000; // 2030-01-01 00:00 UTC
const account = {
  platform: {
    name: 'KORVANE', loginEnabled: true,
    subscription: { url: 'https://www.patreon.com/checkout/KORVANE?rid=12345', title: 'Supporter' },
  },
  account: {
    displayName: 'Vantrel', userId: 'user-5f3a9c', role: 'owner',
    access: [
      { modId: 'vantrel-v5', title: 'Vantrel V5', source: 'owner' },
      { modId: 'tarsa-pack', title: 'Tarsa Pack', source: 'purchase' },
      { modId: 'club-kits', title: 'Club Kits', source: 'subscription' },
      { modId: 'stadiums', title: 'Stadiums 26', source: 'owner_override', expiresAt: OVERRIDE_UNTIL },
      { modId: 'chants', title: 'Chants', source: 'gift' },
    ],
  },
  purchases: {
    orders: [
      { id: 'order-1', status: 'paid', title: 'Vantrel V5', provider: 'Patreon' },
      { orderId: 'order-2', status: 'refunded', modId: 'tarsa-pack' },
      { id: 'order-3', status: 'on_hold', title: 'Club Kits', provider: 'Boosty' },
    ],
  },
  // Two "pending" answers before the first sign-in completes.
  pendingPolls: 2,
  // The service cannot revoke the session: sign-out is local only.
  failStatus: { '/v1/logout': 503 },
};

// The stand-in service runs until this process ends (its standard input
// closes then).
function startService(folder) {
  writeFileSync(join(folder, 'account.json'), JSON.stringify(account));
  const child = spawn(resolve(args['fake-service']),
    ['--data', join(folder, 'service'), '--demo', '--until-stdin-closes', '--account', join(folder, 'account.json')],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error('the stand-in service did not start')), 30_000);
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += String(chunk);
      const line = text.split('\n').find((l) => l.startsWith('{'));
      if (line) {
        clearTimeout(timer);
        done(JSON.parse(line));
      }
    });
    child.on('exit', (code) => fail(new Error(`the stand-in service ended with ${code}`)));
  });
}

let opened = '';
const h = await startHarness({
  scenario: 'empty', name: 'account-walk',
  serverArgs: async (work) => {
    const side = join(work, 'stand-ins');
    mkdirSync(join(side, 'bin'), { recursive: true });
    // Everything a sign-in opens is written down, never shown.
    opened = join(side, 'opened.txt');
    writeFileSync(opened, '');
    writeFileSync(join(side, 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
    chmodSync(join(side, 'bin', 'xdg-open'), 0o755);
    // The dev server and the catalog-cli runs it starts find it first.
    process.env.PATH = `${join(side, 'bin')}:${process.env.PATH ?? '/usr/bin:/bin'}`;
    // A copy in the test folder: its default library folder, were it ever
    // made, stays inside the test folder.
    const serviceCli = join(side, 'bin', 'kvn-service-catalog-cli');
    copyFileSync(resolve(args['service-cli']), serviceCli);
    chmodSync(serviceCli, 0o755);
    const service = await startService(side);
    return ['--service', service.baseAddress, '--service-cli', serviceCli];
  },
});

const waitText = (page, selector, text) =>
  page.waitForFunction(([s, t]) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)), [selector, text], { timeout: 90_000 });
const texts = (page, selector) => page.locator(selector).allTextContents();
const heading = { ru: 'Привет, Vantrel', en: 'Welcome, Vantrel' };
const signedOutHeading = { ru: 'Один аккаунт для ваших модов', en: 'One account for your mods' };
const signInLabel = { ru: 'Войти через Patreon', en: 'Sign in with Patreon' };
const warning = 'Локальный выход выполнен. Сервер недоступен: отозвать сессию сейчас не удалось.';

// Account actions take the data folder's account lock and a second one is
// refused at once. The page sends its account posts one at a time; this
// records how many it has out at once (never more than one) and each
// busy text it ever shows.
const posts = { inFlight: 0, most: 0, count: 0 };
async function watchAccountPosts(page) {
  await page.route('**/__launcher/catalog/account-*', async (route) => {
    posts.inFlight += 1;
    posts.count += 1;
    posts.most = Math.max(posts.most, posts.inFlight);
    let response = null;
    try {
      response = await route.fetch();
    } catch {
      // The page went away meanwhile.
    }
    posts.inFlight -= 1;
    if (response) await route.fulfill({ response }).catch(() => undefined);
    else await route.abort().catch(() => undefined);
  });
  await page.addInitScript(() => {
    window.__kvnBusyShown = [];
    new MutationObserver(() => {
      const text = document.body?.textContent ?? '';
      if (text.includes('Операция аккаунта уже выполняется')) window.__kvnBusyShown.push(text.slice(0, 200));
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
}
const busyShown = (page) => page.evaluate(() => window.__kvnBusyShown.length);

// The heading, or what the page's error line said instead.
async function waitHeading(page, text) {
  try {
    await waitText(page, '.account-page h2', text);
  } catch (e) {
    const error = await page.locator('.account-error').allTextContents().catch(() => []);
    throw new Error(`${String(e)}; the error line: ${JSON.stringify(error)}`);
  }
}

async function openAccount(page) {
  await watchAccountPosts(page);
  await h.open(page);
  await page.locator('.sb-nav-item').nth(3).click();
  await page.waitForSelector('.account-page');
  await page.waitForFunction(() => ![...document.querySelectorAll('.account-status')].some((e) => /Проверяем подключение|Checking connection/.test(e.textContent)),
    undefined, { timeout: 90_000 });
}

async function openHistory(page, language) {
  await page.locator('.account-history summary').click();
  await waitText(page, '.account-history', language === 'ru' ? 'Оплачено ранее' : 'Previously paid');
}

async function signOut(page, language) {
  await page.locator('.account-actions .button', { hasText: language === 'ru' ? 'Выйти' : 'Sign out' }).click();
  await waitText(page, '.account-error', warning);
  await waitHeading(page, signedOutHeading[language]);
}

await h.run(async () => {
  const page = await h.newPage();
  await openAccount(page);
  h.check(await page.locator('.account-page h2').textContent() === signedOutHeading.ru, 'signed out at first');
  h.check(await page.locator('.account-error').count() === 0, 'the stand-in service answers the status without an error');

  // Sign-in: the pending block replaces the buttons until the polls finish.
  const button = page.locator('.account-actions .button', { hasText: signInLabel.ru });
  await page.waitForFunction((el) => !el.disabled, await button.elementHandle(), { timeout: 90_000 });
  h.check(true, 'sign-in is enabled once the service allows it');
  const polls = [];
  page.on('request', (r) => r.url().endsWith('/__launcher/catalog/account-poll') && polls.push(r.url()));
  await button.click();
  await page.waitForSelector('.account-pending');
  h.check(await page.locator('.account-section .account-actions').count() === 0, 'the pending block hides the other buttons');
  h.check(await page.locator('.account-pending .button').textContent() === 'Отменить вход', 'the pending block offers the cancel button');
  await waitHeading(page, heading.ru);
  h.check(polls.length === 3, 'two pending polls, then the sign-in completes', String(polls.length));
  // The launcher starts the opener without waiting for it: its line may come a moment later.
  const openedLines = await h.until(() => readFileSync(opened, 'utf8').split('\n').filter((l) => l !== ''), (lines) => lines.length > 0);
  h.check(openedLines.length === 1 && openedLines[0].startsWith('https://www.patreon.com/oauth2/authorize?'),
    'the Patreon sign-in address was handed to the desktop\'s opener', JSON.stringify(openedLines));
  h.check(existsSync(join(h.data.dataDir, 'cloud-catalog.json')) && readFileSync(join(h.data.dataDir, 'cloud-catalog.json'), 'utf8').trim() === 'true',
    'the completed sign-in switches the cloud catalog on');

  // The owner's state.
  h.check(await page.locator('.account-plans').count() === 0, 'the owner sees no subscription plans');
  h.check(await page.locator('.account-cloud-label').count() === 1, 'the cloud catalog reads as connected');
  h.check(await page.locator('.account-actions .button-primary', { hasText: 'Проверить доступ' }).count() === 1,
    'refresh access is the primary button, signed in with the cloud on');
  const access = await texts(page, '.access-list li span');
  const until = await page.evaluate((at) => new Date(at * 1000).toLocaleString('ru-RU'), OVERRIDE_UNTIL);
  h.check(JSON.stringify(access) === JSON.stringify(['Постоянный доступ', 'Постоянный доступ', 'Подписка Patreon подтверждена',
    `Доступ до ${until}`, 'Доступ подтверждён']), 'the access labels, the override as a local date and time', JSON.stringify(access));
  h.check(/2030|2029/.test(until), 'the override date is the one the service gave', until);
  h.check((await page.locator('.account-access').textContent()).includes('ID аккаунта для поддержки: user-5f3a9c'), 'the account ID for support, a space before it');
  h.check(await page.locator('.account-error').count() === 0, 'no error line once signed in');

  // The purchase history: mounted while collapsed, its labels and fallbacks.
  await openHistory(page, 'ru');
  const history = await page.locator('.account-history').textContent();
  for (const [text, what] of [['Оплачено ранее', 'a paid order'], ['Возврат', 'a refunded order'], ['on_hold', 'an unknown status as it stands'],
    ['tarsa-pack', 'the mod id without a title'], ['order-2', 'the order id from orderId'], ['Boosty', 'the provider given']])
    h.check(history.includes(text), `history: ${what}`, history);
  h.check((history.match(/Patreon/g) ?? []).length >= 2, 'history: Patreon where no provider is given', history);

  // Coming back to the window (as from paying in the browser): the root's
  // status and the history's orders go out one after the other, and the
  // busy refusal never shows, in the history or in the error line.
  for (let i = 0; i < 12; i++) {
    await h.until(() => posts.inFlight === 0);
    const before = posts.count;
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    if (i === 11) await page.locator('.account-actions .button', { hasText: 'Проверить доступ' }).click();
    await h.until(() => posts.count >= before + 2 && posts.inFlight === 0, Boolean, { timeout: 30_000 });
  }
  await h.until(() => posts.inFlight === 0);
  h.check(posts.most === 1, 'the page never has two account posts out at once', `at most ${posts.most} of ${posts.count}`);
  h.check(await busyShown(page) === 0 && await page.locator('.account-history [role="alert"], .account-error').count() === 0,
    'twelve focus events and "Проверить доступ" right after one: no busy error anywhere');

  // The home page in the cloud catalog answers from the stand-in service.
  await page.locator('.sb-nav-item').nth(0).click();
  await page.waitForFunction(() => document.querySelector('.page-title')?.textContent === 'Главная');
  await page.locator('.sb-nav-item').nth(3).click();
  await waitHeading(page, heading.ru);

  // Sign-out: the service refuses the revocation, the local session goes.
  // The buttons change colour as the signed-out form takes the signed-in
  // one's place; run twenty times slower, that change is still going when
  // the sign-out is shown, and the check must wait for its end.
  await h.animationRate(page, 0.05);
  await signOut(page, 'ru');
  await h.a11yCheck(page, 'the sign-out warning, its colour changes twenty times slower');
  h.check(!existsSync(join(h.data.dataDir, 'player-session.dpapi')),
    'no session file is left after sign-out');
  h.check(await page.locator('.account-history').count() === 0, 'the history is gone once signed out');
  h.check(await page.locator('.account-actions .button', { hasText: signInLabel.ru }).count() === 1, 'sign-in is offered again');
  await page.context().close();

  // Each language and size: the pending sign-in (its polls held back by
  // the browser, so the page stays pending), the owner's state, the history
  // open and in view, and the sign-out warning.
  for (const language of ['ru', 'en'])
    for (const [width, height] of [[1200, 760], [900, 620]]) {
      const label = `${language}-${width}x${height}`;
      const p = await h.newPage({ width, height }, { language });
      try {
        await openAccount(p);
        const poll = await hold(p, 'account-poll');
        await p.locator('.account-actions .button', { hasText: signInLabel[language] }).click();
        await p.waitForSelector('.account-pending');
        await h.screenshot(p, `account-sign-in-${label}`);
        await p.unroute('**/__launcher/catalog/account-poll');
        poll.release();
        await waitHeading(p, heading[language]);
        await h.screenshot(p, `account-owner-${label}`);
        await openHistory(p, language);
        await p.locator('.account-history').evaluate((el) => el.scrollIntoView({ block: 'end' }));
        await h.screenshot(p, `account-history-${label}`);
        await signOut(p, language);
        await h.screenshot(p, `account-signed-out-warning-${label}`);
      } catch (e) {
        h.check(false, `screenshots ${label}`, String(e));
      } finally {
        await p.context().close();
      }
    }
});
