// The account page in Chromium over the empty scenario, with no
// distribution service: the page's signed-out state, the status reply's
// refusal in the error line, sign-in offered only when the service allows
// it, the plans block without a subscription address, replies holding
// malformed items (left out, the rest shown), and the screenshots.
import { startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'empty', name: 'account' });
const waitText = (page, selector, text) =>
  page.waitForFunction(([s, t]) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)), [selector, text], { timeout: 90_000 });

async function openAccount(page) {
  await h.open(page);
  await page.locator('.sb-nav-item').nth(3).click();
  await page.waitForSelector('.account-page');
  // Until the first status reply (or its failure) the page reads "Проверяем подключение…".
  await page.waitForFunction(() => ![...document.querySelectorAll('.account-status')].some((e) => /Проверяем подключение|Checking connection/.test(e.textContent)),
    undefined, { timeout: 90_000 });
}

await h.run(async () => {
  const direct = await (await fetch(`${h.base}/__launcher/catalog/account-status`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })).json();
  const page = await h.newPage();
  await openAccount(page);
  h.check(await page.locator('.account-page h2').textContent() === 'Один аккаунт для ваших модов', 'signed out: the heading');
  const errorText = typeof direct.error === 'string' && direct.error !== '' ? direct.error : null;
  if (errorText) {
    await waitText(page, '.account-error', errorText);
    h.check(true, 'the status reply\'s refusal stands in the error line', errorText);
  }
  const signIn = page.locator('.account-actions .button', { hasText: 'Войти через Patreon' });
  h.check(await signIn.count() === 1, 'the sign-in button is offered');
  const loginEnabled = direct?.platform?.loginEnabled === true;
  h.check(await signIn.isDisabled() === !loginEnabled, 'sign-in is enabled exactly when the service allows it', JSON.stringify(direct.platform ?? null));
  if (!loginEnabled)
    h.check(await page.locator('.account-section', { hasText: 'Вход готовится к запуску' }).count() === (direct.platform ? 1 : 0) || !direct.platform,
      'the not-available hint follows the status');
  const subscribe = page.locator('.account-plans .button-primary');
  h.check(await subscribe.isDisabled(), 'subscribing is disabled while signed out');
  h.check(/Подписка скоро|Подписаться на Patreon/.test(await subscribe.textContent()), 'the subscription button has its label');
  h.check(await page.locator('.account-history').count() === 0, 'no purchase history while signed out');

  // Refresh access asks for the status again and stays on the page.
  const refresh = page.locator('.account-actions .button', { hasText: 'Проверить доступ' });
  const asked = page.waitForRequest('**/__launcher/catalog/account-status');
  await refresh.click();
  await asked;
  h.check(true, 'refresh access reloads the status');

  // The plans block's second button leads to the catalog.
  await page.locator('.account-plans .button-secondary').click();
  h.check(await page.locator('.page-title').textContent() === 'Главная', '"Выбрать мод и проверить тариф" opens the home page');
  await page.context().close();

  await h.screenshots('account', (p) => openAccount(p));

  // Signed in, then the service goes down: the page keeps the signed-in
  // view the title bar shows, with the native refusal as it came.
  const down = 'Сервер недоступен. Проверьте подключение к интернету.';
  const serviceDown = async (p) => {
    let answered = 0;
    await p.route('**/__launcher/catalog/account-status', (route) => {
      answered += 1;
      return answered === 1
        ? route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({
          platform: { loginEnabled: true, subscription: { url: null } }, cloudEnabled: false, error: null,
          account: { displayName: 'Ира', userId: 'u-1', role: 'member', access: [] } }) })
        : route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: down }) });
    });
    await h.open(p);
    await p.waitForFunction(() => document.querySelector('.window-account-copy')?.textContent.startsWith('Ира'), undefined, { timeout: 90_000 });
    await p.locator('.sb-nav-item').nth(3).click();
    await waitText(p, '.account-error', down);
  };
  {
    const p = await h.newPage();
    await serviceDown(p);
    h.check(await p.locator('.account-page h2').first().textContent() === 'Привет, Ира', 'service down while signed in: the signed-in heading stays');
    h.check(await p.locator('.account-actions .button', { hasText: 'Выйти' }).count() === 1 &&
      await p.locator('.account-actions .button', { hasText: 'Войти через Patreon' }).count() === 0, 'sign-out is offered, not sign-in');
    h.check(await p.locator('.account-error').textContent() === down, 'the refusal reads as the native side sent it, without "Error: "', await p.locator('.account-error').textContent());
    await p.context().close();
  }
  await h.screenshots('account-service-down', serviceDown);

  // A service reply with malformed items: a null, a number and items of the
  // wrong types in the access list, a null and a number among the orders.
  // They are left out; the page, the rest of the items and the window stay.
  const malformed = async (p, account) => {
    await p.route('**/__launcher/catalog/account-status', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({
      platform: { loginEnabled: true, subscription: { url: null } }, cloudEnabled: false, error: null, account }) }));
    await p.route('**/__launcher/catalog/account-orders', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({
      orders: [{ id: 'order-1', status: 'paid', title: 'Club Kits' }, null, 7, { id: { n: 1 }, status: 'paid' }, { orderId: 'order-2', status: 'refunded', modId: 'lights' }] }) }));
    await h.open(p);
    await p.locator('.sb-nav-item').nth(3).click();
    await p.waitForSelector('.account-page');
  };
  const person = {
    displayName: 'Ира', userId: { id: 'u-1' }, role: 'member',
    access: [{ modId: 'kits', title: 'Club Kits', source: 'subscription' }, null, 5, { modId: 'x', title: { ru: 'x' }, source: 'purchase' },
      { modId: 'y', title: 'Y', source: 'owner_override', expiresAt: 'soon' }, { modId: 'lights', title: 'Stadium Lights', source: 'owner_override', expiresAt: 1_893_456_000 }],
  };
  const signedInMalformed = async (p) => {
    await malformed(p, person);
    await p.locator('.account-history summary').click();
    await p.waitForFunction(() => document.querySelectorAll('.purchase-list li').length === 2, undefined, { timeout: 90_000 });
  };
  {
    const p = await h.newPage();
    await signedInMalformed(p);
    const body = await p.locator('body').innerText();
    h.check(!/не смог отобразиться|could not be displayed/.test(body), 'a malformed access list leaves the window up');
    h.check(await p.locator('.account-page h2').first().textContent() === 'Привет, Ира', 'the signed-in heading with the name');
    h.check(JSON.stringify(await p.locator('.access-list li strong').allInnerTexts()) === JSON.stringify(['Club Kits', 'Stadium Lights']),
      'only the sound access items, in order', JSON.stringify(await p.locator('.access-list li strong').allInnerTexts()));
    h.check(JSON.stringify(await p.locator('.purchase-list li strong').allInnerTexts()) === JSON.stringify(['Club Kits', 'lights']),
      'only the sound orders, in order', JSON.stringify(await p.locator('.purchase-list li strong').allInnerTexts()));
    h.check(!/Invalid Date|\[object Object\]|TypeError|Доступ подтверждён/.test(body), 'no half-read item shows', body);
    h.check(!/ID аккаунта для поддержки/.test(body), 'an account id that is not a text leaves the support line out');
    h.check(await p.locator('.purchase-history [role="alert"]').count() === 0, 'the history shows no engine error');
    await p.context().close();
  }
  await h.screenshots('account-malformed', signedInMalformed);
  {
    // A name that is not a text: signed out on the page, as in the title bar.
    const p = await h.newPage();
    await malformed(p, { ...person, displayName: { first: 'Ира' } });
    await p.waitForFunction(() => document.querySelector('.account-page h2')?.textContent === 'Один аккаунт для ваших модов', undefined, { timeout: 90_000 });
    h.check(await p.locator('.account-actions .button', { hasText: 'Войти через Patreon' }).count() === 1, 'a nameless account: sign-in is offered');
    const bar = await h.until(() => p.locator('.window-account').innerText(), (t) => /Войти через Patreon/.test(t)).catch(() => null);
    h.check(bar !== null, 'the title bar says the same', await p.locator('.window-account').innerText());
    await p.context().close();
  }
});
