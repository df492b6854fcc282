// The careers page in Chromium over the careers stand-in data: the list,
// the details and back, a quick switch that never shows the first career's
// held reply, the journal's tabs, paging and filters, the European places'
// tabs, filters, refresh and file variants, and the screenshots of each
// view in both languages at both window sizes.
import { copyFileSync, renameSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'careers', name: 'careers' });
const [dated, journaled, foreign] = h.data.careers.careerIds;
const places = h.data.careers.places;
const variants = h.data.careers.placesVariants;
const text = (page, selector) => page.locator(selector).first().innerText();

async function openList(page) {
  await h.open(page);
  await page.locator('.sb-nav-item').nth(2).click();
  await page.waitForSelector('.career-card');
}
async function openCareer(page, id) {
  await openList(page);
  await page.click(`.career-card[data-id="${id}"] .button-primary`);
  await page.waitForSelector('.career-hero');
}
await h.run(async () => {
  const page = await h.newPage();

  // List
  await openList(page);
  const cards = await page.locator('.career-card').evaluateAll((els) => els.map((e) => e.dataset.id));
  h.check(JSON.stringify(cards) === JSON.stringify([dated, journaled, foreign]), 'the cards come newest first', JSON.stringify(cards));
  h.check((await text(page, '.career-directory')).endsWith('OLVO ZARO 26/settings'), 'the save folder heads the list');
  const failed = page.locator(`.career-card[data-id="${foreign}"]`);
  h.check(await failed.evaluate((e) => e.classList.contains('career-card-failed')), 'the foreign file is an error card');
  h.check(await failed.locator('.button-primary').isDisabled(), 'the error card\'s button is disabled');
  h.check((await failed.locator('h3').innerText()) === foreign && (await failed.locator('.career-card-title p').innerText()) === foreign,
    'the error card shows its file name as title and subtitle');
  h.check((await failed.locator('.career-card-error').innerText()).length > 0, 'the error card shows the error line');
  h.check(await failed.evaluate((e) => getComputedStyle(e).opacity) === '0.75', 'the error card is dimmed to 75 %');
  h.check(await page.locator(`.career-card[data-id="${journaled}"] .career-journal-badge`).count() === 1 &&
    await page.locator(`.career-card[data-id="${dated}"] .career-journal-badge`).count() === 0, 'only the linked save has the journal badge');
  const facts = await page.locator(`.career-card[data-id="${dated}"] .career-facts`).innerText();
  h.check(/2025\/26/.test(facts) && /3-й в карьере/.test(facts) && /10 марта 2026 г\./.test(facts), 'the dated card\'s facts', facts);

  // Details and back
  await page.click(`.career-card[data-id="${dated}"] .button-primary`);
  await page.waitForSelector('.career-hero');
  h.check((await text(page, '.career-hero h2')) === 'Ardmore', 'the details show the club');
  h.check(/3-й сезон карьеры/.test(await text(page, '.career-chips')), 'the career season chip');
  const stats = await page.locator('.career-stat').allInnerTexts();
  h.check(stats.length === 6 && /против Lakeport/.test(stats[3]), 'six tiles with the biggest win', JSON.stringify(stats));
  h.check(/Календарь, результаты/.test(await page.locator('.career-section').first().innerText()), 'an unlinked career shows the journal note');
  // The places section above loads on its own and has selects of its own, so look in the table's section only.
  const leagueSection = page.locator('.career-section', { has: page.getByRole('heading', { name: 'Турнирная таблица' }) });
  const league = await leagueSection.locator('select').evaluate((s) => [...s.options].map((o) => o.text));
  h.check(league[0] === 'Premier League — ваша лига', 'the league choice starts at the user\'s table', JSON.stringify(league));
  // The tables' scroll areas: each reached by the keyboard and named; at
  // the minimum window a wide one scrolls with the arrow keys.
  const regions = await page.locator('.career-table-wrap').evaluateAll((els) =>
    els.map((e) => ({ tab: e.tabIndex, role: e.getAttribute('role'), name: e.getAttribute('aria-label') })));
  h.check(regions.length >= 2 && regions.every((r) => r.tab === 0 && r.role === 'region' && r.name), 'every table\'s scroll area takes the focus and has a name', JSON.stringify(regions));
  await page.setViewportSize({ width: 900, height: 620 });
  const wide = page.locator('.career-table-wrap').filter({ has: page.locator('.career-seasons') });
  const isWide = await wide.evaluate((e) => e.scrollWidth > e.clientWidth);
  await wide.focus();
  const took = await wide.evaluate((e) => e === document.activeElement);
  await page.keyboard.press('ArrowRight');
  const scrolled = await h.until(() => wide.evaluate((e) => e.scrollLeft), (x) => x > 0);
  h.check(isWide && took && scrolled > 0, 'at 900 px the seasons table is wider than its box, which takes the focus and scrolls from the keyboard',
    JSON.stringify({ isWide, took, scrolled }));
  await page.setViewportSize({ width: 1200, height: 760 });
  const champions = async () => page.locator('.career-champion-card').count();
  const before = await champions();
  await page.getByRole('button', { name: 'Все лиги' }).click();
  h.check((await champions()) > before, 'the champions toggle shows every league', `${before} → ${await champions()}`);
  await page.click('.career-back');
  await page.waitForSelector('.career-card');
  h.check(true, 'the back button returns to the list');

  // From the keyboard: each view's first control takes the focus from the
  // button that replaced the view ("Все карьеры", then the list's "Обновить"
  // once the list has loaded), so the next Tab goes on from there.
  const focusedOn = (selector) => page.evaluate((s) => document.activeElement === document.querySelector(s), selector);
  const focusedText = () => page.evaluate(() => {
    const a = document.activeElement;
    return !a || a === document.body ? 'the document' : a.textContent.trim();
  });
  await page.focus(`.career-card[data-id="${dated}"] .button-primary`);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.career-hero');
  h.check(await h.until(() => focusedOn('.career-back')), '"Открыть карьеру" leaves the focus on "Все карьеры"', await focusedText());
  if (!(await focusedOn('.career-back'))) await page.focus('.career-back');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.career-card');
  h.check(await h.until(() => focusedOn('.career-list-heading .button')), '"Все карьеры" leaves the focus on the list\'s "Обновить"', await focusedText());

  // A quick switch: the first career's reply is held until the second shows.
  let release;
  const released = new Promise((r) => (release = r));
  await page.route('**/__launcher/catalog/career', async (route) => {
    if (JSON.parse(route.request().postData() ?? '{}').id === dated) await released;
    await route.fallback();
  });
  await page.click(`.career-card[data-id="${dated}"] .button-primary`);
  await page.waitForSelector('.career-status');
  await page.click('.career-back');
  await page.click(`.career-card[data-id="${journaled}"] .button-primary`);
  await page.waitForSelector('.career-hero');
  // The held reply goes to the launcher only now: wait until it is back in
  // the page, then give the page a moment to (not) show it.
  const heldReply = page.waitForResponse((r) => r.url().endsWith('/__launcher/catalog/career') &&
    JSON.parse(r.request().postData() ?? '{}').id === dated);
  release();
  await (await heldReply).finished();
  await page.waitForTimeout(700);
  h.check(/Journal career/.test(await text(page, '.career-hero-copy p')), 'a quick switch shows the second career, not the held reply',
    await text(page, '.career-hero-copy p'));

  // Journal: the 2025 season, paging of 653 fixtures, tabs, competitions.
  await page.waitForSelector('.career-journal .career-table');
  const journal = page.locator('.career-journal');
  h.check((await journal.locator('select').first().inputValue()) === '2025', 'the journal opens on the career\'s season');
  await journal.locator('.career-check input').uncheck();
  const more = journal.locator('.career-more');
  h.check((await more.innerText()) === 'Показать ещё (353)', 'the first page of fixtures', await more.innerText());
  await more.click();
  h.check((await more.innerText()) === 'Показать ещё (53)', 'the second page of fixtures', await more.innerText());
  await more.click();
  h.check(await more.count() === 0, 'every fixture shown, no button');
  await journal.locator('.career-tab').nth(1).click();
  await journal.locator('.career-tab').nth(0).click();
  h.check((await more.innerText()) === 'Показать ещё (353)', 'switching the tab shows the first page again');
  const choices = await journal.locator('select').nth(1).evaluate((s) => [...s.options].map((o) => o.text));
  h.check(choices.includes('Premier League (13)') && choices.includes('Premier League (14)'), 'same-name leagues carry their codes', JSON.stringify(choices));
  await journal.locator('select').nth(1).selectOption({ label: 'UEFA Champions League' });
  const cup = await journal.locator('.career-fixtures').innerText();
  h.check(/1\/8 финала/.test(cup) && /пен\. 4:3/.test(cup) && /Определится/.test(cup) && /09:05/.test(cup),
    'a cup\'s fixtures: stage, pens, a tie to be drawn and a kick-off', cup.slice(0, 400));
  await journal.locator('.career-tab').nth(1).click();
  const headings = await journal.locator('.career-journal-table h3').allInnerTexts();
  h.check(JSON.stringify(headings) === JSON.stringify(['UEFA Champions League · Общий этап']), 'the cup\'s tables', JSON.stringify(headings));
  await journal.locator('select').nth(1).selectOption({ value: '' });
  const all = await journal.locator('.career-journal-table h3').allInnerTexts();
  h.check(all.includes('League Cup · Групповой этап 1') && all.includes('League Cup · Групповой этап 2') && !all.some((x) => /Round 3|Раунд 3/.test(x)),
    'group stages numbered by order; a two-row table never shown', JSON.stringify(all));
  await journal.locator('.career-tab').nth(2).click();
  await journal.locator('.career-orders .button').nth(3).click();
  const rating = await journal.locator('.career-players tbody tr').first().locator('td').nth(9).innerText();
  h.check(/^\d\.\d\d$/.test(rating), 'ratings with two decimals', rating);
  // The season's document is a reply of its own; until it is in, the journal reads "Читаем дневник…".
  const season2024 = page.waitForResponse((r) => r.url().endsWith('/__launcher/catalog/career-journal') &&
    JSON.parse(r.request().postData() ?? '{}').season === 2024);
  await journal.locator('select').first().selectOption('2024');
  await (await season2024).finished();
  await journal.locator('.career-status').waitFor({ state: 'detached' });
  await journal.locator('.career-players, p.muted').first().waitFor();
  h.check((await journal.locator('.career-tab[aria-selected="true"]').innerText()) === 'Статистика игроков', 'the tab is kept when the season changes');

  // European places: tabs, filters kept across tabs and reloads, variants.
  const section = page.locator('.european-places');
  await section.locator('.career-table').waitFor();
  const tabs = await section.locator('.career-tab').allInnerTexts();
  h.check(JSON.stringify(tabs) === JSON.stringify(['Next season', 'Ranking', 'This season']), 'tabs titled from the pages', JSON.stringify(tabs));
  h.check(/Данные игры на 1 марта 2026 г\./.test(await section.innerText()), 'the game date');
  await section.locator('input[type="search"]').fill('sudhafen');
  const found = await section.locator('.places-table tbody').innerText();
  h.check(/FC Südhafen/.test(found) && !/Ardmore/.test(found), 'sudhafen finds Südhafen', found);
  await section.locator('.career-tab').nth(1).click();
  h.check((await section.locator('input[type="search"]').inputValue()) === 'sudhafen', 'the search is kept across tabs');
  await section.locator('input[type="search"]').fill('');
  await section.locator('select').nth(1).selectOption('sure');
  await section.locator('.career-tab').nth(0).click();
  const sure = await section.locator('.places-table tbody').innerText();
  h.check(/Ardmore/.test(sure) && !/Claymoor/.test(sure) && !/Spain/.test(sure), 'sure places only', sure);
  copyFileSync(variants.otherClub, places);
  await section.getByRole('button', { name: 'Обновить' }).click();
  await section.locator('.places-warning').waitFor();
  h.check((await section.locator('select').nth(1).inputValue()) === 'sure', 'filters kept across a reload');
  h.check(/Записано для другого клуба/.test(await section.innerText()), 'another club\'s file warns');
  copyFileSync(variants.badDate, places);
  await section.getByRole('button', { name: 'Обновить' }).click();
  await page.waitForFunction(() => /Данные игры на —/.test(document.querySelector('.european-places').innerText));
  h.check(true, 'an impossible game date shows a dash');
  rmSync(places);
  await section.getByRole('button', { name: 'Обновить' }).click();
  await page.waitForFunction(() => /Игра ещё не записала места/.test(document.querySelector('.european-places').innerText));
  h.check(true, 'a missing file shows the not-written note');
  copyFileSync(variants.standard, places);

  // A save removed after the list was read: the alert alone, back still there.
  await page.click('.career-back');
  await page.waitForSelector('.career-card');
  const saved = join(h.data.careers.saves, dated);
  renameSync(saved, `${saved}.away`);
  await page.click(`.career-card[data-id="${dated}"] .button-primary`);
  await page.waitForSelector('.career-page .catalog-error');
  const alert = await text(page, '.career-page .catalog-error');
  h.check(/Не удалось открыть карьеру/.test(alert) && /Сохранение карьеры не найдено/.test(alert), 'a vanished save shows the alert', alert);
  h.check(await page.locator('.career-hero, .career-section').count() === 0, 'nothing else beside the alert');
  renameSync(`${saved}.away`, saved);
  await page.click('.career-back');
  await page.waitForSelector('.career-card');
  await h.layoutCheck(page, 'careers after the tests');
  await page.context().close();

  // Screenshots: every view in both languages at both window sizes, one
  // page each, moving through the views as a player would.
  for (const language of ['ru', 'en'])
    for (const [width, height] of [[1200, 760], [900, 620]]) {
      const p = await h.newPage({ width, height }, { language });
      const shot = (view) => h.screenshot(p, `${view}-${language}-${width}x${height}`);
      const scrollTo = (selector) => p.locator(selector).first().evaluate((el) => el.scrollIntoView());
      try {
        await openList(p);
        await shot('careers-list');
        await p.click(`.career-card[data-id="${dated}"] .button-primary`);
        await p.waitForSelector('.career-hero');
        // The places section above the seasons loads on its own; shoot the details once it is in.
        await p.waitForSelector('.european-places .career-table');
        await shot('career-details');
        await scrollTo('.career-seasons');
        await shot('career-seasons');
        await p.click('.career-back');
        await p.click(`.career-card[data-id="${journaled}"] .button-primary`);
        await p.waitForSelector('.career-journal .career-table');
        for (const [k, view] of ['fixtures', 'tables', 'players'].entries()) {
          await p.locator('.career-journal .career-tab').nth(k).click();
          await p.waitForSelector('.career-journal .career-table');
          await scrollTo('.career-journal');
          await shot(`career-journal-${view}`);
        }
        await p.waitForSelector('.european-places .career-table');
        for (const [k, view] of ['next', 'ranking', 'this'].entries()) {
          await p.locator('.european-places .career-tab').nth(k).click();
          await scrollTo('.european-places');
          await shot(`career-places-${view}`);
        }
      } catch (e) {
        h.check(false, `screenshots ${language} ${width}x${height}`, String(e));
      } finally {
        await p.context().close();
      }
    }
});
