// The Title Update badges and help, the changes dialog, the remove dialog
// and the community footer in Chromium over the "library" stand-in: the
// connected catalog (a ZARO 26 release on the game's Title Update, one for
// a newer one, a ZARO 27 release for an older one) and an older build of
// the first project installed.
import { hold, startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'library', name: 'dialogs' });
const card = (page, title) => page.locator('.mod-card').filter({ has: page.locator('h3', { hasText: title }) });
const openDialog = (page) => page.locator('dialog[open]');
const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent ?? '');
// Whether the keyboard focus is on the element `locator` finds.
const hasFocus = (locator) => locator.evaluate((el) => el === document.activeElement);
// WCAG contrast of an element's text colour on its background colour, once
// the page's colour changes have ended.
const textContrast = async (locator) => {
  await h.settle(locator.page());
  return locator.evaluate(contrastOf);
};
const contrastOf = (el) => {
  const s = getComputedStyle(el);
  const rgb = (c) => c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map((v) => {
    const x = v / 255;
    return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
  }).reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [a, b] = [lum(rgb(s.color)), lum(rgb(s.backgroundColor))].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
};

async function openHome(page) {
  await h.open(page);
  await card(page, 'Liga Revival').waitFor();
}

async function openLibrary(page) {
  await h.open(page);
  await page.click('.sb-nav-item[title="Библиотека"], .sb-nav-item[title="Library"]');
  await page.locator('.mod-card').first().waitFor();
}


// Until the dialog has closed, or shows a refusal with its buttons enabled again.
async function settleRemoval(page) {
  await page.waitForFunction(() => {
    const d = document.querySelector('dialog[open]');
    return !d || (d.querySelector('.remove-mod-error') && !d.querySelector('.button-danger').disabled);
  });
}
async function confirmRemoval(page) {
  await page.locator('dialog[open] .button-danger').click();
  await settleRemoval(page);
}

