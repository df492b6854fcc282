// The root screen in Chromium over the stand-in data: the first render
// while "state" is held, the catalog error box and where its button leads,
// the title bar in a browser, connecting the stand-in catalog from the
// settings page, a failed refresh as a notice, and the screenshots of home
// (not connected and connected) and of the notice.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { hold, repoRoot, startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'empty', name: 'root' });
const text = (page, selector) => page.locator(selector).first().textContent();

await h.run(async () => {
  const expectedVersion = JSON.parse(await (await fetch(`${h.base}/__launcher/version`)).text()).version;
  const cmake = /project\s*\(\s*\S+\s+VERSION\s+([0-9.]+)/.exec(readFileSync(join(repoRoot, 'CMakeLists.txt'), 'utf8'))[1];
  h.check(expectedVersion === cmake, 'the dev server answers the project version', `${expectedVersion} vs ${cmake}`);

  await h.screenshots('home-empty', async (p) => {
    await h.open(p);
    await p.waitForSelector('.catalog-error');
  });

  // The layout check itself finds what it must.
  {
    const probe = await h.newPage();
    await h.open(probe);
    await probe.waitForSelector('.catalog-error');
    h.check((await h.problems(probe)).length === 0, 'the layout check passes the plain page');
    await probe.evaluate(() => {
      const wide = document.createElement('div');
      wide.textContent = 'x'.repeat(400);
      wide.style.whiteSpace = 'nowrap';
      wide.style.width = '200px';
      document.querySelector('.library-tools').append(wide);
      for (const left of ['400px', '410px']) {
        const b = document.createElement('button');
        b.textContent = 'overlap';
        Object.assign(b.style, { position: 'fixed', top: '300px', left, width: '80px', height: '30px' });
        document.querySelector('.app-frame').append(b);
      }
      setTimeout(() => { throw new Error('probe failure'); });
      const img = document.createElement('img');
      img.src = 'http://192.0.2.1/cover.png';
      document.body.append(img);
    });
    // The thrown error and the refused picture reach the harness as events of their own.
    const found = (await h.until(() => h.problems(probe),
      (list) => list.some((p) => /probe failure/.test(p)) && list.some((p) => /policy violation: img-src/.test(p)))).join('\n');
    h.check(/sideways overflow in div/.test(found), 'the layout check finds sideways overflow', found);
    h.check(/button overlaps button/.test(found), 'the layout check finds overlapping controls', found);
    h.check(/probe failure/.test(found), 'the layout check finds page errors', found);
    h.check(/policy violation: img-src/.test(found), 'the layout check finds policy violations', found);
    await probe.context().close();
  }

  // First render before any reply.
  const page = await h.newPage();
  const state = await hold(page, 'state');
  const account = await hold(page, 'account-status');
  await h.open(page);
  h.check(await text(page, '.page-title') === 'Главная', 'the first render is the home page');
  h.check(await page.locator('.icon-button[aria-label="Обновить каталог"]').isDisabled(), 'refresh is disabled while loading');
  h.check(await page.locator('.icon-button[aria-label="Обновить каталог"] svg.spin').count() === 1, 'its icon spins');
  h.check(await page.locator('.quiet-empty', { hasText: 'Загружаем каталог…' }).count() === 2, 'both sections read "Загружаем каталог…"');
  h.check(await text(page, '.window-account-copy') === 'Проверяем вход…Patreon', 'the account button reads "Проверяем вход…"');
  // The library is not known yet: it says it is loading, never that it is empty.
  await page.click('.sb-nav-item[title="Библиотека"]');
  h.check(await page.locator('.library-not-known', { hasText: 'Загружаем библиотеку…' }).count() === 1 &&
    await page.locator('.empty-state').count() === 0, 'while the first "state" is on its way the library reads "Загружаем библиотеку…", not empty');
  h.check(await page.locator('.sb-installed-not-known .sb-empty').textContent() === 'Загружаем библиотеку…', 'and so do the sidebar\'s installed mods');
  await h.screenshot(page, 'library-loading-ru-1200x760');
  await page.click('.sb-nav-item[title="Главная"]');
  // The request reaches the route only after the page has drawn; the version comes in a reply of its own.
  h.check(await h.until(() => state.held.length, (n) => n >= 1) === 1, 'one "state" request is pending', String(state.held.length));
  const versionShown = await h.until(() => text(page, '.window-version-status strong'), (v) => v === `v${expectedVersion}`);
  h.check(versionShown === `v${expectedVersion}`, 'the version button shows the launcher version', versionShown);
  {
    // A version request that fails: the build's own version stays, never "v…".
    const noVersion = await h.newPage();
    let asked = 0;
    await noVersion.route('**/__launcher/version', (route) => {
      asked += 1;
      return route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"down"}' });
    });
    await h.open(noVersion);
    h.check(await h.until(() => asked, (n) => n >= 1) >= 1, 'the page asks for the running version');
    const kept = await text(noVersion, '.window-version-status strong');
    h.check(kept === `v${cmake}`, 'a failed version request keeps the built-in version', kept);
    h.check((await noVersion.getAttribute('.window-version-status', 'aria-label')).endsWith(`Текущая версия ${cmake}`), 'and its accessible name names it');
    await noVersion.context().close();
  }
  state.release();
  account.release();

  {
    // A first load that fails: the sections say the catalog could not be
    // loaded and offer the refresh, until a load succeeds.
    const failing = await h.newPage();
    const refusal = (route) => route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'transfer closed with 692102 bytes remaining to read' }) });
    await failing.route('**/__launcher/catalog/state', refusal);
    await h.open(failing);
    await failing.waitForSelector('.catalog-not-loaded');
    h.check(await failing.locator('.catalog-not-loaded', { hasText: 'Не удалось загрузить каталог.' }).count() === 2 &&
      await failing.locator('.quiet-empty', { hasText: 'Новые моды появятся после публикации.' }).count() === 0,
    'a failed first load: both sections say the catalog could not be loaded, not that it is empty');
    // The network library's words reach the player in the page's language, raw in the details.
    await failing.waitForSelector('.app-notice');
    h.check((await text(failing, '.app-notice p')).startsWith('Загрузка прервалась: соединение оборвалось до конца файла.') &&
      await failing.locator('.app-notice .launch-diagnostics pre').textContent() === 'transfer closed with 692102 bytes remaining to read',
    'a cut-off download reads in Russian, the raw text in the technical details', await text(failing, '.app-notice'));
    await failing.click('.notice-dismiss');
    // The library after a failed first load: the failure and the refresh, never empty.
    await failing.click('.sb-nav-item[title="Библиотека"]');
    h.check(await failing.locator('.library-not-known', { hasText: 'Не удалось загрузить библиотеку.' }).count() === 1 &&
      await failing.locator('.library-not-known .button', { hasText: 'Обновить каталог' }).count() === 1 &&
      await failing.locator('.empty-state').count() === 0, 'a failed first load: the library says it could not be loaded and offers the refresh');
    await h.screenshot(failing, 'library-not-loaded-ru-1200x760');
    await failing.click('.sb-nav-item[title="Главная"]');
    const again = failing.locator('.catalog-not-loaded .button', { hasText: 'Обновить каталог' });
    h.check(await again.count() === 1, 'and offer the refresh');
    await failing.unroute('**/__launcher/catalog/state', refusal);
    await again.click();
    // The reply that comes carries an error (no catalog connected): the box
    // shows it, and the sections still say the catalog is not there.
    await failing.waitForSelector('.catalog-error');
    h.check(await failing.locator('.catalog-not-loaded').count() === 2 &&
      await failing.locator('.quiet-empty', { hasText: 'Новые моды появятся после публикации.' }).count() === 0, 'a reply with an error: the sections say the catalog could not be loaded');
    await failing.click('.sb-nav-item[title="Библиотека"]');
    h.check(await failing.locator('.empty-state', { hasText: 'Библиотека пока пуста' }).count() === 1, 'once a state came, an empty library reads as empty');
    await failing.context().close();
  }
  await h.screenshots('home-not-loaded', async (p) => {
    await p.route('**/__launcher/catalog/state', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"Не удалось открыть данные лаунчера."}' }));
    await h.open(p);
    await p.waitForSelector('.catalog-not-loaded');
    await p.evaluate(() => document.querySelector('.catalog-sections').scrollIntoView({ block: 'start' }));
  }, { sizes: [[1200, 760], [1050, 700], [900, 620]] });

  // Not connected: the catalog error box.
  await page.waitForSelector('.catalog-error');
  h.check((await text(page, '.catalog-error p')).startsWith('Каталог ещё не подключён.'), 'the error box shows the state\'s error as it came');
  h.check(await page.locator('.catalog-not-loaded', { hasText: 'Не удалось загрузить каталог.' }).count() === 2 &&
    await page.locator('.quiet-empty', { hasText: 'Новые моды появятся после публикации.' }).count() === 0 &&
    await page.locator('.catalog-not-loaded[role="alert"]').count() === 0,
  'a reply with an error and no releases: both sections say the catalog could not be loaded, under the one alert');
  await page.waitForFunction(() => document.querySelector('.window-account-copy')?.textContent === 'Войти через PatreonPatreon');
  h.check(true, 'a refused "account-status" ends the account check');
  await h.layoutCheck(page, 'home, not connected');

  // Window buttons are drawn and do nothing in a browser.
  h.check(await page.locator('.window-control').count() === 3, 'the three window buttons are drawn');
  await page.click('.window-control[aria-label="Развернуть окно"]');
  h.check(await page.locator('.window-control[aria-label="Развернуть окно"]').count() === 1, 'maximize does nothing in a browser');
  h.check(await page.locator('.language-switch button[aria-label="Русский"]').count() === 1 &&
    await page.locator('.language-switch button[aria-label="English"]').count() === 1, 'the language buttons are named in their own language');

  // "Проверить подключение" leads to settings without the cloud catalog,
  // with the publisher catalog block open and in view, and kept there
  // while the settings page above it fills in.
  await page.click('.catalog-error button');
  h.check(await text(page, '.page-title') === 'Настройки', '"Проверить подключение" shows settings when the cloud is off');
  h.check(await page.locator('.mod-search').count() === 0, 'no search box off home and library');
  h.check(await page.locator('.icon-button[aria-label="Обновить каталог"]').count() === 1, 'refresh on every page');
  await page.waitForSelector('.catalog-settings[open]');
  await page.waitForFunction(() => document.querySelector('.settings-save-status')?.textContent === 'Пути сохраняются только на этом компьютере.'
    && document.querySelector('.settings-path') !== null, undefined, { timeout: 90_000 });
  const blockInView = () => page.evaluate(() => {
    const block = document.querySelector('.catalog-settings').getBoundingClientRect();
    const view = document.querySelector('.launcher-scroll').getBoundingClientRect();
    return { top: Math.round(block.top - view.top), height: Math.round(view.height), scrolled: document.querySelector('.launcher-scroll').scrollTop };
  });
  const placed = await blockInView();
  h.check(placed.scrolled > 0 && placed.top >= -1 && placed.top < placed.height - 120, 'the publisher catalog block is open and in view', JSON.stringify(placed));
  await h.screenshot(page, 'settings-check-connection-ru-1200x760');

  // Connect the stand-in catalog, blanks around both fields.
  await page.fill('.catalog-settings label:nth-of-type(1) input', `  ${h.data.catalogFolder}  `);
  await page.fill('.catalog-settings label:nth-of-type(2) input', ` ${h.data.publicKey} `);
  const connect = page.waitForRequest('**/__launcher/catalog/connect');
  await page.click('.catalog-settings .button-primary');
  const sent = JSON.parse((await connect).postData());
  h.check(sent.source === h.data.catalogFolder && sent.publicKey === h.data.publicKey, 'connect sends the trimmed fields');
  await page.waitForSelector('.app-notice');
  h.check(await text(page, '.app-notice p') === 'Каталог подключён, подпись издателя проверена.', 'the connected notice');
  h.check(await page.locator('.catalog-settings input').first().inputValue() === h.data.catalogFolder, 'the fields follow the new connection');
  await page.click('.sb-nav-item[title="Главная"]');
  await page.waitForSelector('.mod-card');
  h.check(await page.locator('.mod-card').count() === 4, 'home shows one card per project');
  h.check(await page.locator('.catalog-error').count() === 0, 'no error box once connected');
  h.check(await page.locator('.mod-card h3', { hasText: 'KORVANE' }).count() === 0 &&
    await page.locator('.mod-card-meta', { hasText: /^KORVANE$/ }).count() === 1, 'the author "Vantrel" reads KORVANE');
  await h.screenshot(page, 'connected-notice');
  await page.click('.notice-dismiss');
  h.check(await page.locator('.app-notice').count() === 0, 'the notice is dismissed');

  // A search of blanks counts as a search.
  await page.fill('.mod-search input', '   ');
  h.check(await page.locator('.quiet-empty', { hasText: 'Для этого фильтра модов пока нет.' }).count() === 0, 'blanks at the ends are ignored by the filter');
  await page.fill('.mod-search input', 'nothing like this');
  h.check(await page.locator('.quiet-empty', { hasText: 'Для этого фильтра модов пока нет.' }).count() === 2, 'a search without matches: the filter note in both sections');
  await page.click('.mod-search button[aria-label="Очистить поиск"]');
  h.check(await page.locator('.mod-card').count() === 4, 'clearing the search');
  // The keyboard reaches the search box: the 2 px ink ring goes round it.
  await page.locator('.page-title').click();
  for (let i = 0; i < 40 && !(await page.evaluate(() => document.activeElement?.matches('.mod-search input'))); i++) await page.keyboard.press('Tab');
  const ring = await page.evaluate(() => {
    const s = getComputedStyle(document.querySelector('.mod-search'));
    return { focused: document.activeElement?.matches('.mod-search input'), style: s.outlineStyle, width: s.outlineWidth, color: s.outlineColor, offset: s.outlineOffset };
  });
  h.check(ring.focused && ring.style === 'solid' && ring.width === '2px' && ring.color === 'rgb(10, 10, 10)' && ring.offset === '2px',
    'a keyboard-focused search box shows the 2 px ink outline', JSON.stringify(ring));
  await h.screenshot(page, 'search-focused-ru-1200x760');
  await page.locator('.page-title').click();
  // The width rules at their edges, and reduced motion.
  const sidebarWidth = () => page.evaluate(() => document.querySelector('.launcher-sidebar').getBoundingClientRect().width);
  const captionShown = () => page.evaluate(() => getComputedStyle(document.querySelector('.window-version-caption')).display !== 'none');
  await page.setViewportSize({ width: 1000, height: 700 });
  h.check(await sidebarWidth() === 72, 'at 1000 px the sidebar is the 72 px rail', String(await sidebarWidth()));
  await page.setViewportSize({ width: 1001, height: 700 });
  h.check(await sidebarWidth() === 248, 'at 1001 px it is 248 px wide', String(await sidebarWidth()));
  await page.setViewportSize({ width: 1100, height: 700 });
  h.check(!(await captionShown()), 'at 1100 px the version caption is hidden');
  await page.setViewportSize({ width: 1101, height: 700 });
  h.check(await captionShown(), 'at 1101 px it shows');
  // The title bar down to the minimum window: the version button as wide as
  // its content, the account button's label whole, in both languages.
  const titlebar = () => page.evaluate(() => {
    const version = document.querySelector('.window-version-status');
    const shown = version.getBoundingClientRect().width;
    version.style.width = 'max-content';
    const content = version.getBoundingClientRect().width;
    version.style.width = '';
    const label = document.querySelector('.window-account-copy > span');
    return { shown, content, label: label.textContent, cut: label.scrollWidth > label.clientWidth };
  });
  for (const language of ['Русский', 'English']) {
    await page.click(`.language-switch button[aria-label="${language}"]`);
    for (const width of [1200, 1050, 900]) {
      await page.setViewportSize({ width, height: 700 });
      const bar = await titlebar();
      h.check(Math.abs(bar.shown - bar.content) <= 1 && !bar.cut, `${language} at ${width} px: the version button fits its content, the account label is whole`, JSON.stringify(bar));
    }
  }
  await page.click('.language-switch button[aria-label="Русский"]');
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.evaluate(() => {
    const s = document.createElement('span');
    s.className = 'spin probe-spin';
    document.body.append(s);
  });
  h.check(await page.evaluate(() => getComputedStyle(document.querySelector('.probe-spin')).animationName) === 'none',
    'with reduced motion busy icons do not turn');
  await page.context().close();

  {
    // Settings opened for the first time: its upper part comes in a chunk of
    // its own. Nothing below it is drawn before it arrives (it would be
    // pushed down under the pointer), and once the page has settled a click
    // on the publisher catalog's summary opens it.
    const p = await h.newPage();
    let release;
    const released = new Promise((r) => (release = r));
    let asked = 0;
    await p.route('**/assets/ClientSettingsPage-*.js', async (route) => {
      asked += 1;
      await released;
      await route.fallback();
    });
    await h.open(p);
    await p.click('.sb-nav-item[title="Настройки"]');
    await h.until(() => asked, (n) => n >= 1);
    h.check(await p.locator('.page-loading').count() === 1 && await p.locator('.catalog-settings').count() === 0,
      'while the settings page is on its way the block below it is not drawn');
    release();
    await p.waitForFunction(() => document.querySelector('.settings-save-status')?.textContent === 'Пути сохраняются только на этом компьютере.',
      undefined, { timeout: 90_000 });
    h.check(await p.locator('.catalog-settings[open]').count() === 0, 'a plain visit shows the block collapsed');
    await p.click('.catalog-settings summary');
    await p.waitForSelector('.catalog-settings[open]');
    h.check(await p.locator('.catalog-settings label:nth-of-type(1) input').isVisible(), 'a click on its summary opens it');
    await p.context().close();
  }

  // An edition image that fails to load becomes the drawn wordmark.
  const logos = await h.newPage();
  await logos.route('**/assets/game-versions/zaro26.png', (route) => route.fulfill({ status: 404, body: '' }));
  await h.open(logos);
  await logos.waitForSelector('svg.game-logo[aria-label="ZARO 26"]', { timeout: 60_000 });
  h.check(await logos.locator('svg.game-logo[aria-label="ZARO 26"] text').first().textContent() === 'ZARO26' &&
    await logos.locator('img.game-logo[alt="ZARO 27"]').count() > 0, 'a failed edition image is drawn instead; others stay images');
  await logos.context().close();

  // A state reply with malformed items: they are left out and named, the
  // rest of the screen stays, and a reload shows the same screen again.
  const malformed = async (p) => {
    await p.route('**/__launcher/catalog/state', async (route) => {
      const response = await route.fetch();
      const reply = await response.json();
      await route.fulfill({ response, json: { ...reply, releases: [null, ...reply.releases], installed: [{ directory: '/mods/x' }, null] } });
    });
    await h.open(p);
    await p.waitForSelector('.catalog-left-out');
  };
  {
    const p = await h.newPage();
    await malformed(p);
    const named = 'Часть ответа лаунчера не прочитана и не показана: выпуск № 1, установленный мод № 1, установленный мод № 2.';
    for (const round of ['first load', 'after a reload']) {
      h.check(await p.locator('.catalog-left-out').textContent() === named, `${round}: the error line names what was left out`, await p.locator('.catalog-left-out').textContent());
      h.check(await p.locator('.mod-card').count() === 4 && await p.locator('text=Интерфейс лаунчера не смог отобразиться').count() === 0,
        `${round}: the cards stay, no reload screen`);
      if (round === 'first load') {
        await p.reload();
        await p.waitForSelector('.catalog-left-out');
      }
    }
    await p.context().close();
  }
  await h.screenshots('home-left-out', malformed);

  // A part of the screen that cannot be drawn (here: no canvas can be made
  // for the pixel fields): the reload screen, with the frameless window's
  // buttons and drag region kept.
  const broken = async (p) => {
    await p.addInitScript(() => {
      const make = document.createElement.bind(document);
      document.createElement = (tag, options) => {
        if (String(tag).toLowerCase() === 'canvas') throw new Error('probe: no canvas');
        return make(tag, options);
      };
    });
    await p.goto(h.base + '/');
    await p.waitForSelector('[role="alert"] h1');
  };
  {
    const p = await h.newPage();
    p.on('console', () => undefined);
    await broken(p);
    h.check(await p.locator('h1').textContent() === 'Интерфейс лаунчера не смог отобразиться', 'a screen that cannot be drawn shows the reload screen');
    h.check(JSON.stringify(await p.locator('header[data-kvn-drag-region] [role="group"][data-kvn-no-drag] button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label')))) ===
      JSON.stringify(['Свернуть окно', 'Развернуть окно', 'Закрыть окно']), 'it keeps a draggable bar with the three window buttons');
    await p.context().close();
  }
  for (const language of ['ru', 'en'])
    for (const [width, height] of [[1200, 760], [900, 620]]) {
      const p = await h.newPage({ width, height }, { language });
      await broken(p);
      // The failure itself is what this screen is for; only its layout is judged here.
      await h.settle(p);
      await p.screenshot({ path: join(h.work, 'screenshots', `error-screen-${language}-${width}x${height}.png`) });
      const layout = (await p.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth + 1));
      h.check(layout, `error-screen-${language}-${width}x${height}: nothing leaves the window sideways`);
      await p.context().close();
    }

  await h.screenshots('home-connected', async (p) => {
    await h.open(p);
    await p.waitForSelector('.mod-card');
  });
  await h.screenshots('notice-refresh-failed', async (p) => {
    await h.open(p);
    await p.waitForSelector('.mod-card');
    await p.route('**/__launcher/catalog/state', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'Не удалось открыть данные лаунчера.' }) }));
    // A "state" poll sent before the refusal was set up may still be under
    // way, and a refresh then shares its good reply: refresh again once that
    // one has settled (the button is free again), until one meets the refusal.
    const refresh = p.locator('.library-tools .icon-button');
    for (let tries = 0; tries < 5 && await p.locator('.app-notice').count() === 0; tries++) {
      await refresh.click();
      await p.waitForSelector('.library-tools .icon-button:enabled');
    }
    await p.waitForSelector('.app-notice');
    if (await p.textContent('.app-notice p') !== 'Не удалось открыть данные лаунчера.') throw new Error('the refresh failure notice');
  });
});
