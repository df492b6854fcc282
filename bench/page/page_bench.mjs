// The page over a long catalog, in Debian's headless Chromium: the dev
// server runs the real catalog-cli over the "catalog-1000" stand-in data
// (1000 releases, the most a catalog may hold), the home page shows every
// card, and the pointer rests over the cards as a wheel scroll leaves it.
//
//   at rest   the page left alone through three silent "state" polls (15 s
//             apart): every main-thread task over 50 ms is counted;
//   scroll    the wheel turns over the cards from the top of the list to its
//             end: the gaps between drawn frames are counted, those over
//             50 ms as a share of all.
//
// Goal: at rest no task over 50 ms; in the scroll at most 5 % of the frames
// over 50 ms. The same run over the five-release "catalog" data gives the
// figures of a short list beside it. Exits 1 when the long list misses the goal.
//
//   node bench/page/page_bench.mjs --launcher L --dist D --preview-data P [--work W] [--scenario S]
//
// scripts/bench page builds what it needs and runs both lists.
import { join } from 'node:path';
import { parseArgs, startHarness } from '../../frontend/tests/browser/harness.mjs';

const args = parseArgs();
const scenario = args.scenario ?? 'catalog-1000';
const polls = 3;
const pollMs = 15_000;
const taskLimitMs = 50;
const frameLimitMs = 50;
const frameShareGoal = 0.05;

const h = await startHarness({ scenario, name: `page-bench-${scenario}` });
let exitCode = 0;
try {
  const context = await h.browser.newContext({ viewport: { width: 1200, height: 760 } });
  // Main-thread tasks over 50 ms and the gaps between frames, from the page's
  // own clock; recorded before the page's first script runs.
  await context.addInitScript(() => {
    window.__kvnBench = { tasks: [], frames: [], recording: false };
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__kvnBench.tasks.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: 'longtask', buffered: true });
    let last = null;
    const frame = (now) => {
      const b = window.__kvnBench;
      if (b.recording) {
        if (last !== null) b.frames.push(now - last);
        last = now;
      } else last = null;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const page = await context.newPage();
  page.setDefaultTimeout(120_000);
  const states = [];
  page.on('requestfinished', (r) => {
    if (new URL(r.url()).pathname === '/__launcher/catalog/state') states.push(Date.now());
  });
  await page.goto(h.base);
  const expected = h.data.releases.length;
  // Two builds of one project show as one card.
  await page.waitForFunction((n) => document.querySelectorAll('.catalog-sections .mod-card').length >= n - 1, expected);
  await page.evaluate(() => document.fonts.ready);
  const cards = await page.evaluate(() => document.querySelectorAll('.catalog-sections .mod-card').length);

  // The pointer over the first cards of the list, as the wheel leaves it.
  const grid = await page.locator('.catalog-sections .mod-grid').first().boundingBox();
  const pointer = { x: grid.x + Math.min(grid.width / 2, 300), y: Math.max(grid.y + 80, 320) };
  await page.mouse.move(pointer.x, pointer.y);
  await new Promise((r) => setTimeout(r, 1_000));

  // At rest: from now until the third silent poll after it has been drawn.
  const restStart = await page.evaluate(() => performance.now());
  const answeredBefore = states.length;
  const restEnd = Date.now() + polls * pollMs + 60_000;
  while (states.length < answeredBefore + polls && Date.now() < restEnd) await new Promise((r) => setTimeout(r, 250));
  await new Promise((r) => setTimeout(r, 2_000));
  const rest = await page.evaluate((from) => window.__kvnBench.tasks.filter((t) => t.start >= from), restStart);
  const restPolls = states.length - answeredBefore;

  // The scroll: one wheel notch (100 px) per step until the list's end shows.
  await page.evaluate(() => { window.__kvnBench.frames = []; window.__kvnBench.recording = true; });
  const scrollStart = await page.evaluate(() => performance.now());
  const began = Date.now();
  for (let i = 0; i < 5_000; i++) {
    await page.mouse.wheel(0, 100);
    if (i % 10 === 9) {
      const done = await page.evaluate(() => {
        const s = document.querySelector('.launcher-scroll');
        return s.scrollTop + s.clientHeight >= s.scrollHeight - 2;
      });
      if (done) break;
    }
  }
  await new Promise((r) => setTimeout(r, 500));
  const scrollMs = Date.now() - began;
  const { frames, tasks, scrollHeight } = await page.evaluate((from) => {
    window.__kvnBench.recording = false;
    return {
      frames: window.__kvnBench.frames,
      tasks: window.__kvnBench.tasks.filter((t) => t.start >= from),
      scrollHeight: document.querySelector('.launcher-scroll').scrollHeight,
    };
  }, scrollStart);
  await page.screenshot({ path: join(h.work, 'screenshots', 'page-bench-end.png') });

  const over = (list, limit) => list.filter((v) => v > limit);
  const restOver = over(rest.map((t) => t.duration), taskLimitMs);
  const slowFrames = over(frames, frameLimitMs);
  const share = frames.length === 0 ? 1 : slowFrames.length / frames.length;
  const max = (list) => (list.length === 0 ? 0 : Math.max(...list));
  const ms = (v) => `${Math.round(v)} ms`;
  console.log(`page over "${scenario}": ${cards} cards, ${scrollHeight} px of list`);
  console.log(`  at rest, ${restPolls} silent polls: ${restOver.length} tasks over ${taskLimitMs} ms` +
    (restOver.length ? ` (longest ${ms(max(restOver))}, together ${ms(restOver.reduce((a, b) => a + b, 0))})` : ''));
  console.log(`  scroll to the end: ${frames.length} frames in ${(scrollMs / 1000).toFixed(1)} s, ` +
    `${(share * 100).toFixed(1)} % over ${frameLimitMs} ms, longest gap ${ms(max(frames))}, ` +
    `${tasks.length} tasks over 50 ms (longest ${ms(max(tasks.map((t) => t.duration)))})`);
  const met = restPolls >= polls && restOver.length === 0 && share <= frameShareGoal;
  console.log(`  goal (no task over ${taskLimitMs} ms at rest, at most ${frameShareGoal * 100} % of frames over ${frameLimitMs} ms): ${met ? 'met' : 'missed'}`);
  if (!met && scenario === 'catalog-1000') exitCode = 1;
  await context.close();
} catch (e) {
  console.error(e?.stack ?? String(e));
  exitCode = 2;
} finally {
  await h.browser.close().catch(() => undefined);
  h.server.kill('SIGTERM');
}
process.exit(exitCode);
