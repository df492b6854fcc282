// The home page over the "catalog-1000" stand-in (1000 releases, the most a
// catalog may hold) in Chromium. The grids draw only the rows near the view,
// each card placed in its whole list (aria-posinset, aria-setsize), with the
// rows between kept as space. Yet the keyboard walks the cards in their
// order, none left out, the search finds any of them, the focus stays on its
// card while the wheel or the keys scroll it far away, and however the list
// is scrolled (the wheel, PageDown, the arrow keys, the scrollbar's thumb, a
// script) the view at rest shows cards, never the kept space, and the cards
// in it follow each other. After a click on a card's title every scrolling
// key moves the list; a search typed deep in the list shows its results from
// their top. The hover shield is up only while the wheel
// turns and a move of the pointer takes it away at once. Screenshots of the
// list scrolled halfway in both languages and both window sizes.
import { startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'catalog-1000', name: 'long-list', scrollbars: true });
// Two builds of one project show as one card.
const CARDS = h.data.releases.length - 1;

const sectionCounts = (page) => page.$$eval('.catalog-section .section-heading .counter', (e) => e.map((x) => Number(x.textContent)));
const counted = async (page) => (await sectionCounts(page)).reduce((a, b) => a + b, 0);
async function openLongList(page) {
  await h.open(page);
  await page.waitForFunction((n) => [...document.querySelectorAll('.catalog-section .section-heading .counter')]
    .reduce((a, e) => a + Number(e.textContent), 0) === n && document.querySelector('.catalog-sections .mod-card'), CARDS);
}
const scrollTop = (page) => page.evaluate(() => document.querySelector('.launcher-scroll').scrollTop);
// The cards in the page (the drawn ones), in page order: the list they are
// in (0 main, 1 add-ons), their place in it, whether they have a control to
// reach, and where they are against the scroll area's view.
const drawnCards = (page) => page.evaluate(() => {
  const a = document.querySelector('.launcher-scroll').getBoundingClientRect();
  const sections = [...document.querySelectorAll('.catalog-section')];
  return [...document.querySelectorAll('.catalog-sections .mod-card')].map((c) => {
    const r = c.getBoundingClientRect();
    return {
      id: c.dataset.release, list: sections.indexOf(c.closest('.catalog-section')), pos: Number(c.getAttribute('aria-posinset')),
      size: Number(c.getAttribute('aria-setsize')), reachable: Boolean(c.querySelector('button:not(:disabled), a[href]')),
      top: Math.round(r.top * 10) / 10, inView: r.bottom > a.top + 1 && r.top < a.bottom - 1,
    };
  });
});
// What is wrong with the view, or null: kept space showing in it, no card in
// it, or cards in it that do not follow each other in their list.
const viewFault = (page) => page.evaluate(() => {
  const a = document.querySelector('.launcher-scroll').getBoundingClientRect();
  const sections = [...document.querySelectorAll('.catalog-section')];
  const showing = (e) => {
    const r = e.getBoundingClientRect();
    return r.height > 0 && r.bottom > a.top + 1 && r.top < a.bottom - 1;
  };
  const space = [...document.querySelectorAll('.catalog-sections .mod-grid-space')].filter(showing);
  if (space.length) return `kept space in view (${space.map((e) => Math.round(e.getBoundingClientRect().top)).join(', ')})`;
  const cards = [...document.querySelectorAll('.catalog-sections .mod-card')].filter(showing)
    .map((c) => [sections.indexOf(c.closest('.catalog-section')), Number(c.getAttribute('aria-posinset'))]);
  if (cards.length === 0) return document.querySelector('.catalog-sections .mod-card') ? 'no card in view' : null;
  for (let i = 1; i < cards.length; i++)
    if (cards[i][0] === cards[i - 1][0] && cards[i][1] !== cards[i - 1][1] + 1) return `cards in view do not follow: ${cards.map((c) => c.join(':')).join(' ')}`;
  return null;
});
// A grid that holds back its cards while a fast scroll runs is marked busy.
const busyGrids = (page) => page.$$eval('.catalog-sections .mod-grid[aria-busy="true"]', (e) => e.length);
// Reads the page until two reads a frame apart agree and no grid holds its
// cards back: the list at rest. A scroll's rows are drawn in slices, which a
// loaded machine may spread over more than two frames, so a view still
// showing kept space is given a few seconds before the checks judge it.
const atRest = (page) => {
  const since = Date.now();
  return h.until(async () => {
    const read = async () => JSON.stringify([await scrollTop(page), (await drawnCards(page)).filter((c) => c.inView), await busyGrids(page)]);
    const a = await read();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    return a === (await read()) && await busyGrids(page) === 0 && (await viewFault(page) === null || Date.now() - since > 5_000);
  }, Boolean, { timeout: 20_000 });
};
// The card of what has the focus, or what it is.
const focusedCard = (page) => page.evaluate(() => document.activeElement?.closest('.mod-card')?.dataset.release ?? document.activeElement?.tagName);
const focusCard = (page, id, preventScroll = false) => page.evaluate(([cardId, keep]) =>
  document.querySelector(`.mod-card[data-release="${cardId}"]`).querySelector('button:not(:disabled), a[href]').focus({ preventScroll: keep }), [id, preventScroll]);
