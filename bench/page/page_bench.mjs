// The page over a long catalog, in Debian's headless Chromium: the dev
// server runs the real catalog-cli over the "catalog-1000" stand-in data
// (1000 releases, the most a catalog may hold) and the home page shows the
// list; the same runs over the "catalog-100" and "catalog-10" data give the
// shorter lists beside it.
//
//   at rest   the page left alone through three silent "state" polls (15 s
//             apart), under reduced motion so that the pixel background's
//             frames do not hide what the polls cost: the main-thread time
//             of the whole rest and every main-thread task over 50 ms;
//   scrolls   the list scrolled from its top, each way on its own: the wheel
//             (100 px a notch) under the pointer; PageDown, the arrow key
//             (150 presses) and a script (120 px a frame), each with the
//             pointer resting over the cards and with it away over the
//             sidebar; and the scrollbar's thumb dragged down its track.
//             Each runs three times (--rounds) and counts the gaps between
//             drawn frames (the share over 50 ms, over every round) and the
//             main-thread time per frame drawn while it scrolled (the middle
//             round's): the time includes what the last input left for
//             after it, the count leaves out the frames drawn at rest
//             afterwards, which would otherwise be most of a short list's.
//
// Goals: at rest no task over 50 ms, and the polls of 1000 releases cost
// at most 1.3× the main-thread time of those of 10; in every scroll at most
// 5 % of the frames over 50 ms, and a frame of the long list within 1.3× of
// the same scroll over 100 releases. Exits 1 when the long list misses one.
//
//   node bench/page/page_bench.mjs --launcher L --dist D --preview-data P [--work W]
//     [--parts rest,scrolls] [--ways PageDown,script] [--rounds N]
//
// scripts/bench page builds what it needs and runs it.
import { join } from 'node:path';
import { parseArgs, startHarness } from '../../frontend/tests/browser/harness.mjs';

const args = parseArgs();
const workRoot = args.work;
const polls = 3;
const pollMs = 15_000;
const taskLimitMs = 50;
const frameLimitMs = 50;
const frameShareGoal = 0.05;
const ratioGoal = 1.3;
const arrowPresses = 150;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ms = (v) => `${v.toFixed(1)} ms`;
const max = (list) => (list.length === 0 ? 0 : Math.max(...list));
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// One scenario's page, ready for its measures.
async function openPage(scenario, { reducedMotion = false } = {}) {
  const h = await startHarness({ scenario, name: `page-bench-${scenario}`, work: workRoot ? join(workRoot, scenario) : undefined, scrollbars: true });
  const context = await h.browser.newContext({ viewport: { width: 1200, height: 760 }, reducedMotion: reducedMotion ? 'reduce' : 'no-preference' });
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
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const states = [];
  page.on('requestfinished', (r) => {
    if (new URL(r.url()).pathname === '/__launcher/catalog/state') states.push(Date.now());
  });
  await page.goto(h.base);
  // Two builds of one project show as one card.
  const expected = h.data.releases.length - 1;
  // The lists' counters hold every card, of which the page draws those near the view.
  await page.waitForFunction((n) => document.querySelector('.catalog-sections .mod-card') && [...document.querySelectorAll('.catalog-section .section-heading .counter')]
    .reduce((a, e) => a + Number(e.textContent), 0) >= n, expected);
  await page.evaluate(() => document.fonts.ready);
  const taskTime = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
  };
  const close = async () => {
    await context.close().catch(() => undefined);
    await h.browser.close().catch(() => undefined);
    h.server.kill('SIGTERM');
  };
  return { h, page, states, taskTime, cards: expected, close };
}

async function restMeasure(scenario) {
  const p = await openPage(scenario, { reducedMotion: true });
  try {
    await sleep(2_000);
    const restStart = await p.page.evaluate(() => performance.now());
    const before = await p.taskTime();
    const answeredBefore = p.states.length;
    const restEnd = Date.now() + polls * pollMs + 60_000;
    while (p.states.length < answeredBefore + polls && Date.now() < restEnd) await sleep(250);
    await sleep(2_000);
    const time = (await p.taskTime()) - before;
    const tasks = await p.page.evaluate((from) => window.__kvnBench.tasks.filter((t) => t.start >= from), restStart);
    return { polls: p.states.length - answeredBefore, time, over: tasks.map((t) => t.duration).filter((d) => d > taskLimitMs) };
  } finally {
    await p.close();
  }
}

