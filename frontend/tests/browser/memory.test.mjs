// The page keeps nothing for an action it repeats, in Chromium over the
// "library" stand-in: after warm-up rounds of a language switch there and
// back, the home page to the library and back, a search typed and cleared,
// the changes dialog opened and closed and the window made small and large
// again, as many rounds again leave the page, once collected, with the same
// DOM nodes and event listeners and about the same script heap. Counts of
// rounds, not time: each step waits for what it brings. (The real window's
// engine is measured by shell.window_memory and bench/window/window_use.sh.)
import { startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'library', name: 'memory' });
const WARM_UP = 5;
const ROUNDS = 30;
// What the engine itself keeps growing for a while (compiled code, its own
// performance entries): a page that kept a card or a page per round would
// keep far more.
const HEAP_BOUND = 2 * 1024 * 1024;

await h.run(async () => {
  const page = await h.newPage({ width: 1200, height: 760 });
  await h.open(page);
  await page.locator('.catalog-sections .mod-card').first().waitFor();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.enable');
  const measure = async () => {
    for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
    const heap = await cdp.send('Runtime.getHeapUsage');
    const dom = await cdp.send('Memory.getDOMCounters');
    return { heap: heap.usedSize, nodes: dom.nodes, listeners: dom.jsEventListeners, documents: dom.documents };
  };
  const heading = () => page.textContent('h1.page-title');
  const homeCards = page.locator('.catalog-sections .mod-card');
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  // The search box's value as a script sets it: typing would fill the
  // browser's own undo history, which is not the page's.
  const search = (text) => page.evaluate((value) => {
    const box = document.querySelector('.mod-search input');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, value);
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
  const all = await homeCards.count();
  const round = async () => {
    await page.click('.language-switch button[aria-label="English"]');
    await h.until(heading, (t) => t === 'Home');
    await page.click('.language-switch button[aria-label="Русский"]');
    await h.until(heading, (t) => t === 'Главная');
    await page.click('.sb-nav-item >> nth=1');
    await page.locator('.inner-page .mod-card').first().waitFor();
    await page.click('.sb-nav-item >> nth=0');
    await homeCards.first().waitFor();
    await search('zzzz-nothing');
    await h.until(() => homeCards.count(), (n) => n === 0);
    await search('');
    await h.until(() => homeCards.count(), (n) => n === all);
    await page.locator('.mod-changes-link').first().click();
    await page.locator('dialog[open]').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('dialog[open]').waitFor({ state: 'detached' });
    await page.setViewportSize({ width: 900, height: 620 });
    await frame();
    await page.setViewportSize({ width: 1200, height: 760 });
    await frame();
  };

  for (let i = 0; i < WARM_UP; i++) await round();
  const before = await measure();
  for (let i = 0; i < ROUNDS; i++) await round();
  const after = await measure();
  const said = `${JSON.stringify(before)} → ${JSON.stringify(after)}`;
  console.log(`after ${WARM_UP} and ${WARM_UP + ROUNDS} rounds: ${said}`);
  h.check(after.documents === before.documents, `${ROUNDS} more rounds leave the same documents`, said);
  h.check(after.listeners === before.listeners, `${ROUNDS} more rounds leave the same event listeners`, said);
  // A few nodes may still wait for the engine's own clean-up; a node a round is a leak.
  h.check(after.nodes <= before.nodes + 5, `${ROUNDS} more rounds leave no DOM nodes behind`, said);
  h.check(after.heap - before.heap <= HEAP_BOUND, `${ROUNDS} more rounds keep the script heap within ${HEAP_BOUND >> 20} MB`, said);
  await h.layoutCheck(page, 'home after the rounds');
});