const underPointer = (page, x, y) => page.evaluate(([px, py]) => {
  const el = document.elementFromPoint(px, py);
  if (!el) return 'nothing';
  if (el.classList.contains('scroll-shield-cover')) return 'shield';
  const card = el.closest('.mod-card');
  return card ? `card${card.matches(':hover') ? ' hovered' : ''}` : el.className;
}, [x, y]);
const key = (c) => c.list * 100_000 + c.pos;

await h.run(async () => {
  const page = await h.newPage({ width: 1200, height: 760 });
  await openLongList(page);
  const counts = await sectionCounts(page);
  h.check(counts.reduce((a, b) => a + b, 0) === CARDS, `the two lists count all ${CARDS} cards`, JSON.stringify(counts));
  const first = await drawnCards(page);
  h.check(first.length > 0 && first.length < CARDS / 10, 'only the cards near the view are drawn', `${first.length} of ${CARDS}`);
  h.check(first.every((c, i) => c.size === counts[c.list] && (i === 0 || c.list !== first[i - 1].list || c.pos === first[i - 1].pos + 1)),
    'each drawn card is placed in its whole list, in order', JSON.stringify(first.slice(0, 4)));
  h.check(await viewFault(page) === null, 'at the top the view shows cards that follow each other', await viewFault(page));
  // A card that stays drawn while the rows before it give way to kept space
  // is the same element.
  await page.evaluate(() => {
    const s = document.querySelector('.launcher-scroll');
    s.scrollBy(0, document.querySelector('.catalog-sections .mod-grid').getBoundingClientRect().top - s.getBoundingClientRect().top);
  });
  await atRest(page);
  const kept = (await drawnCards(page)).filter((c) => c.list === 0).at(-1);
  const keptElement = await page.$(`.mod-card[data-release="${kept.id}"]`);
  await page.evaluate(() => document.querySelector('.launcher-scroll').scrollBy(0, 1500));
  await atRest(page);
  h.check(await page.evaluate(([el, id]) => el.isConnected && document.querySelector(`.mod-card[data-release="${id}"]`) === el &&
      [...document.querySelector('.catalog-sections .mod-grid').children].find((e) => !e.classList.contains('mod-grid-probe'))
        .classList.contains('mod-grid-space'), [keptElement, kept.id]),
    'a card that stays drawn while the rows before it go is the same element', `card ${kept.pos}`);

  // The keyboard walks the cards in their order, none left out, from the
  // first and from deep in the list. A card whose only button is disabled
  // (its Title Update does not match the game's) has nothing to stop at: each
  // card passed over was drawn at that moment without a control to reach.
  for (const [where, at] of [['the first', 0], ['deep in the list', 0.9]]) {
    await page.evaluate((f) => {
      const s = document.querySelector('.launcher-scroll');
      s.scrollTo(0, (s.scrollHeight - s.clientHeight) * f);
    }, at);
    await atRest(page);
    const start = (await drawnCards(page)).find((c) => c.inView && c.reachable);
    await focusCard(page, start.id);
    const seen = [start];
    const known = new Map();
    const faults = [];
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      const cards = await drawnCards(page);
      for (const c of cards) known.set(key(c), c);
      const id = await focusedCard(page);
      const c = cards.find((x) => x.id === id);
      if (!c) {
        faults.push(`Tab ${i + 1} left the cards for ${id}`);
        break;
      }
      if (c.id !== seen[seen.length - 1].id) seen.push(c);
    }
    for (let i = 1; i < seen.length; i++) {
      const [a, b] = [seen[i - 1], seen[i]];
      if (key(b) <= key(a)) faults.push(`${a.list}:${a.pos} then ${b.list}:${b.pos}`);
      const between = [];
      if (a.list === b.list) for (let p = a.pos + 1; p < b.pos; p++) between.push(a.list * 100_000 + p);
      else {
        for (let p = a.pos + 1; p <= counts[a.list]; p++) between.push(a.list * 100_000 + p);
        for (let p = 1; p < b.pos; p++) between.push(b.list * 100_000 + p);
      }
      for (const k of between) {
        const skipped = known.get(k);
        if (!skipped) faults.push(`card ${k} between ${a.pos} and ${b.pos} was never drawn`);
        else if (skipped.reachable) faults.push(`card ${skipped.list}:${skipped.pos} with a control was passed over`);
      }
    }
    h.check(seen.length > 20 && faults.length === 0, `Tab from ${where} card visits the next ones in order`,
      `${seen.length} cards; ${faults.slice(0, 4).join('; ')}`);
    const inView = await page.evaluate(() => {
      const r = document.activeElement.getBoundingClientRect();
      const a = document.querySelector('.launcher-scroll').getBoundingClientRect();
      return r.top >= a.top - 1 && r.bottom <= a.bottom + 1;
    });
    h.check(inView, `the focused control after Tab from ${where} card is scrolled into view`);
  }

  // The wheel turns the list under a resting pointer: the focus stays, the
  // shield takes the pointer while it turns, the card under the pointer is
  // hovered again at rest.
  await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTo(0, 0));
  await atRest(page);
  const third = (await drawnCards(page)).filter((c) => c.reachable)[2];
  await focusCard(page, third.id);
  const grid = await page.locator('.catalog-sections .mod-grid').first().boundingBox();
  const x = grid.x + 120;
  const y = 420;
  await page.mouse.move(x, y);
  const top0 = await scrollTop(page);
  // What lies under the pointer is read as each wheel event has been handled
  // (the window's listener runs after the scroll area's), not after the
  // turns: on a busy machine the shield may rest before a later read.
  await page.evaluate(([px, py]) => {
    window.kvnUnderWheel = [];
    window.addEventListener('wheel', () => {
      const el = document.elementFromPoint(px, py);
      window.kvnUnderWheel.push(el && el.classList.contains('scroll-shield-cover') ? 'shield' : (el ? el.className : 'nothing'));
    }, { passive: true });
  }, [x, y]);
  for (let i = 0; i < 15; i++) await page.mouse.wheel(0, 100);
  const heard = await page.evaluate(() => window.kvnUnderWheel);
  const during = heard.length > 0 && heard.every((v) => v === 'shield') ? 'shield' : heard.join(', ');
  const top1 = await scrollTop(page);
  h.check(top1 > top0 + 500, 'the wheel over the shield scrolls the list', `${top0} -> ${top1}`);
  h.check(during === 'shield', 'while the wheel turns the shield is under the pointer', during);
  const hovered = await h.until(() => underPointer(page, x, y), (v) => v === 'card hovered', { timeout: 10_000 });
  h.check(hovered === 'card hovered', 'at rest the card under the pointer is hovered', hovered);
  h.check(await focusedCard(page) === third.id, 'the focus stays on its card through the scroll', await focusedCard(page));
  for (let i = 0; i < 3; i++) await page.mouse.wheel(0, 100);
  await page.mouse.move(x + 6, y + 4);
  const moved = await underPointer(page, x + 6, y + 4);
  h.check(moved.startsWith('card'), 'a move of the pointer right after the wheel takes the shield away', moved);

  // PageDown with the focus on a card and the pointer over the list: every
  // press moves the list on and the view at rest shows cards in order; the
  // focus stays on its card far above, and Tab then goes on to the next one.
  await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTo(0, 0));
  await atRest(page);
  const cardsAtTop = (await drawnCards(page)).filter((c) => c.reachable);
  await focusCard(page, cardsAtTop[0].id);
  await page.mouse.move(x, y);
  const pageFaults = [];
  let last = await scrollTop(page);
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press('PageDown');
    await atRest(page);
    const now = await scrollTop(page);
    if (now <= last) pageFaults.push(`press ${i + 1}: scrollTop ${last} -> ${now}`);
    const fault = await viewFault(page);
    if (fault) pageFaults.push(`press ${i + 1}: ${fault}`);
    last = now;
  }
  h.check(pageFaults.length === 0, 'PageDown moves the list on at each press and shows cards in order', pageFaults.slice(0, 4).join('; '));
  h.check(await focusedCard(page) === cardsAtTop[0].id, 'the focus stays on its card through the keyboard scroll', await focusedCard(page));
  // A card may hold two controls ("What's new" and its main button).
  for (let i = 0; i < 4 && await focusedCard(page) === cardsAtTop[0].id; i++) await page.keyboard.press('Tab');
  h.check(await focusedCard(page) === cardsAtTop[1].id, 'Tab then goes on to the next card', await focusedCard(page));
  await atRest(page);
  h.check((await drawnCards(page)).some((c) => c.id === cardsAtTop[1].id && c.inView) && await viewFault(page) === null,
    'and scrolls it back into view among cards in order', await viewFault(page));

  // The scrollbar's thumb dragged to the middle of its track: the list
  // follows and rests where the thumb left it, showing cards in order.
  const area = await page.evaluate(() => {
    const s = document.querySelector('.launcher-scroll');
    const r = s.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, right: r.right, bar: s.offsetWidth - s.clientWidth, max: s.scrollHeight - s.clientHeight };
  });
  h.check(area.bar > 0, 'the scroll area shows its scrollbar', String(area.bar));
  await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTo(0, 0));
  await atRest(page);
  // The thumb at the top of its track, below the scrollbar's arrow button.
  const barX = area.right - Math.max(2, area.bar / 2);
  const grab = area.top + area.bar + 7;
  await page.mouse.move(barX, grab);
  await new Promise((r) => setTimeout(r, 200));
  await page.mouse.down();
  for (let i = 1; i <= 20; i++) await page.mouse.move(barX, grab + ((area.top + area.bottom) / 2 - grab) * (i / 20));
  await page.mouse.up();
  await atRest(page);
  const draggedTop = await scrollTop(page);
  h.check(draggedTop > area.max * 0.35 && draggedTop < area.max * 0.65, 'the thumb dragged halfway takes the list halfway', `${draggedTop} of ${area.max}`);
  h.check(await viewFault(page) === null, 'there the view shows cards in order', await viewFault(page));
  const dragged = (await drawnCards(page)).filter((c) => c.inView);
  await new Promise((r) => setTimeout(r, 500));
  const later = (await drawnCards(page)).filter((c) => c.inView);
  h.check(JSON.stringify(later) === JSON.stringify(dragged) && await scrollTop(page) === draggedTop,
    'the view rests where the thumb left it', `${JSON.stringify(dragged[0])} -> ${JSON.stringify(later[0])}`);

  // Up from there with the arrow key, through rows not drawn before: each
  // press moves the cards in view down by one step, none jumps.
  await focusCard(page, dragged.find((c) => c.reachable).id, true);
  const arrowFaults = [];
  for (let i = 0; i < 24; i++) {
    const before = (await drawnCards(page)).filter((c) => c.inView);
    await page.keyboard.press('ArrowUp');
    await atRest(page);
    const fault = await viewFault(page);
    if (fault) arrowFaults.push(`press ${i + 1}: ${fault}`);
    const anchor = before[before.length - 1];
    const same = (await drawnCards(page)).find((c) => c.id === anchor.id);
    const step = same ? same.top - anchor.top : null;
    if (step === null || step < 20 || step > 60) arrowFaults.push(`press ${i + 1}: card ${anchor.list}:${anchor.pos} moved ${step}`);
  }
  h.check(arrowFaults.length === 0, 'ArrowUp from the middle moves the view one step at a time, cards in order', arrowFaults.slice(0, 4).join('; '));

  // A drag of the thumb that moves the list on by more than a view at each
  // step draws no cards while it runs (each view it passes would cost a
  // whole view of new cards a frame): the grids are marked busy and show the
  // outlines of their cards, and once the thumb rests the view shows cards
  // in order. A step that comes later than the rest time draws its view, so
  // a busy machine may need another drag to see one.
  const fastDrag = await h.until(async () => {
    await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTo(0, 0));
    await atRest(page);
    await page.evaluate(() => {
      const watch = { busySeen: false, drawnWhileBusy: 0 };
      window.__kvnFastDrag = watch;
      const cardsIn = (n) => (n.nodeType !== 1 ? [] : n.matches('.mod-card') ? [n] : [...n.querySelectorAll('.mod-card')]);
      // Each grid's mark is followed through the records in their order (an
      // attribute record's old value is the mark before it), so a card counts
      // by whether its grid was busy when it was added, not when the records came.
      watch.observer = new MutationObserver((records) => {
        const marks = new Map();
        const markOf = (grid) => {
          if (!marks.has(grid)) {
            const first = records.find((x) => x.type === 'attributes' && x.target === grid);
            marks.set(grid, first ? first.oldValue : grid.getAttribute('aria-busy'));
          }
          return marks.get(grid);
        };
        records.forEach((r, i) => {
          if (r.type === 'attributes') {
            markOf(r.target);
            const next = records.slice(i + 1).find((x) => x.type === 'attributes' && x.target === r.target);
            const now = next ? next.oldValue : r.target.getAttribute('aria-busy');
            marks.set(r.target, now);
            watch.busySeen ||= now === 'true';
            return;
          }
          const grid = r.target.closest?.('.mod-grid');
          if (grid && markOf(grid) === 'true') watch.drawnWhileBusy += [...r.addedNodes].flatMap(cardsIn).length;
        });
      });
      watch.observer.observe(document.querySelector('.catalog-sections'),
        { subtree: true, childList: true, attributes: true, attributeOldValue: true, attributeFilter: ['aria-busy'] });
    });
    await page.mouse.move(barX, grab);
    await page.mouse.down();
    for (let i = 1; i <= 24; i++) await page.mouse.move(barX, grab + (area.bottom - area.bar - grab) * 0.9 * (i / 24));
    const during = await page.evaluate(() => ({ busy: document.querySelectorAll('.catalog-sections .mod-grid[aria-busy="true"]').length,
      outlines: [...document.querySelectorAll('.catalog-sections .mod-grid-space')].some((e) => getComputedStyle(e).backgroundImage.includes('gradient')) }));
    await page.mouse.up();
    await atRest(page);
    const seen = await page.evaluate(() => {
      const { busySeen, drawnWhileBusy, observer } = window.__kvnFastDrag;
      observer.disconnect();
      return { busySeen, drawnWhileBusy };
    });
    return { ...seen, ...during, top: await scrollTop(page), fault: await viewFault(page) };
  }, (r) => r.busySeen, { timeout: 60_000 });
  h.check(fastDrag.busySeen, 'a fast drag of the thumb holds the cards back, the grids marked busy', JSON.stringify(fastDrag));
  h.check(fastDrag.drawnWhileBusy === 0, 'no card is drawn while a grid is busy', JSON.stringify(fastDrag));
  h.check(fastDrag.outlines, 'the rows left out show the outlines of their cards', JSON.stringify(fastDrag));
  h.check(fastDrag.top > area.max * 0.6 && fastDrag.fault === null && await busyGrids(page) === 0,
    'once the thumb rests the view shows cards in order', JSON.stringify(fastDrag));

  // A script's scroll to the end rests there with the last card in view; Home brings the first back.
  const end = await h.until(async () => {
    await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTo(0, 1e9));
    await atRest(page);
    return page.evaluate(() => {
      const s = document.querySelector('.launcher-scroll');
      return s.scrollTop + s.clientHeight >= s.scrollHeight - 1;
    });
  }, Boolean, { timeout: 20_000 });
  const lastCards = (await drawnCards(page)).filter((c) => c.inView);
  h.check(end && lastCards.some((c) => c.list === counts.length - 1 && c.pos === counts[counts.length - 1]) && await viewFault(page) === null,
    'a script\'s scroll to the end shows the last card', await viewFault(page));
  await page.keyboard.press('Home');
  await atRest(page);
  h.check(await scrollTop(page) === 0 && (await drawnCards(page)).some((c) => c.inView && c.list === 0 && c.pos === 1) && await viewFault(page) === null,
    'Home brings the first cards back', await viewFault(page));

  // A click on a card's title (nothing there takes the focus itself), then
  // the scrolling keys: each moves the list, also once the clicked card's
  // row is no longer drawn.
  await page.evaluate(() => {
    const s = document.querySelector('.launcher-scroll');
    s.scrollBy(0, document.querySelector('.catalog-sections .mod-grid').getBoundingClientRect().top - s.getBoundingClientRect().top);
  });
  await atRest(page);
  const title = await page.locator('.catalog-sections .mod-card h3').first().boundingBox();
  await page.mouse.click(title.x + title.width / 2, title.y + title.height / 2);
  const keyFaults = [];
  for (const [k, meant] of [['End', 'end'], ['Home', 'top'], ['PageDown', 'down'], ['PageDown', 'down'], ['ArrowDown', 'down'],
    ['Space', 'down'], ['PageUp', 'up'], ['End', 'end'], ['ArrowUp', 'up'], ['Shift+Space', 'up'], ['Home', 'top']]) {
    const before = await scrollTop(page);
    await page.keyboard.press(k);
    await atRest(page);
    const now = await scrollTop(page);
    const max = await page.evaluate(() => { const s = document.querySelector('.launcher-scroll'); return s.scrollHeight - s.clientHeight; });
    const ok = meant === 'end' ? now >= max - 1 : meant === 'top' ? now === 0 : meant === 'down' ? now > before : now < before;
    const fault = await viewFault(page);
    if (!ok || fault) keyFaults.push(`${k}: ${before} -> ${now} of ${max}${fault ? `; ${fault}` : ''}`);
  }
  h.check(keyFaults.length === 0, 'after a click on a card\'s title every scrolling key moves the list and shows cards', keyFaults.join('; '));
  h.check(await page.evaluate(() => document.querySelector(':focus-visible') === null || getComputedStyle(document.querySelector(':focus-visible')).outlineStyle === 'none'),
    'and no control shows a focus ring the player did not give');

  // A wider window puts more cards in a row: the rows are drawn anew, the
  // focus stays on its card and the view shows cards in order.
  await page.evaluate(() => {
    const s = document.querySelector('.launcher-scroll');
    s.scrollTo(0, (s.scrollHeight - s.clientHeight) / 3);
  });
  await atRest(page);
  const before = (await drawnCards(page)).find((c) => c.inView && c.reachable);
  await focusCard(page, before.id);
  for (const [width, height] of [[1920, 1080], [1200, 760]]) {
    await page.setViewportSize({ width, height });
    await atRest(page);
    h.check(await focusedCard(page) === before.id && await viewFault(page) === null,
      `at ${width}×${height} the focus stays on its card and the view shows cards in order`, `${await focusedCard(page)}; ${await viewFault(page)}`);
  }

  // The search finds any of the thousand, and clearing it brings every card back.
  // Typed deep in the list, it shows its results from their top.
  await page.evaluate(() => {
    const s = document.querySelector('.launcher-scroll');
    s.scrollTo(0, (s.scrollHeight - s.clientHeight) * 0.6);
  });
  await atRest(page);
  const search = page.getByRole('searchbox', { name: 'Поиск модов' });
  await search.fill('League 995');
  const found = await h.until(() => page.$$eval('.catalog-sections .mod-card h3', (e) => e.map((x) => x.textContent)), (t) => t.length === 1);
  h.check(JSON.stringify(found) === JSON.stringify(['Stand-in League 995']), 'the search finds a release deep in the list', JSON.stringify(found));
  await atRest(page);
  h.check(await scrollTop(page) === 0 && (await drawnCards(page)).some((c) => c.inView && c.pos === 1),
    'and shows it from the top of the results', String(await scrollTop(page)));
  await search.fill('league 1');
  const expectedOnes = Array.from({ length: 995 }, (_, i) => `Stand-in League ${i + 1}`).filter((t) => t.toLowerCase().includes('league 1'));
  const ones = await h.until(() => counted(page), (n) => n === expectedOnes.length);
  const titles = await page.$$eval('.catalog-sections .mod-card h3', (e) => e.map((x) => x.textContent));
  h.check(ones === expectedOnes.length && titles.length > 0 && titles.every((t) => t.toLowerCase().includes('league 1')),
    `"league 1" finds its ${expectedOnes.length} releases`, `${ones}: ${titles.slice(0, 3).join(', ')}`);
  await search.fill('');
  h.check(await h.until(() => counted(page), (n) => n === CARDS) === CARDS, 'a cleared search shows every card again');
  await page.context().close();

  await h.screenshots('long-list-halfway', async (p) => {
    await openLongList(p);
    await p.evaluate(() => {
      const s = document.querySelector('.launcher-scroll');
      s.scrollTo(0, s.scrollHeight / 2);
    });
    await atRest(p);
  });
});