const scrollArea = (page) => page.evaluate(() => {
  const s = document.querySelector('.launcher-scroll');
  const r = s.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, scrollbar: s.offsetWidth - s.clientWidth };
});
const atEnd = (page) => page.evaluate(() => {
  const s = document.querySelector('.launcher-scroll');
  return s.scrollTop + s.clientHeight >= s.scrollHeight - 2;
});

// The ways of scrolling: each starts at the top with the pointer where it says.
const scrolls = [
  { name: 'wheel, pointer over the cards', pointer: 'over', run: async (page) => {
    for (let i = 0; i < 5_000; i++) {
      await page.mouse.wheel(0, 100);
      if (i % 10 === 9 && await atEnd(page)) break;
    }
  } },
  ...['over', 'away'].flatMap((pointer) => [
    { name: `PageDown, pointer ${pointer === 'over' ? 'over the cards' : 'away'}`, pointer, keys: true, run: async (page) => {
      for (let i = 0; i < 2_000; i++) {
        await page.keyboard.press('PageDown');
        if (i % 5 === 4 && await atEnd(page)) break;
      }
    } },
    { name: `ArrowDown ×${arrowPresses}, pointer ${pointer === 'over' ? 'over the cards' : 'away'}`, pointer, keys: true, run: async (page) => {
      for (let i = 0; i < arrowPresses; i++) await page.keyboard.press('ArrowDown');
    } },
    { name: `script 120 px a frame, pointer ${pointer === 'over' ? 'over the cards' : 'away'}`, pointer, run: (page) => page.evaluate(() => new Promise((done) => {
      const s = document.querySelector('.launcher-scroll');
      const step = () => {
        if (s.scrollTop + s.clientHeight >= s.scrollHeight - 2) return done();
        s.scrollBy(0, 120);
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    })) },
  ]),
  { name: 'scrollbar thumb dragged down', pointer: 'scrollbar', run: async (page) => {
    const a = await scrollArea(page);
    // The thumb at the top of its track, below the scrollbar's arrow button.
    const x = a.right - Math.max(2, a.scrollbar / 2);
    const from = a.top + a.scrollbar + 7;
    await page.mouse.move(x, from);
    await sleep(200);
    await page.mouse.down();
    const steps = 150;
    for (let i = 1; i <= steps; i++) await page.mouse.move(x, from + ((a.bottom - from - a.scrollbar) * i) / steps);
    await page.mouse.up();
  } },
];

// --ways PageDown,script (all by default) runs only the scrolls whose names start so.
const ways = args.ways ? args.ways.split(',') : null;
// --rounds N: each scroll runs N times over (3 by default).
const rounds = Math.max(1, Number(args.rounds ?? 3));
const chosen = (s) => ways === null || ways.some((w) => s.name.startsWith(w));

async function scrollMeasures(scenario) {
  const p = await openPage(scenario);
  const out = [];
  try {
    const { page } = p;
    const grid = await page.locator('.catalog-sections .mod-grid').first().boundingBox();
    const over = { x: grid.x + Math.min(grid.width / 2, 300), y: Math.max(grid.y + 80, 320) };
    const away = await page.locator('.launcher-sidebar, aside').first().boundingBox().then((b) => ({ x: b.x + b.width / 2, y: b.y + b.height - 40 }));
    for (const s of scrolls.filter(chosen)) {
      const runs = [];
      for (let round = 0; round < rounds; round++) {
        await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTo(0, 0));
        if (s.keys) {
          // The keys scroll the area that holds the focus: the first card's button.
          await page.evaluate(() => document.querySelector('.catalog-sections .mod-card button:not(:disabled)')?.focus({ preventScroll: true }));
        }
        if (s.pointer === 'over') await page.mouse.move(over.x, over.y);
        else if (s.pointer === 'away') await page.mouse.move(away.x, away.y);
        await sleep(1_000);
        await page.evaluate(() => { window.__kvnBench.frames = []; window.__kvnBench.recording = true; });
        const before = await p.taskTime();
        const began = Date.now();
        const top0 = await page.evaluate(() => document.querySelector('.launcher-scroll').scrollTop);
        await s.run(page);
        const scrolled = await page.evaluate(() => window.__kvnBench.frames.length);
        // The work the last input left for later is the scroll's own; the
        // frames drawn at rest after it are not, or a short list's run would
        // be mostly idle frames.
        await sleep(300);
        const time = (await p.taskTime()) - before;
        const { frames, top } = await page.evaluate(() => {
          window.__kvnBench.recording = false;
          return { frames: window.__kvnBench.frames, top: document.querySelector('.launcher-scroll').scrollTop };
        });
        runs.push({ frames, scrolled, time, seconds: (Date.now() - began) / 1000, distance: top - top0 });
      }
      // Frames over the limit are counted over every round; the time a frame
      // is the middle round's, as one round may meet a burst of other work.
      const all = runs.flatMap((r) => r.frames);
      const perFrame = median(runs.map((r) => (r.scrolled ? r.time / r.scrolled : Infinity)));
      out.push({ name: s.name, frames: median(runs.map((r) => r.scrolled)), share: all.length ? all.filter((f) => f > frameLimitMs).length / all.length : 1,
        longest: max(all), perFrame, distance: Math.min(...runs.map((r) => r.distance)) });
    }
    await page.screenshot({ path: join(p.h.work, 'screenshots', 'page-bench-end.png') });
    const scrollHeight = await page.evaluate(() => document.querySelector('.launcher-scroll').scrollHeight);
    return { cards: p.cards, scrollHeight, scrolls: out };
  } finally {
    await p.close();
  }
}

