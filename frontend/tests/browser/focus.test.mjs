// Keyboard focus and the floating notice in Chromium over the "library"
// stand-in, driven from the keyboard: the focus stays on the control that
// now carries the action after a refresh (its button again), an install
// (its new "Играть"), a failed install (its retry), a failed launch, a
// dismissed notice, a confirmed removal (the next card) and a cleared
// search (the search box); the notice never keeps a control out of reach at
// the minimum window (the failed card's retry and a control tabbed to under
// it are scrolled clear, and the page scrolls its last control clear); and
// the sidebar rail shows a games error as a sign, not as a column of broken
// words. Screenshots of the notices and the rail's error in both languages
// from 1920 to 900 px.
import { hold, refusal, scrollToBottomEdge, startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'library', name: 'focus' });
const card = (page, title) => page.locator('.mod-card', { has: page.locator('h3', { hasText: new RegExp(`^${title}$`) }) });
const mainButton = (page, title) => card(page, title).locator('.release-action');
// What has the focus, as the check's detail.
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return !a || a === document.body ? 'the document' : `${a.tagName.toLowerCase()}.${a.className} "${a.textContent.trim()}"`;
});
const hasFocus = (locator) => locator.evaluate((el) => el === document.activeElement);
// Whether two elements' boxes overlap on the screen.
const overlapping = (page, a, b) => page.evaluate(([x, y]) => {
  const r = document.querySelector(x)?.getBoundingClientRect();
  const s = document.querySelector(y)?.getBoundingClientRect();
  if (!r || !s) return null;
  return Math.min(r.right, s.right) - Math.max(r.left, s.left) > 0 && Math.min(r.bottom, s.bottom) - Math.max(r.top, s.top) > 0;
}, [a, b]);
const activeUnderNotice = (page) => page.evaluate(() => {
  const r = document.activeElement.getBoundingClientRect();
  const s = document.querySelector('.app-notice').getBoundingClientRect();
  return Math.min(r.right, s.right) - Math.max(r.left, s.left) > 0 && Math.min(r.bottom, s.bottom) - Math.max(r.top, s.top) > 0;
});
const openHome = async (page) => {
  await h.open(page);
  await page.waitForSelector('.mod-card');
  await page.waitForSelector('.sb-game');
};
// The notices and the rail from the widest window to the narrowest.
const WIDTHS = [[1920, 1080], [1200, 760], [900, 620]];
const GAME_RUNNING = 'Перед удалением закройте игру и Play.exe.';
const WIDE_REFUSAL = 'Доступ изменился или сервер вернул неверную часть архива. Обновите каталог.';

