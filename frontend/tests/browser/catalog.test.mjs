// The catalog and library views in Chromium over the library scenario (the
// stand-in catalog connected, cloud catalog off, an older build of one
// project installed): one card per project with its badge, details, cover
// and main button; the hero's invitation; the sidebar's installed mods and
// games with the edition filter; a real install with the busy labels and
// disabled buttons, the library's update button replacing the older build,
// a followed launch at "running"; screenshots of home, the cards and the
// library in both languages at both window sizes.
//
// The store fields (prices, purchases) need the cloud catalog of the
// distribution service, which catalog-cli cannot be pointed at from here;
// their rules are covered by the Vitest tables. The featured flag stands in
// on the real "state" reply, for the hero's steady layout across slides.
import { hold, startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'library', name: 'catalog' });
const [premierId, , title26Id, ligaId, stadiumsId] = h.data.releases;
const card = (page, title) => page.locator('.mod-card', { has: page.locator('h3', { hasText: new RegExp(`^${title}$`) }) });
const mainButton = (page, title) => card(page, title).locator('.release-action');
const texts = (locator) => locator.evaluateAll((els) => els.map((e) => e.textContent.trim()));
const openHome = async (page) => {
  await h.open(page);
  await page.waitForSelector('.mod-card');
  await page.waitForSelector('.sb-game');
};
// The store's featured flag stands in on every release of the real "state"
// reply (a publisher catalog carries none), in catalog order.
async function featureAll(page) {
  await page.route('**/__launcher/catalog/state', async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    (body.releases ?? []).forEach((r, i) => Object.assign(r, { featured: true, sortOrder: i }));
    await route.fulfill({ response, json: body });
  });
}

