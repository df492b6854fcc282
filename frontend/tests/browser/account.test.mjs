// The account page in Chromium over the empty scenario, with no
// distribution service: the page's signed-out state, the status reply's
// refusal in the error line, sign-in offered only when the service allows
// it, the plans block without a subscription address, and the screenshots.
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
});