// --parts rest,scrolls (both by default) runs only the part named.
const parts = new Set((args.parts ?? 'rest,scrolls').split(','));

function reportRest(long, short) {
  const ratio = long.time / short.time;
  console.log(`at rest, ${long.polls} silent polls under reduced motion: main-thread time ${ms(long.time)} over 1000 releases, ` +
    `${ms(short.time)} over 10 (${ratio.toFixed(2)}×); tasks over ${taskLimitMs} ms: ${long.over.length}` +
    (long.over.length ? ` (longest ${ms(max(long.over))})` : ''));
  return long.polls >= polls && long.over.length === 0 && ratio <= ratioGoal;
}

function reportScrolls(long, short) {
  let met = true;
  console.log(`scrolls: ${long.cards} cards (${long.scrollHeight} px) against ${short.cards} (${short.scrollHeight} px)`);
  console.log(`  ${'way'.padEnd(42)} ${'frames'.padStart(6)} ${'>50 ms'.padStart(7)} ${'longest'.padStart(9)} ${'ms/frame'.padStart(9)} ` +
    `${'100: frames'.padStart(11)} ${'100: ms/frame'.padStart(14)} ${'ratio'.padStart(6)}`);
  long.scrolls.forEach((l, i) => {
    const s = short.scrolls[i];
    const ratio = l.perFrame / s.perFrame;
    const ok = l.share <= frameShareGoal && ratio <= ratioGoal && l.distance > 0;
    met &&= ok;
    console.log(`  ${l.name.padEnd(42)} ${String(l.frames).padStart(6)} ${`${(l.share * 100).toFixed(1)} %`.padStart(7)} ${ms(l.longest).padStart(9)} ` +
      `${ms(l.perFrame).padStart(9)} ${String(s.frames).padStart(11)} ${ms(s.perFrame).padStart(14)} ${`${ratio.toFixed(2)}×`.padStart(6)}${ok ? '' : '  missed'}` +
      (l.distance > 0 ? '' : ' (did not scroll)'));
  });
  return met;
}

let exitCode = 0;
try {
  let met = true;
  if (parts.has('rest')) met = reportRest(await restMeasure('catalog-1000'), await restMeasure('catalog-10')) && met;
  if (parts.has('scrolls')) met = reportScrolls(await scrollMeasures('catalog-1000'), await scrollMeasures('catalog-100')) && met;
  console.log(`goal (at rest no task over ${taskLimitMs} ms and within ${ratioGoal}× of 10 releases; in every scroll at most ` +
    `${frameShareGoal * 100} % of frames over ${frameLimitMs} ms and within ${ratioGoal}× of 100 releases): ${met ? 'met' : 'missed'}`);
  if (!met) exitCode = 1;
} catch (e) {
  console.error(e?.stack ?? String(e));
  exitCode = 2;
}
process.exit(exitCode);