await h.run(async () => {
  // Both dialogs and the footer under them, in both languages and sizes
  // (before the removal below empties the library).
  const openHelp = (title) => async (p) => {
    await openHome(p);
    await card(p, title).locator('.tu-help-link').click();
    await p.locator('dialog[open]').waitFor();
  };
  await h.screenshots('tu-help-update-game', openHelp(/^26$/));
  await h.screenshots('tu-help-wait-or-roll-back', openHelp('Liga Revival'));
  await h.screenshots('changes-dialog', async (p) => {
    await openHome(p);
    await card(p, 'Premier Season 26').locator('.mod-changes-link').click();
    await p.locator('dialog[open]').waitFor();
  });
  await h.screenshots('remove-dialog', async (p) => {
    await openLibrary(p);
    await p.locator('.mod-card .mod-remove').click();
    await p.locator('dialog[open]').waitFor();
  });
  await h.screenshots('home-footer', async (p) => {
    await openHome(p);
    await p.locator('.community-footer').scrollIntoViewIfNeeded();
  });

  const page = await h.newPage();
  await openHome(page);

  // Badges by status; drawn with the page, the error ones are plain lines
  // (an alert only when one comes up on a drawn card, game-version.test.mjs).
  const badge = (title) => card(page, title).locator('.tu-check');
  h.check(await badge('Premier Season 26').getAttribute('data-tone') === 'ok' &&
    await badge('Premier Season 26').textContent() === 'Совместим с вашей игрой · TU 1.6.6', 'a matching release: the green badge');
  h.check(await badge('Stadium Lights').textContent() === 'Совместим с вашей игрой · TU 1.1.0', 'the ZARO 27 release on its game\'s Title Update');
  const newer = badge(/^26$/);
  h.check(await newer.getAttribute('data-tone') === 'error' && await newer.getAttribute('role') === null &&
    await newer.locator('span').first().textContent() === 'Не подходит: мод для TU 1.7.0, у вас TU 1.6.6. Обновите игру.',
  'a release for a newer Title Update: an error line advising to update the game');
  h.check(await badge('Liga Revival').locator('span').first().textContent() === 'Не подходит: мод для TU 1.0.0, у вас TU 1.1.0. Дождитесь обновления мода.',
    'a release for an older Title Update: wait for a mod update');
  // "TU" and its number stay on one line, at both window sizes.
  for (const [width, height] of [[1200, 760], [900, 620], [1050, 700]]) {
    await page.setViewportSize({ width, height });
    const parts = await page.locator('.tu-check .tu-number').evaluateAll((els) => els.map((e) => [e.textContent, e.getClientRects().length]));
    h.check(parts.length >= 4 && parts.every(([t, lines]) => /^TU \d/.test(t) && lines === 1), `at ${width} px every "TU <number>" of a badge stays on one line`, JSON.stringify(parts));
  }
  await page.setViewportSize({ width: 1200, height: 760 });
  h.check(await page.locator('.tu-check[data-tone="ok"] .tu-help-link').count() === 0 &&
    await page.locator('.tu-check[data-tone="error"] .tu-help-link').count() === 2, '"Что делать?" only on a mismatch');
  h.check(await card(page, /^26$/).locator('.mod-card-actions .button').first().isDisabled() &&
    await card(page, 'Liga Revival').locator('.mod-card-actions .button').first().isDisabled() &&
    !(await card(page, 'Stadium Lights').locator('.mod-card-actions .button').first().isDisabled()),
  'a mismatch disables the install button, a match does not');

  // Help for a game older than the release: one box.
  await newer.locator('.tu-help-link').click();
  const help = openDialog(page);
  await help.waitFor();
  h.check(await help.getAttribute('class') === 'remove-mod-dialog tu-help-dialog', 'the help dialog opens');
  h.check(await focusedText(page) === 'Понятно', '"Понятно" has the focus');
  h.check(await help.locator('.tu-help-box').count() === 1 && await help.locator('.tu-help-box h3').textContent() === 'Обновите игру' &&
    await help.locator('.tu-help-box ol li').count() === 2, 'an older game: the one box with two steps');
  h.check((await help.locator('p').first().textContent()) ===
    '«26» собран для Title Update 1.7.0, а у вас ZARO 26 с Title Update 1.6.6. Оформление подписки для этого мода и скачивание отключены до совпадения версий.',
  'the dialog names the release and both Title Updates');
  await page.keyboard.press('Escape');
  await help.waitFor({ state: 'detached' });
  h.check(true, 'Escape closes the help dialog');
  h.check(await hasFocus(newer.locator('.tu-help-link')), 'closing the help dialog gives the focus back to its "Что делать?"', await focusedText(page));
  await page.keyboard.press('Tab');
  h.check(await page.evaluate(() => !document.activeElement?.closest('.window-titlebar') && document.activeElement !== document.body),
    'the next Tab goes on from there, not from the title bar', await focusedText(page));

  // Help for a game newer than the release: two boxes, eight cautions.
  await badge('Liga Revival').locator('.tu-help-link').click();
  await help.waitFor();
  h.check(await help.locator('.tu-help-box').count() === 2 && await help.locator('.tu-help-caution li').count() === 8 &&
    await help.locator('.tu-help-caution h3').textContent() === 'Для опытных: откатить игру на Title Update 1.0.0 — на свой риск',
  'a newer game: the wait box and the caution box with eight bullets');
  h.check((await help.locator('p').first().textContent()).includes('а у вас ZARO 27 с Title Update 1.1.0.'), 'the game is named by the release\'s own edition');
  await help.getByRole('button', { name: 'Понятно' }).click();
  await help.waitFor({ state: 'detached' });
  h.check(true, '"Понятно" closes it');
  h.check(await hasFocus(badge('Liga Revival').locator('.tu-help-link')), 'and the focus is back on the link that opened it', await focusedText(page));

  // The changes dialog of the first project.
  h.check(await page.getByRole('button', { name: 'Что нового' }).count() === 1, '"Что нового" only on the release with changes');
  await card(page, 'Premier Season 26').getByRole('button', { name: 'Что нового' }).click();
  const changes = openDialog(page);
  await changes.waitFor();
  h.check(await changes.locator('h2').textContent() === 'Что нового · Premier Season 26', 'the changes dialog is headed with the title');
  h.check(await focusedText(page) === 'Закрыть', '"Закрыть" has the focus');
  h.check(await changes.locator('.mod-changes-scroll').getAttribute('tabindex') === '0', 'the scrolling area takes the focus');
  h.check(await changes.locator('h3').textContent() === 'v2.1.0', 'no "после v…" without a from-version');
  const sections = await changes.locator('.mod-changes-section h4').allTextContents();
  h.check(JSON.stringify(sections) === JSON.stringify(['Исправления и заметки', 'Основное', 'Трансферы · 1 из 40']), 'the sections in order, with the count suffix', JSON.stringify(sections));
  h.check(await changes.locator('[data-section="overview"] li').textContent() === 'Снапшот: не указан → не указан' &&
    await changes.locator('[data-section="transfers"] li').textContent() === 'A. Morel · 81: новый игрок в Westmere United', 'the overview and transfer lines');
  await page.keyboard.press('Escape');
  await changes.waitFor({ state: 'detached' });
  h.check(true, 'Escape closes the changes dialog');
  h.check(await hasFocus(card(page, 'Premier Season 26').getByRole('button', { name: 'Что нового' })),
    'and the focus is back on "Что нового"', await focusedText(page));

  // A cover without art is the drawn field: one canvas pixel per 16 px cell, stretched sharp.
  const field = await card(page, 'Liga Revival').locator('.pixel-field canvas').evaluate((c) => {
    const box = c.parentElement.getBoundingClientRect();
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let coloured = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] !== 255 || data[i + 1] !== 255 || data[i + 2] !== 255) coloured++;
    return { w: c.width, h: c.height, cssW: c.getBoundingClientRect().width, cssH: c.getBoundingClientRect().height,
      boxW: box.width, boxH: box.height, coloured, rendering: getComputedStyle(c).imageRendering, hidden: c.closest('[aria-hidden="true"]') !== null };
  });
  h.check(field.w === Math.ceil(field.boxW / 16) && field.h === Math.ceil(field.boxH / 16) && field.cssW === field.w * 16 &&
    field.cssH === field.h * 16 && field.rendering === 'pixelated' && field.coloured > 0 && field.hidden,
  'a cover without art: the pixel field of 16 px cells, drawn, nearest-neighbour, hidden from assistive technology', JSON.stringify(field));

  // The footer: two links that open a new tab without a referrer, three channels to come.
  const links = page.locator('.community-footer nav a');
  h.check(await page.locator('footer.community-footer').getAttribute('aria-label') === 'Сайт и сообщество' &&
    await page.locator('.community-footer nav').getAttribute('aria-label') === 'Наши каналы', 'the footer and its navigation are named');
  h.check(JSON.stringify(await links.allTextContents()) === JSON.stringify(['korvane.app', 'Patreon']), 'the two links');
  h.check((await links.evaluateAll((as) => as.every((a) => a.target === '_blank' && a.rel === 'noopener noreferrer'))),
    'links open a new tab, noopener noreferrer');
  h.check(await page.locator('.community-soon:disabled').count() === 3 &&
    await page.locator('.community-soon small', { hasText: 'Скоро' }).count() === 3, 'three disabled "Скоро" channels');
  let referer = 'not asked';
  await page.context().route('https://www.patreon.com/**', (route) => {
    referer = route.request().headers().referer ?? null;
    return route.fulfill({ status: 200, contentType: 'text/html', body: '<p>stand-in</p>' });
  });
  const [popup] = await Promise.all([page.waitForEvent('popup'), links.nth(1).click()]);
  await popup.waitForLoadState();
  h.check(popup.url() === 'https://www.patreon.com/c/KORVANE/membership' && referer === null &&
    await popup.evaluate(() => document.referrer === '' && window.opener === null), 'in a browser "Patreon" opens its page in a new tab without referrer or opener', `${popup.url()} ${referer}`);
  await popup.close();
  h.check(page.url() === `${h.base}/`, 'the page itself stays');

  // Inside the shell: no navigation, "community-link" with the id, a refusal as the notice.
  await page.evaluate(() => {
    window.__kvnLinks = [];
    window.__KVN_BRIDGE__ = {
      async invoke(command, args) {
        if (command === 'launcher_catalog' && args.action === 'community-link') {
          window.__kvnLinks.push(args.request);
          throw 'Could not open your browser.';
        }
        const r = await fetch(`/__launcher/catalog/${args.action}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args.request) });
        const body = await r.json();
        if (!r.ok) throw body.error;
        return body;
      },
    };
    window.__KVN_SHELL__ = true;
  });
  const pagesBefore = page.context().pages().length;
  await links.nth(1).click();
  await page.waitForSelector('.app-notice');
  h.check(JSON.stringify(await page.evaluate(() => window.__kvnLinks)) === '[{"id":"patreon"}]', 'inside the shell "Patreon" sends "community-link" {id: "patreon"}');
  h.check(await page.locator('.app-notice p').first().textContent() === 'Could not open your browser.', 'its refusal becomes the notice');
  h.check(page.context().pages().length === pagesBefore && page.url() === `${h.base}/`, 'nothing navigates');
  await page.evaluate(() => { window.__KVN_SHELL__ = false; });
  await page.click('.notice-dismiss');
  await page.context().close();

  // The remove dialog on the library page.
  const lib = await h.newPage();
  await openLibrary(lib);
  h.check(await lib.locator('.mod-card .tu-check').count() === 0, 'no Title Update badge in library mode');
  await lib.locator('.mod-card .mod-changes-link').click();
  h.check(await openDialog(lib).locator('h3').textContent() === 'v2.1.0', 'the installed older build\'s "Что нового" shows the catalog\'s build');
  await lib.keyboard.press('Escape');
  await openDialog(lib).waitFor({ state: 'detached' });
  h.check(await hasFocus(lib.locator('.mod-card .mod-changes-link')), 'the library card\'s "Что нового" has the focus again', await focusedText(lib));
  await lib.getByRole('button', { name: 'Удалить с ПК' }).click();
  const remove = openDialog(lib);
  await remove.waitFor();
  h.check(await lib.getByRole('dialog', { name: 'Удалить «Premier Season 26» с компьютера?' }).count() === 1, 'the dialog is named by its heading');
  h.check(await remove.evaluate((d) => document.getElementById(d.getAttribute('aria-describedby'))?.textContent ?? '') ===
    'Будет удалена выбранная установленная версия и её подготовленные файлы. Сама ZARO 26, сохранения вне папки мода и другие моды останутся на месте.',
  'and described by its first paragraph');
  h.check(await focusedText(lib) === 'Оставить мод', '"Оставить мод" has the focus');
  h.check(await remove.locator('.remove-mod-path').textContent() === h.data.installed[0].directory, 'the installed folder is shown');
  h.check(await textContrast(remove.locator('.button-danger')) >= 4.5, 'the danger button\'s text has a contrast of at least 4.5:1',
    String(await textContrast(remove.locator('.button-danger'))));
  await lib.keyboard.press('Escape');
  await remove.waitFor({ state: 'detached' });
  h.check(true, 'Escape keeps the mod');
  h.check(await hasFocus(lib.getByRole('button', { name: 'Удалить с ПК' })), 'and the focus is back on "Удалить с ПК"', await focusedText(lib));

  // A changed build is refused natively: the dialog stays with the message, buttons enabled.
  await lib.getByRole('button', { name: 'Удалить с ПК' }).click();
  await remove.waitFor();
  await lib.route('**/__launcher/catalog/uninstall', (route) => {
    const sent = JSON.parse(route.request().postData());
    return route.fallback({ postData: JSON.stringify({ ...sent, buildId: 'b0000000-0000-4000-8000-0000000000ff' }) });
  });
  await confirmRemoval(lib);
  const refusal = await remove.locator('.remove-mod-error').textContent();
  h.check(refusal === 'Версия мода изменилась. Обновите библиотеку и подтвердите удаление ещё раз.',
    'a changed build: the refusal is shown inside the dialog', refusal);
  h.check(await lib.locator('.app-notice').count() === 0, 'and not as the banner');
  h.check(!(await remove.locator('.button-secondary').isDisabled()) && !(await remove.locator('.button-danger').isDisabled()), 'both buttons are enabled again');
  await h.layoutCheck(lib, 'the remove dialog with a refusal');
  await lib.unroute('**/__launcher/catalog/uninstall');

  // The real removal: busy while it runs, Escape ignored, then closed.
  const held = await hold(lib, 'uninstall');
  await remove.locator('.button-danger').click();
  await held.arrived;
  h.check(await remove.locator('.button-danger').textContent() === 'Удаляем…' && await remove.locator('.button-danger').isDisabled() &&
    await remove.locator('.button-secondary').isDisabled(), 'while removing both buttons are disabled, "Удаляем…"');
  await lib.keyboard.press('Escape');
  h.check(await openDialog(lib).count() === 1, 'Escape does nothing while removing');
  held.release();
  await settleRemoval(lib);
  await remove.waitFor({ state: 'detached' });
  await lib.waitForSelector('.app-notice[data-success="true"]');
  h.check(await lib.locator('.app-notice p').first().textContent() === '«Premier Season 26» удалён с ПК.', 'the removal closes the dialog with its notice');
  await lib.context().close();
});