await h.run(async () => {
  // A failed install at the minimum window, from the keyboard: the card's
  // retry keeps the focus and the notice never sits over it.
  {
    const page = await h.newPage({ width: 900, height: 620 });
    await openHome(page);
    const target = await page.evaluate(() => {
      // The enabled main button nearest the notice's corner: the right-hand column's.
      const buttons = [...document.querySelectorAll('.mod-card .release-action:not(:disabled)')];
      const b = buttons.sort((x, y) => y.getBoundingClientRect().right - x.getBoundingClientRect().right)[0];
      return b.closest('.mod-card').querySelector('h3').textContent;
    });
    const button = mainButton(page, target);
    const retry = `.mod-card[data-release="${await card(page, target).getAttribute('data-release')}"] .release-action`;
    // Its button just above the window's bottom edge, where the notice comes.
    await scrollToBottomEdge(page.locator(retry), 8);
    // A long refusal, so that the notice is wide enough to reach the cards.
    const install = await hold(page, 'install', refusal(WIDE_REFUSAL));
    await button.focus();
    await page.keyboard.press('Enter');
    await install.arrived;
    install.release();
    await page.waitForSelector('.app-notice');
    await page.waitForFunction((t) => {
      const c = [...document.querySelectorAll('.mod-card')].find((x) => x.querySelector('h3').textContent === t);
      return c && !c.querySelector('.release-action').disabled;
    }, target);
    h.check((await page.textContent('.app-notice p')).endsWith(WIDE_REFUSAL), 'the failed install leaves its notice');
    h.check(await h.until(() => hasFocus(button)), 'the failed card\'s retry has the focus', await focused(page));
    h.check(await h.until(async () => (await overlapping(page, '.app-notice', retry)) === false), 'at 900 × 620 the notice is not over the retry',
      JSON.stringify(await page.evaluate((r) => [document.querySelector(r).getBoundingClientRect(), document.querySelector('.app-notice').getBoundingClientRect()], retry)));
    await h.screenshot(page, 'failed-install-retry-focused-ru-900x620');

    // A control tabbed to under the notice is scrolled clear of it.
    await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTo(0, 0));
    await page.evaluate(() => {
      const n = document.querySelector('.app-notice').getBoundingClientRect();
      const area = document.querySelector('.launcher-scroll');
      // An enabled control across from the notice, brought under it.
      const b = [...area.querySelectorAll('button:not(:disabled)')]
        .find((x) => { const r = x.getBoundingClientRect(); return r.right > n.left && r.left < n.right; });
      area.scrollTop += b.getBoundingClientRect().bottom - (n.bottom - 4);
      b.setAttribute('data-under', 'true');
      // Shift+Tab from the control after it lands on it.
      const all = [...document.querySelectorAll('button:not(:disabled), input, select, a[href]')];
      all[all.indexOf(b) + 1].focus({ preventScroll: true });
    });
    const underButton = page.locator('[data-under]');
    h.check(await overlapping(page, '.app-notice', '[data-under]') === true, 'a control sits under the notice before the Tab');
    await page.keyboard.press('Shift+Tab');
    h.check(await hasFocus(underButton), 'Shift+Tab lands on the control under the notice', await focused(page));
    h.check(await h.until(async () => (await activeUnderNotice(page)) === false), 'the focused button is scrolled clear of the notice');

    // The page scrolls its last control clear of the notice.
    await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTo(0, 1e6));
    const last = await page.evaluate(() => {
      const controls = [...document.querySelectorAll('.launcher-scroll button, .launcher-scroll a[href]')];
      const l = controls[controls.length - 1];
      const r = l.getBoundingClientRect();
      const n = document.querySelector('.app-notice').getBoundingClientRect();
      return { below: r.bottom <= n.top || r.right <= n.left, r: [r.top, r.bottom, r.left, r.right], n: [n.top, n.bottom, n.left, n.right] };
    });
    h.check(last.below, 'scrolled to its end, the page shows its last control clear of the notice', JSON.stringify(last));

    // Dismissing the notice from the keyboard: the notice comes right after
    // the page in the Tab order, and the focus goes back to where it was.
    await button.focus();
    await page.evaluate(() => document.activeElement.setAttribute('data-before', ''));
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      if (await hasFocus(page.locator('.notice-dismiss'))) break;
      await page.evaluate(() => {
        document.querySelector('[data-before]')?.removeAttribute('data-before');
        document.activeElement.setAttribute('data-before', '');
      });
    }
    h.check(await hasFocus(page.locator('.notice-dismiss')), 'Tab reaches the notice\'s dismiss button', await focused(page));
    const before = page.locator('[data-before]');
    h.check(await before.evaluate((el) => !!el.closest('.launcher-scroll')), 'right after the page\'s last control', await before.evaluate((el) => el.outerHTML.slice(0, 120)));
    await page.keyboard.press('Enter');
    await page.waitForSelector('.app-notice', { state: 'detached' });
    h.check(await h.until(() => hasFocus(before)), 'after the dismissal the focus is back on the control before the notice', await focused(page));
    await page.context().close();
  }

  const page = await h.newPage();
  await openHome(page);

  // Clearing the search from the keyboard leaves the focus in the search box.
  await page.focus('.mod-search input');
  await page.keyboard.type('Liga');
  await page.keyboard.press('Tab');
  h.check(await hasFocus(page.locator('.mod-search button[aria-label="Очистить поиск"]')), 'Tab reaches the clear button', await focused(page));
  await page.keyboard.press('Enter');
  h.check(await page.inputValue('.mod-search input') === '' && await hasFocus(page.locator('.mod-search input')),
    'after clearing the search the focus is in the search box', await focused(page));

  // An action started from the keyboard: once it is done, the control that
  // now carries it has the focus. Each case holds its action's reply until
  // the page shows it busy, then lets it through (or answers `answer`).
  const stadium = mainButton(page, 'Stadium Lights');
  const FOCUS_AFTER = [
    {
      // A control disabled while it works gets the focus back: the catalog's refresh.
      what: 'after a refresh its button has the focus again', action: 'state',
      control: page.locator('.library-tools .icon-button'),
      busy: () => page.waitForFunction(() => document.querySelector('.library-tools .icon-button').disabled),
      done: () => page.waitForFunction(() => !document.querySelector('.library-tools .icon-button').disabled),
    },
    {
      // A real install: the card's new "Играть" has the focus.
      what: 'after the install the card\'s new "Играть" has the focus', action: 'install', control: stadium,
      busy: () => page.waitForSelector('.mod-card .install-progress'),
      done: async () => {
        await page.waitForSelector('.app-notice');
        h.check(await h.until(() => stadium.textContent(), (t) => t === 'Играть') === 'Играть', 'the installed card now plays');
      },
      after: () => page.click('.notice-dismiss'),
    },
    {
      // A launch that fails: the Play button that started it keeps the focus.
      what: 'after the failed launch its Play button has the focus', action: 'launch',
      answer: refusal('Сначала закройте игру и дождитесь завершения запуска.'),
      control: page.locator('.sb-release').filter({ has: page.locator('[aria-label="Играть: Stadium Lights"]') }).locator('.sb-play'),
      busy: () => page.waitForFunction(() => document.querySelectorAll('.sb-play:disabled').length > 0),
      done: async () => {
        await page.waitForSelector('.app-notice');
        await page.waitForFunction(() => document.querySelectorAll('.sb-play:disabled').length === 0);
        h.check(/Другой запуск ещё работает/.test(await page.textContent('.app-notice p')), 'the failed launch leaves its advice');
      },
    },
  ];
  for (const c of FOCUS_AFTER) {
    const held = await hold(page, c.action, c.answer);
    await c.control.focus();
    await page.keyboard.press('Enter');
    await held.arrived;
    await c.busy();
    held.release();
    await c.done();
    h.check(await h.until(() => hasFocus(c.control)), c.what, await focused(page));
    await page.unroute(`**/__launcher/catalog/${c.action}`);
    await c.after?.();
  }
  await h.screenshots('launch-failure-notice', async (p) => {
    await openHome(p);
    await p.route('**/__launcher/catalog/launch', (route) => route.fulfill(refusal('Сначала закройте игру и дождитесь завершения запуска.')));
    await p.locator('.sb-play').first().click();
    await p.waitForSelector('.app-notice');
    await p.locator('.app-notice summary').click();
  }, { sizes: WIDTHS });
  await page.click('.notice-dismiss');

  // A confirmed removal: the next card takes the focus.
  await page.click('.sb-nav-item[title="Библиотека"]');
  await page.waitForSelector('.mod-card[data-library]');
  const order = await page.locator('.mod-card[data-library] h3').allTextContents();
  await card(page, order[0]).locator('.mod-remove').focus();
  await page.keyboard.press('Enter');
  const dialog = page.locator('dialog[open]');
  await dialog.waitFor();
  await page.keyboard.press('Tab');
  h.check(await hasFocus(dialog.locator('.button-danger')), 'Tab reaches "Удалить с ПК" in the dialog', await focused(page));
  // First refused, as while the game runs: the dialog stays and the focus
  // stays on its button; then confirmed again, and removed.
  const refused = await hold(page, 'uninstall', refusal(GAME_RUNNING));
  await page.keyboard.press('Enter');
  await refused.arrived;
  refused.release();
  await page.waitForFunction(() => {
    const d = document.querySelector('dialog[open]');
    return d?.querySelector('.remove-mod-error') && !d.querySelector('.button-danger').disabled;
  });
  await page.unroute('**/__launcher/catalog/uninstall');
  h.check((await dialog.locator('.remove-mod-error').textContent()).endsWith(GAME_RUNNING), 'a refused removal shows its refusal in the dialog');
  h.check(await hasFocus(dialog.locator('.button-danger')), 'a refused removal leaves the focus on its button', await focused(page));
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  h.check(await page.locator('.mod-card[data-library]').count() === order.length - 1, 'the release is removed');
  h.check(await h.until(() => hasFocus(mainButton(page, order[1]))), 'after the removal the next card\'s main button has the focus', await focused(page));
  await page.context().close();

  // The sidebar's games error: the text at full width, a sign in the rail.
  const gamesError = async (p) => {
    await p.route('**/__launcher/catalog/games', (route) => route.fulfill(refusal('Не удалось проверить папки игр на этом компьютере.')));
    await h.open(p);
    await p.waitForSelector('.sb-error[role="alert"]');
  };
  {
    const p = await h.newPage({ width: 900, height: 620 });
    await gamesError(p);
    const rail = await p.evaluate(() => {
      const e = document.querySelector('.sb-error');
      const r = e.getBoundingClientRect();
      return { width: r.width, height: r.height, title: e.getAttribute('title'), text: e.textContent };
    });
    h.check(rail.width <= 52 && rail.height <= 40, 'at 900 px the games error takes one small tile of the rail', JSON.stringify(rail));
    h.check(rail.text.endsWith('Не удалось проверить папки игр на этом компьютере.') && rail.title === rail.text,
      'its whole text is its tooltip and is read out', JSON.stringify(rail));
    await p.setViewportSize({ width: 1200, height: 760 });
    const wide = await p.evaluate(() => document.querySelector('.sb-error').getBoundingClientRect().width);
    h.check(wide > 150, 'at full width the text is drawn', String(wide));
    await p.context().close();
  }
  await h.screenshots('sidebar-games-error', gamesError, { sizes: WIDTHS });
  await h.screenshots('failed-install-notice', async (p) => {
    await openHome(p);
    await p.route('**/__launcher/catalog/install', (route) => route.fulfill(refusal('Не удалось скачать архив мода.')));
    await p.locator('.mod-card .release-action:not(:disabled)').last().click();
    await p.waitForSelector('.app-notice');
  }, { sizes: WIDTHS });
});