await h.run(async () => {
  // Screenshots before anything changes: the hero, the cards, the library.
  await h.screenshots('home', openHome);
  await h.screenshots('home-cards', async (p) => {
    await openHome(p);
    await p.evaluate(() => document.querySelector('.catalog-sections').scrollIntoView({ block: 'start' }));
  });
  await h.screenshots('library', async (p, language) => {
    await openHome(p);
    await p.click(`.sb-nav-item[title="${language === 'ru' ? 'Библиотека' : 'Library'}"]`);
    await p.waitForSelector('.mod-card[data-library]');
  });

  // Texts and covers as a publisher could write them: a title holding a
  // right-to-left override reads as written, and a cover address that steps
  // out of the page's assets asks nothing of the launcher.
  {
    const p = await h.newPage();
    await p.route('**/__launcher/catalog/state', async (route) => {
      const response = await route.fetch();
      const body = await response.json();
      for (const r of body.releases ?? []) {
        if (r.title === 'Stadium Lights') r.title = '\u202eNUL title1';
        if (r.title === 'Liga Revival') r.coverDataUrl = '/assets/%2e%2e/__launcher/catalog/library-open';
      }
      await route.fulfill({ response, json: body });
    });
    const asked = [];
    p.on('request', (r) => asked.push(new URL(r.url()).pathname));
    await openHome(p);
    const shown = await p.evaluate(() => {
      const h3 = [...document.querySelectorAll('.mod-card h3')].find((e) => e.textContent.includes('title1'));
      const walker = document.createTreeWalker(h3, NodeFilter.SHOW_TEXT);
      const node = walker.nextNode();
      const left = (i) => {
        const r = document.createRange();
        r.setStart(node, i);
        r.setEnd(node, i + 1);
        return r.getBoundingClientRect().left;
      };
      return { text: h3.textContent, firstLeft: left(node.data.indexOf('N')), lastLeft: left(node.data.lastIndexOf('1')) };
    });
    h.check(shown.text === 'NUL title1' && shown.firstLeft < shown.lastLeft, '"NUL title1" with a right-to-left override reads as written', JSON.stringify(shown));
    h.check(await card(p, 'Liga Revival').locator('img.mod-cover-image').count() === 0, 'a cover address out of the assets is drawn instead');
    await p.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    h.check(!asked.some((a) => a.includes('library-open')), 'and asks nothing of the launcher', asked.filter((a) => a.includes('__launcher')).join(' '));
    await p.context().close();
  }

  const page = await h.newPage();
  await openHome(page);

  // As Chromium's accessibility tree has them: each section's heading is
  // named with its count, its grid is a list named by that heading, and
  // each card is in an item of it placed in the whole list.
  {
    const cdp = await page.context().newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const names = (role) => nodes.filter((n) => !n.ignored && n.role?.value === role).map((n) => n.name?.value ?? '');
    const sections = await page.$$eval('.catalog-section', (els) => els.map((e) => ({
      title: e.querySelector('h2').firstChild.textContent, count: e.querySelector('.counter').textContent, grid: e.querySelector('.mod-grid') !== null,
      items: [...e.querySelectorAll('.mod-grid-item')].map((i) => [i.getAttribute('role'), i.getAttribute('aria-posinset'), i.getAttribute('aria-setsize')]),
    })));
    h.check(sections.length === 2 && sections.every((x) => names('heading').includes(`${x.title} ${x.count}`)),
      'each section heading is named with its count', JSON.stringify([sections, names('heading')]));
    h.check(sections.filter((x) => x.grid).every((x) => names('list').includes(`${x.title} ${x.count}`)) && sections.some((x) => x.grid),
      'each grid is a list named by its heading and count', JSON.stringify(names('list')));
    h.check(sections.every((x) => x.items.every(([role, pos, size], i) => role === 'listitem' && pos === String(i + 1) && size === x.count)) &&
      names('listitem').length >= sections.reduce((n, x) => n + x.items.length, 0),
      'each card is in a list item placed in its whole list', JSON.stringify(sections.map((x) => x.items)));
    await cdp.detach();
  }

  // One card per project; the project's first build in the catalog wins.
  h.check(await page.locator('.mod-card').count() === 4, 'one card per project');
  h.check(await card(page, 'Premier Season 26').locator('.mod-card-version').textContent() === 'v2.1.0', 'the project\'s first build is the one shown');
  h.check(await page.locator('.mod-card-meta', { hasText: /^KORVANE$/ }).count() === 1, 'the author "Vantrel" reads KORVANE');

  // Badges and labels with the cloud catalog off.
  h.check((await texts(page.locator('.mod-badge'))).every((b) => b === 'Каталог автора'), 'every card of a publisher catalog: "Каталог автора"');
  h.check(await mainButton(page, 'Premier Season 26').textContent() === 'Обновить', 'another build of the project installed: "Обновить"');
  h.check(await mainButton(page, 'Liga Revival').textContent() === 'Скачать и установить', 'not installed: "Скачать и установить"');
  // The two releases built for the stand-in games' Title Updates are free
  // to take (the other two differ, which the Title Update check blocks).
  h.check(!(await mainButton(page, 'Premier Season 26').isDisabled()) && !(await mainButton(page, 'Stadium Lights').isDisabled()) &&
    await page.locator('.mod-card .release-action.button-primary').count() === 4, 'primary buttons, the matching ones enabled');

  // Details, covers and the cover guard.
  const liga = await texts(card(page, 'Liga Revival').locator('.mod-card-details span'));
  h.check(liga.includes('Live Editor v25.2.0') && liga.includes('Снапшот 2025-08') && liga.includes('Title Update 1.0.0') && /^\d+ МБ$/.test(liga[0]),
    'details: size, Title Update, Live Editor without its "V", snapshot', liga.join(' | '));
  h.check(await card(page, 'Liga Revival').locator('img.mod-cover-image').count() === 0 &&
    await card(page, 'Liga Revival').locator('.mod-cover-field').count() === 1, 'a remote cover is drawn instead');
  h.check(await card(page, 'Stadium Lights').locator('img.mod-cover-image').getAttribute('src') === '/assets/mods/vantrel-v5-cover.webp',
    'the page\'s own picture is shown');
  h.check((await card(page, 'Premier Season 26').locator('img.mod-cover-image').getAttribute('src')).startsWith('data:image/png;base64,'),
    'a data address is shown');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
  h.check((await h.problems(page)).every((p) => !p.startsWith('request off')), 'the remote cover makes no request');

  // The hero: no featured releases in a publisher catalog.
  h.check(await page.textContent('.featured-title') === 'Ваш футбол. Ваша игра.' && await page.locator('.featured-controls').count() === 0,
    'the hero invites without controls');
  await page.click('.featured-action .button-primary');
  await page.waitForFunction(() => {
    const scroll = document.querySelector('.launcher-scroll');
    return Math.abs(document.querySelector('.catalog-sections').getBoundingClientRect().top - scroll.getBoundingClientRect().top) < 4;
  });
  h.check(true, '"Открыть каталог" scrolls the catalog sections into view');

  {
    // Featured releases of different title, text and badge lengths: the
    // controls and the hero's height stay put from slide to slide, so
    // clicking "next" again where it was keeps moving.
    const hero = await h.newPage();
    await featureAll(hero);
    await openHome(hero);
    await hero.waitForSelector('.featured-controls');
    const count = await hero.locator('.featured-dot').count();
    const geometry = () => hero.evaluate(() => {
      const next = document.querySelector('.featured-controls button[aria-label="Следующий мод"]').getBoundingClientRect();
      const box = document.querySelector('.featured-hero').getBoundingClientRect();
      return { x: Math.round(next.x), y: Math.round(next.y), bottom: Math.round(box.bottom), position: document.querySelector('.featured-position').textContent };
    });
    for (const width of [1200, 1050, 900]) {
      await hero.setViewportSize({ width, height: 760 });
      const seen = [];
      for (let i = 0; i < count; i++) {
        seen.push(await geometry());
        await hero.mouse.click(seen[0].x + 10, seen[0].y + 10);
        await hero.waitForFunction((n) => document.querySelector('.featured-position').textContent === `${n} / ${document.querySelectorAll('.featured-dot').length}`,
          ((i + 1) % count) + 1);
      }
      const steady = seen.every((g) => g.x === seen[0].x && g.y === seen[0].y && g.bottom === seen[0].bottom);
      h.check(count >= 3 && steady, `at ${width} px "next" and the hero's bottom stay put over ${count} slides, each click where "next" first was moves on`, JSON.stringify(seen));
      const named = await hero.locator('.featured-hero').getByRole('heading').allTextContents();
      h.check(await hero.locator('.featured-title').first().isVisible() && named.length === 1,
        `at ${width} px only the current slide is shown and named`, JSON.stringify(named));
    }
    await hero.context().close();
  }
  await h.screenshots('home-featured', async (p, language) => {
    await featureAll(p);
    await openHome(p);
    await p.waitForSelector('.featured-controls');
    await p.click(`.featured-controls button[aria-label="${language === 'ru' ? 'Следующий мод' : 'Next mod'}"]`);
  }, { sizes: [[1200, 760], [1050, 700], [900, 620]] });

  // Search: "korvane" with blanks and in any case finds the "Vantrel" author.
  await page.fill('.mod-search input', '  KorVane ');
  h.check(await page.locator('.mod-card').count() === 1 && await page.locator('.featured-hero').count() === 0,
    'the search finds the former product name; the hero leaves');
  await page.click('.mod-search button[aria-label="Очистить поиск"]');

  // The sidebar: installed mods, library count, games.
  h.check(await page.textContent('.sb-nav-item[title="Библиотека"] .sb-count') === '1', 'the library count beside its item');
  const play = page.locator('.sb-release .sb-play');
  h.check(await play.count() === 1 && await play.getAttribute('aria-label') === 'Играть: Premier Season 26' && await play.getAttribute('title') === 'Играть',
    'one installed row with its Play button');
  h.check(await page.textContent('.sb-release small') === 'ZARO 26 · v2.0.0', 'the row names the edition and the installed version');
  const games = page.locator('.sb-game');
  const names = await games.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
  h.check(names.length === 2 && names.includes('ZARO 26, Title Update 1.6.6') && names.includes('ZARO 27, Title Update 1.1.0'), 'two found games with their Title Update', names.join(' | '));
  const tip = await page.locator('.sb-game[aria-label^="ZARO 26"]').getAttribute('title');
  h.check(tip.startsWith(h.data.games.ZARO26) && tip.endsWith(' · 1.0.139.20381'), 'the game tooltip is "path · build"', tip);
  h.check(JSON.stringify(await texts(page.locator('.edition-select option'))) === JSON.stringify(['Все игры', 'ZARO 27', 'ZARO 26']),
    'the edition options, newest first');

  // The game filter.
  const zaro27 = page.locator('.sb-game[aria-label^="ZARO 27"]');
  await zaro27.click();
  h.check(await zaro27.getAttribute('aria-pressed') === 'true' && await page.inputValue('.edition-select') === 'ZARO27', 'a game button sets the filter and is pressed');
  h.check(await page.locator('.mod-card').count() === 2 && await page.locator('.featured-hero').count() === 0, 'only that edition\'s cards, no hero');
  await zaro27.click();
  h.check(await page.inputValue('.edition-select') === 'all' && await page.locator('.mod-card').count() === 4, 'pressed again: every edition');
  await page.click('.sb-nav-item[title="Настройки"]');
  await page.locator('.sb-game[aria-label^="ZARO 26"]').click();
  h.check(await page.textContent('.page-title') === 'Главная' && await page.inputValue('.edition-select') === 'ZARO26', 'from settings a game shows home filtered');
  await page.locator('.sb-game[aria-label^="ZARO 26"]').click();

  // The library card: play, the update candidate, remove. The page opens
  // at its top even when home was scrolled.
  await page.evaluate(() => document.querySelector('.catalog-sections [data-section="addon"]').scrollIntoView({ block: 'start' }));
  h.check(await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTop) > 0, 'home is scrolled down');
  await page.click('.sb-nav-item[title="Библиотека"]');
  await page.waitForSelector('.mod-card[data-library]');
  h.check(await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTop) === 0, 'the library opens at its top');
  const lib = page.locator('.mod-card[data-library]');
  h.check(await lib.count() === 1 && await lib.locator('.mod-badge').textContent() === 'Установлен', 'the installed release\'s library card');
  h.check(await lib.locator('.release-action').textContent() === 'Играть' && await lib.locator('.release-action.button-play').count() === 1, 'its main button plays');
  h.check(await lib.locator('.library-update').textContent() === 'Обновление v2.1.0' && !(await lib.locator('.library-update').isDisabled()),
    'the catalog\'s newer build is offered');
  h.check(await lib.locator('.mod-remove').textContent() === 'Удалить с ПК' && !(await lib.locator('.mod-remove').isDisabled()), 'remove is offered');
  // A label that wraps (a narrow card) leaves the icon its size.
  const squeezed = await lib.locator('.library-update').evaluate((b) => {
    b.style.width = '100px';
    const label = b.querySelector('span').getBoundingClientRect();
    const icon = b.querySelector('svg').getBoundingClientRect();
    b.style.width = '';
    return { wrapped: label.height > 20, icon: [icon.width, icon.height] };
  });
  h.check(squeezed.wrapped && squeezed.icon[0] === 16 && squeezed.icon[1] === 16, 'the update button\'s icon keeps 16 px when its label wraps', JSON.stringify(squeezed));
  await page.click('.language-switch button[aria-label="English"]');
  h.check(await lib.locator('.library-update').textContent() === 'Update v2.1.0' && await lib.locator('.release-action').textContent() === 'Play' &&
    await lib.locator('.mod-badge').textContent() === 'Installed', 'the library card in English');
  await page.click('.sb-nav-item[title="Home"]');
  h.check(await mainButton(page, 'Premier Season 26').textContent() === 'Update' && await mainButton(page, 'Liga Revival').textContent() === 'Download & install' &&
    await card(page, 'Liga Revival').locator('.mod-badge').textContent() === 'Publisher catalog', 'the catalog cards in English');
  await page.click('.language-switch button[aria-label="Русский"]');

  // A real install, held at first: busy label on its own button only,
  // every button disabled, progress on its card.
  const held = await hold(page, 'install');
  await mainButton(page, 'Stadium Lights').click();
  await held.arrived;
  await page.waitForSelector('.mod-card .install-progress');
  h.check(await mainButton(page, 'Stadium Lights').textContent() === 'Устанавливаем…' &&
    await mainButton(page, 'Stadium Lights').locator('svg.spin').count() === 1, 'the installing release reads "Устанавливаем…" with a spinner');
  h.check(await mainButton(page, 'Premier Season 26').textContent() === 'Обновить' && await mainButton(page, 'Premier Season 26').isDisabled(),
    'another release keeps its label, disabled');
  h.check(await page.locator('.mod-card .release-action:not(:disabled)').count() === 0 && await play.isDisabled(), 'every main button and sidebar Play is disabled');
  h.check(await card(page, 'Stadium Lights').locator('.install-progress').count() === 1 && await page.locator('.mod-card .install-progress').count() === 1,
    'the progress shows on the installing card only');
  await h.screenshot(page, 'installing-ru-1200x760');
  held.release();
  await page.waitForSelector('.app-notice');
  h.check(await page.textContent('.app-notice p') === '«Stadium Lights» установлен. Можно играть.', 'the install ends with its notice', await page.textContent('.app-notice p'));
  await page.click('.notice-dismiss');
  h.check(await mainButton(page, 'Stadium Lights').textContent() === 'Играть' && await card(page, 'Stadium Lights').locator('.release-action.button-play').count() === 1 &&
    await card(page, 'Stadium Lights').locator('.mod-badge').textContent() === 'Установлен', 'installed: "Играть" and "Установлен"');
  h.check(await play.count() === 2 && await page.textContent('.sb-nav-item[title="Библиотека"] .sb-count') === '2', 'the sidebar lists both; the count is 2');

  // A followed launch at "running": the release's buttons say so, only its
  // sidebar Play spins, every button is disabled.
  const session = h.launchSession('1700000000-7', stadiumsId);
  session.stage('running');
  await page.waitForFunction(() => document.querySelector('.operation-panel .launch-progress strong')?.textContent === 'Игра запущена');
  h.check(await mainButton(page, 'Stadium Lights').textContent() === 'Игра запущена' && await mainButton(page, 'Stadium Lights').isDisabled(),
    'the launching release reads "Игра запущена"');
  h.check(await page.locator('.sb-play[aria-label="Stadium Lights: игра запущена"] svg.spin').count() === 1 &&
    await page.locator('.sb-play svg.spin').count() === 1 && await page.locator('.sb-play:not(:disabled)').count() === 0,
    'only its sidebar Play spins; all are disabled');
  await session.kill();
  await page.waitForSelector('.app-notice');
  await page.click('.notice-dismiss');
  await page.waitForFunction(() => document.querySelectorAll('.sb-play:disabled').length === 0);

  // The library's update button installs the newer build in place of the older.
  await page.click('.sb-nav-item[title="Библиотека"]');
  const update = page.locator('.mod-card[data-library] .library-update');
  await update.click();
  await page.waitForSelector('.app-notice');
  h.check(await page.textContent('.app-notice p') === '«Premier Season 26» установлен. Можно играть.', 'the update installs', await page.textContent('.app-notice p'));
  await page.click('.notice-dismiss');
  const versions = await texts(page.locator('.mod-card[data-library] .mod-card-version'));
  h.check(versions.length === 2 && versions.includes('v2.1.0') && !versions.includes('v2.0.0') && await update.count() === 0,
    'only the newer build stays, with no update offered', versions.join(' | '));
  h.check(await page.locator('.mod-card[data-library]', { hasText: 'Premier Season 26' }).locator('.mod-card-details span', { hasText: 'Title Update 1.6.6' }).count() === 1,
    'the installed card shows the new build\'s details');
  await page.click('.sb-nav-item[title="Главная"]');
  h.check(await mainButton(page, 'Premier Season 26').textContent() === 'Играть', 'home now plays the project');
  h.check(await mainButton(page, '26').textContent() === 'Скачать и установить' && typeof title26Id === 'string' && typeof premierId === 'string' && typeof ligaId === 'string', 'the other releases are unchanged');
  await h.layoutCheck(page, 'home after the installs');

  // Finding games: the status while the first search runs, the empty
  // text, a failure as an alert below.
  {
    const p = await h.newPage();
    const games = await hold(p, 'games', { status: 200, contentType: 'application/json', body: '{"candidates":[]}' });
    await h.open(p);
    await games.arrived;
    // The installed list's own loading note may stand above it while the first state is on its way.
    const finding = p.locator('.sb-empty[role="status"]', { hasText: 'Проверяем Steam, Olvo app и обычные папки…' });
    h.check(await h.until(async () => await finding.count() === 1 &&
      await p.locator('.sb-refresh').isDisabled() && await p.locator('.sb-refresh svg.spin').count() === 1), 'while finding: the status and a spinning, disabled button');
    games.release();
    // The installed list's loading note (a status) may still stand above it on a slow machine.
    await p.waitForSelector('.sb-empty:not([role])');
    h.check(await p.textContent('.sb-empty:not([role])') === 'Игры не найдены. Укажите путь к ZARO в настройках.', 'no games found',
      JSON.stringify(await p.$$eval('.sb-empty', (e) => e.map((x) => x.textContent))));
    await p.unroute('**/__launcher/catalog/games');
    await p.route('**/__launcher/catalog/games', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'Не удалось проверить папки игр.' }) }));
    await p.click('.sb-refresh[aria-label="Найти игры"]');
    await p.waitForSelector('.sb-error[role="alert"]');
    h.check(await p.textContent('.sb-error') === 'Не удалось проверить папки игр.', 'a failed search shows the native text, bare, as an alert', await p.textContent('.sb-error'));
    await h.layoutCheck(p, 'sidebar with a games error');
    await p.context().close();
  }

  // The rail at the minimum window.
  await page.setViewportSize({ width: 900, height: 620 });
  const rail = await page.evaluate(() => ({
    width: document.querySelector('.launcher-sidebar').getBoundingClientRect().width,
    texts: [...document.querySelectorAll('.sb-release-text, .sb-game-text, .sb-label, .sb-heading')].some((e) => getComputedStyle(e).display !== 'none'),
    tile: document.querySelector('.sb-game').getBoundingClientRect().width,
  }));
  h.check(rail.width === 72 && !rail.texts && rail.tile === 52, 'at 900 px: the 72 px rail without texts, 52 px game tiles', JSON.stringify(rail));
  await h.screenshot(page, 'rail-installed-ru-900x620');
  await page.context().close();
});
