// The home page over the "catalog-1000" stand-in (1000 releases, the most a
// catalog may hold) in Chromium: every card stays in the page, so the
// keyboard walks the cards in their order, the search finds any of them and
// the focus stays where it was while the wheel turns the list under a
// resting pointer; the hover shield is up only while the wheel turns and a
// move of the pointer takes it away at once. Screenshots of the list
// scrolled halfway in both languages and both window sizes.
import { startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'catalog-1000', name: 'long-list' });
// Two builds of one project show as one card.
const CARDS = h.data.releases.length - 1;

async function openLongList(page) {
  await h.open(page);
  await page.waitForFunction((n) => document.querySelectorAll('.catalog-sections .mod-card').length === n, CARDS);
}
const cardIds = (page) => page.evaluate(() => [...document.querySelectorAll('.catalog-sections .mod-card')].map((c) => c.dataset.release));
// The card of what has the focus, or what it is.
const focusedCard = (page) => page.evaluate(() => document.activeElement?.closest('.mod-card')?.dataset.release ?? document.activeElement?.tagName);
const underPointer = (page, x, y) => page.evaluate(([px, py]) => {
  const el = document.elementFromPoint(px, py);
  if (!el) return 'nothing';
  if (el.classList.contains('scroll-shield-cover')) return 'shield';
  const card = el.closest('.mod-card');
  return card ? `card${card.matches(':hover') ? ' hovered' : ''}` : el.className;
}, [x, y]);

await h.run(async () => {
  const page = await h.newPage({ width: 1200, height: 760 });
  await openLongList(page);
  const ids = await cardIds(page);
  h.check(ids.length === CARDS, `all ${CARDS} cards are in the page`, String(ids.length));

  // The keyboard walks the cards in their order, none left out, from the first
  // and from deep in the list. A card whose only button is disabled (its Title
  // Update does not match the game's) has nothing to stop at.
  const reachable = await page.evaluate(() => [...document.querySelectorAll('.catalog-sections .mod-card')]
    .filter((c) => c.querySelector('button:not(:disabled), a[href]')).map((c) => c.dataset.release));
  h.check(reachable.length > CARDS / 2, 'most cards have a control to reach', String(reachable.length));
  for (const start of [0, Math.floor(reachable.length * 0.9)]) {
    await page.evaluate((id) => document.querySelector(`.mod-card[data-release="${id}"]`).querySelector('button:not(:disabled), a[href]').focus(), reachable[start]);
    const seen = [await focusedCard(page)];
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      const id = await focusedCard(page);
      if (id !== seen[seen.length - 1]) seen.push(id);
    }
    const expected = reachable.slice(start, start + seen.length);
    h.check(JSON.stringify(seen) === JSON.stringify(expected), `Tab from the reachable card ${start + 1} visits the next ones in order`,
      `${seen.slice(0, 8).join(', ')} … against ${expected.slice(0, 8).join(', ')}`);
    const inView = await page.evaluate(() => {
      const r = document.activeElement.getBoundingClientRect();
      const a = document.querySelector('.launcher-scroll').getBoundingClientRect();
      return r.top >= a.top - 1 && r.bottom <= a.bottom + 1;
    });
    h.check(inView, `the focused control after the reachable card ${start + 1} is scrolled into view`);
  }

  // The wheel turns the list under a resting pointer: the focus stays, the
  // shield takes the pointer while it turns, the card under the pointer is
  // hovered again at rest.
  await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTo(0, 0));
  await page.evaluate((id) => document.querySelector(`.mod-card[data-release="${id}"]`).querySelector('button:not(:disabled), a[href]').focus(), reachable[2]);
  const focusBefore = await focusedCard(page);
  const grid = await page.locator('.catalog-sections .mod-grid').first().boundingBox();
  const x = grid.x + 120;
  const y = 420;
  await page.mouse.move(x, y);
  const top0 = await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTop);
  for (let i = 0; i < 15; i++) await page.mouse.wheel(0, 100);
  const during = await underPointer(page, x, y);
  const top1 = await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTop);
  h.check(top1 > top0 + 500, 'the wheel over the shield scrolls the list', `${top0} -> ${top1}`);
  h.check(during === 'shield', 'while the wheel turns the shield is under the pointer', during);
  const atRest = await h.until(() => underPointer(page, x, y), (v) => v === 'card hovered', { timeout: 10_000 });
  h.check(atRest === 'card hovered', 'at rest the card under the pointer is hovered', atRest);
  h.check(await focusedCard(page) === focusBefore, 'the focus stays on its card through the scroll', await focusedCard(page));
  for (let i = 0; i < 3; i++) await page.mouse.wheel(0, 100);
  await page.mouse.move(x + 6, y + 4);
  const moved = await underPointer(page, x + 6, y + 4);
  h.check(moved.startsWith('card'), 'a move of the pointer right after the wheel takes the shield away', moved);

  // The search finds any of the thousand, and clearing it brings every card back.
  const search = page.getByRole('searchbox', { name: 'Поиск модов' });
  await search.fill('League 995');
  const found = await h.until(() => page.$$eval('.catalog-sections .mod-card h3', (e) => e.map((x) => x.textContent)), (t) => t.length === 1);
  h.check(JSON.stringify(found) === JSON.stringify(['Stand-in League 995']), 'the search finds a release deep in the list', JSON.stringify(found));
  await search.fill('league 1');
  const titles = await h.until(() => page.$$eval('.catalog-sections .mod-card h3', (e) => e.map((x) => x.textContent)), (t) => t.length < CARDS);
  const expectedOnes = Array.from({ length: 995 }, (_, i) => `Stand-in League ${i + 1}`).filter((t) => t.toLowerCase().includes('league 1'));
  h.check(titles.length === expectedOnes.length && titles.every((t) => t.toLowerCase().includes('league 1')),
    `"league 1" finds its ${expectedOnes.length} releases`, String(titles.length));
  await search.fill('');
  h.check((await h.until(() => cardIds(page), (v) => v.length === CARDS)).length === CARDS, 'a cleared search shows every card again');
  await page.context().close();

  await h.screenshots('long-list-halfway', async (p) => {
    await openLongList(p);
    await p.evaluate(() => {
      const s = document.querySelector('.launcher-scroll');
      s.scrollTo(0, s.scrollHeight / 2);
    });
  });
});
