// The browser harness shared by every browser test file: a work folder
// with stand-in data from kvn-preview-data, a copy of the launcher (so its
// default "Mods" library stays inside the test folder), the dev server over
// both, and Debian's Chromium through playwright-core. Every request off
// 127.0.0.1 is aborted and recorded; page errors and policy violations are
// recorded; `layoutCheck` and `screenshot` fail a test on any of them, on
// sideways overflow outside scroll areas and on overlapping controls;
// `screenshot` also runs axe-core over the page (`a11yCheck`). Each of them
// first waits until the page's transitions and animations have ended
// (`settle`).
//
//   const h = await startHarness({ scenario: 'catalog' });   // reads --launcher --dist --preview-data --work
//   const page = await h.newPage({ width: 1200, height: 760 });
//   await h.open(page);
//   await h.screenshot(page, 'home-ru-1200');
//   const v = await h.until(() => page.textContent('h1'), (t) => t === 'Home');  // a part that arrives on its own
//   h.check(cond, 'what');  ...  await h.finish();             // prints "N passed, N failed", exits
//
// KVN_BROWSER_JITTER_MS and KVN_BROWSER_SLOW in the environment hold the
// launcher's replies back (see newPage), and KVN_BROWSER_ANIMATION_RATE runs
// every page's transitions and animations at that rate (0.05: twenty times
// slower), to try a test against other timings.
import { chromium } from 'playwright-core';
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, linkSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// Debian's headless shell: the same Blink as the full browser, but without
// the browser's user interface around every page. Each new page costs about
// a third of the processor time, which is most of what the browser files
// spend.
export const HEADLESS_SHELL = '/usr/lib/chromium/chromium-headless-shell';
export const repoRoot = resolve(here, '..', '..', '..');

// The accessibility engine, put into each page checked through the
// debugging protocol, which the page's content security policy does not
// govern.
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
// Forms the launcher's screens fix on purpose that the engine flags: one
// rule, left out for the elements named only. Each says why.
export const A11Y_EXEMPTIONS = [
  // The title bar's names are fixed apart from what the buttons show: the
  // version button is named as the check or update it starts ("Проверить
  // обновления лаунчера. Текущая версия …" over "v0.1.33 …"), the language
  // buttons "Русский" and "English" over "RU" and "EN", the account button
  // "Аккаунт Patreon: <name>" or "Открыть вход через Patreon".
  { rule: 'label-content-name-mismatch', selector: '.window-version-status', why: 'the version button is named as what it does' },
  { rule: 'label-content-name-mismatch', selector: '.language-switch button', why: 'the language buttons are named by the language' },
  { rule: 'label-content-name-mismatch', selector: '.window-account', why: 'the account button is named with its service' },
  // A navigation item is named by its label alone; the library's shows its count beside it.
  { rule: 'label-content-name-mismatch', selector: '.sb-nav-item', why: 'the library item\'s count is not part of its name' },
  // A found game is named "<edition>, Title Update <n>" over "26 ZARO 26 TU <n>".
  { rule: 'label-content-name-mismatch', selector: '.sb-game', why: 'the game button is named by its edition and Title Update' },
];

// The launcher's refusal of a catalog action, as a route's reply.
export const refusal = (error) => ({ status: 500, contentType: 'application/json', body: JSON.stringify({ error }) });

// Scrolls `locator`'s scroll area so that the element's bottom sits `above`
// px over the area's bottom edge.
export const scrollToBottomEdge = (locator, above = 8) => locator.evaluate((el, gap) => {
  const area = el.closest('.launcher-scroll');
  area.scrollTop += el.getBoundingClientRect().bottom - (area.getBoundingClientRect().bottom - gap);
}, above);

// Holds every request of one catalog action until released, then answers it
// as `answer` says (the real reply when it gives nothing). `arrived` settles
// on the first request, `held` lists the requests waiting.
export async function hold(page, action, answer = null) {
  const held = [];
  let release;
  const released = new Promise((r) => (release = r));
  let seen;
  const arrived = new Promise((r) => (seen = r));
  await page.route(`**/__launcher/catalog/${action}`, async (route) => {
    held.push(route);
    seen();
    await released;
    if (answer) await route.fulfill(answer);
    else await route.fallback();
  });
  return { arrived, held, release: () => release() };
}

export function parseArgs(argv = process.argv) {
  const out = {};
  for (let i = 2; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  return out;
}

// The launch session files the runner writes, for a session this harness
// owns: a helper process stands in for the managed run, so killing it makes
// the session "vanished".
// A stand-in for a managed run that the launcher counts as its own. A
// recorded launch is live only while its process runs the launcher's own
// file, or, once that file was replaced on disk (as an update does), the
// path it was started from. So sleep is started from the launcher's path and
// the launcher is put back over it at once; spawn returns after the exec.
function startOwnStandIn(launcherCopy) {
  const real = `${launcherCopy}.real`;
  const sleeper = `${launcherCopy}.sleep`;
  rmSync(real, { force: true });
  linkSync(launcherCopy, real);
  copyFileSync('/bin/sleep', sleeper);
  chmodSync(sleeper, 0o755);
  renameSync(sleeper, launcherCopy);
  try {
    return spawn(launcherCopy, ['600'], { stdio: 'ignore' });
  } finally {
    renameSync(real, launcherCopy);
  }
}

export class LaunchSession {
  // A session id starts with the moment it was taken, in nanoseconds, and the
  // launcher counts a session as running only while a process that started
  // right after that moment lives: the id given here keeps its suffix and
  // gets the time of now, just before its stand-in starts.
  constructor(dataDir, session, releaseId, launcherCopy) {
    this.dataDir = dataDir;
    this.session = `${BigInt(Date.now()) * 1000000n}-${session.split('-').pop()}`;
    this.releaseId = releaseId;
    this.helper = startOwnStandIn(launcherCopy);
    mkdirSync(join(dataDir, 'launches', this.session), { recursive: true });
  }

  stage(stage, message = null) {
    writeFileSync(join(this.dataDir, 'launches', this.session, 'status.json'), JSON.stringify({ stage, message }));
    writeFileSync(join(this.dataDir, 'active-launch.json'),
      JSON.stringify({ session: this.session, releaseId: this.releaseId, pid: this.helper.pid }));
  }

  kill() {
    this.helper.kill('SIGKILL');
    return new Promise((done) => (this.helper.exitCode !== null || this.helper.signalCode !== null ? done() : this.helper.once('exit', done)));
  }
}

// Every transition and animation of the page that will end by itself
// (a spinner's endless turn is no change to wait for) has ended, or
// `timeout` ms have passed. Each round asks again, since a change that ends
// may start another; reading the list makes the browser apply the styles
// set so far, so a transition about to start is in it.
export async function settle(page, { timeout = 15_000 } = {}) {
  return page.evaluate(async (timeout) => {
    const end = performance.now() + timeout;
    const ending = (a) => a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity);
    for (;;) {
      const running = document.getAnimations().filter(ending);
      if (running.length === 0) return true;
      const left = end - performance.now();
      if (left <= 0) return false;
      await Promise.race([
        Promise.all(running.map((a) => a.finished.catch(() => undefined))),
        new Promise((r) => setTimeout(r, left)),
      ]);
    }
  }, timeout);
}

function startServer(args, data, work, extra) {
  const server = spawn(process.execPath, [
    join(repoRoot, 'tools', 'dev_server', 'server.mjs'),
    '--launcher', args.launcherCopy, '--data', data, '--dist', resolve(args.dist), '--port', '0',
    ...(args.version ? ['--version', args.version] : []),
    '--update', join(work, 'update-manifest.json'),
    ...extra,
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error('the dev server did not start')), 15_000);
    server.stdout.on('data', (chunk) => {
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(String(chunk));
      if (m) {
        clearTimeout(timer);
        done(m[1]);
      }
    });
    server.on('exit', (code) => fail(new Error(`the dev server ended with ${code}`)));
  });
  return { server, base };
}

// After a step that failed: what each open page showed (a waited-for text
// that never came often stands beside a refusal the page did show), and a
// screenshot of it.
async function describeOpenPages(browser, shots) {
  let n = 0;
  for (const context of browser.contexts()) {
    for (const page of context.pages()) {
      const file = join(shots, `failure-${++n}.png`);
      const texts = await page.evaluate(() => {
        const shown = (el) => el.getClientRects().length > 0;
        return [...document.querySelectorAll('[role="alert"], [role="status"], [aria-live], .settings-error, [aria-invalid="true"]')]
          .filter(shown)
          .map((el) => `${el.getAttribute('role') ?? el.className}: ${(el.textContent || el.value || '').trim().slice(0, 300)}`)
          .filter((t) => !t.endsWith(': '));
      }).catch((e) => [`(the page could not be read: ${e.message})`]);
      await page.screenshot({ path: file }).catch(() => undefined);
      console.log(`page ${n} at ${page.url()} (${file}):`);
      for (const t of texts) console.log(`    ${t}`);
    }
  }
}

// Runs in the page: everything the layout check refuses, as texts.
function layoutProblems() {
  const problems = [];
  const vw = document.documentElement.clientWidth;
  const visible = (el) => {
    const s = getComputedStyle(el);
    if (s.visibility === 'hidden' || s.display === 'none') return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  // Only an area that scrolls sideways may hold content wider than itself;
  // an element that clips its own text with an ellipsis means to, and so
  // does a decorative picture (hidden from assistive technology) that clips
  // its cells at its edges.
  const scrollsSideways = (el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowX);
  const clippedDecoration = (el) => {
    for (let a = el; a && a !== document.body; a = a.parentElement)
      if (a.getAttribute('aria-hidden') === 'true' && getComputedStyle(a).overflowX !== 'visible') return true;
    return false;
  };
  // Text for assistive technology only: a box of at most a pixel that clips
  // what it holds, and everything it holds (the live regions' nodes).
  const readOutOnly = (el) => {
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      const r = a.getBoundingClientRect();
      if (r.width <= 1 && r.height <= 1 && getComputedStyle(a).overflowX !== 'visible') return true;
    }
    return false;
  };
  const inScrollArea = (el) => {
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) if (scrollsSideways(a)) return true;
    return false;
  };
  const name = (el) => `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''}` +
    `${el.getAttribute('aria-label') ? `[${el.getAttribute('aria-label')}]` : ''}`;
  if (document.documentElement.scrollWidth > vw + 1) problems.push(`the page is wider than the window (${document.documentElement.scrollWidth} > ${vw})`);
  const openDialog = document.querySelector('dialog[open]');
  const scope = openDialog ?? document.body;
  for (const el of scope.querySelectorAll('*')) {
    if (!visible(el) || (el.closest('svg') && el.tagName.toLowerCase() !== 'svg')) continue;
    if (['input', 'textarea', 'select'].includes(el.tagName.toLowerCase())) continue;
    const s = getComputedStyle(el);
    if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0 && s.display !== 'inline' && !scrollsSideways(el) &&
        !(s.textOverflow === 'ellipsis' && s.overflowX !== 'visible') && !inScrollArea(el) && !clippedDecoration(el) && !readOutOnly(el))
      problems.push(`sideways overflow in ${name(el)} (${el.scrollWidth} > ${el.clientWidth})`);
    const r = el.getBoundingClientRect();
    if ((r.right > vw + 1 || r.left < -1) && !inScrollArea(el) && !clippedDecoration(el.parentElement))
      problems.push(`${name(el)} leaves the window sideways (${Math.round(r.left)}..${Math.round(r.right)} of ${vw})`);
  }
  // Controls, as far as they are shown: clipped by their scroll areas, and
  // only inside an open modal dialog while one is open.
  const shownRect = (el) => {
    let r = el.getBoundingClientRect();
    let box = { l: r.left, t: r.top, r: r.right, b: r.bottom };
    for (let a = el.parentElement; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') {
        const c = a.getBoundingClientRect();
        box = { l: Math.max(box.l, c.left), t: Math.max(box.t, c.top), r: Math.min(box.r, c.right), b: Math.min(box.b, c.bottom) };
      }
    }
    return box.r - box.l > 1 && box.b - box.t > 1 ? box : null;
  };
  const layer = (el) => (el.closest('.app-notice') ? 'notice' : el.closest('.operation-panel') ? 'panel' : 'page');
  const controls = [...scope.querySelectorAll('button, a[href], input, select, textarea, summary, [role=button]')]
    .filter(visible).map((el) => ({ el, box: shownRect(el), layer: layer(el) })).filter((c) => c.box);
  for (let i = 0; i < controls.length; i++)
    for (let j = i + 1; j < controls.length; j++) {
      const a = controls[i], b = controls[j];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      // Floating layers cover the page by design; they are checked among themselves.
      if (a.layer !== b.layer) continue;
      const w = Math.min(a.box.r, b.box.r) - Math.max(a.box.l, b.box.l);
      const h = Math.min(a.box.b, b.box.b) - Math.max(a.box.t, b.box.t);
      if (w > 1 && h > 1) problems.push(`${name(a.el)} overlaps ${name(b.el)}`);
    }
  return problems;
}

// `scrollbars`: the pages show their scrollbars, which a headless browser
// otherwise hides, so a test can take one by the mouse.
export async function startHarness({ scenario = 'empty', name = 'browser', serverArgs = [], work: workFolder, scrollbars = false } = {}) {
  const args = parseArgs();
  const work = resolve(workFolder ?? args.work ?? join(repoRoot, 'frontend', 'node_modules', `.browser-${name}`));
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  const data = JSON.parse(execFileSync(resolve(args['preview-data']), [scenario, join(work, 'stand-in')], { encoding: 'utf8' }));
  const bin = join(work, 'bin');
  mkdirSync(bin, { recursive: true });
  args.launcherCopy = join(bin, 'korvane-launcher');
  copyFileSync(resolve(args.launcher), args.launcherCopy);
  execFileSync('chmod', ['+x', args.launcherCopy]);
  // The window module goes with the launcher wherever it is put.
  const shellModule = join(dirname(resolve(args.launcher)), 'korvane-launcher-shell.so');
  if (existsSync(shellModule)) copyFileSync(shellModule, join(bin, 'korvane-launcher-shell.so'));
  const programFiles = data.programFilesX86 ? ['--program-files-x86', data.programFilesX86] : [];
  // A function gets the fresh work folder, for stand-ins the server needs first.
  const extra = typeof serverArgs === 'function' ? await serverArgs(work) : serverArgs;
  const { server, base: basePromise } = startServer(args, data.localAppData, work, [...programFiles, ...extra]);
  // However this process ends, the dev server ends with it: left running it
  // would hold the test's output open and ctest would wait for its time-out.
  process.on('exit', () => server.kill('SIGKILL'));
  const base = await basePromise;

  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? HEADLESS_SHELL,
    headless: true,
    ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [],
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const shots = join(work, 'screenshots');
  mkdirSync(shots, { recursive: true });
  let passed = 0;
  let failed = 0;
  const jitter = Number(process.env.KVN_BROWSER_JITTER_MS ?? 0) || 0;
  const slow = new Map((process.env.KVN_BROWSER_SLOW ?? '').split(',').filter((x) => x.includes('='))
    .map((x) => [x.slice(0, x.indexOf('=')).trim(), Number(x.slice(x.indexOf('=') + 1)) || 0]));
  const animationRate = Number(process.env.KVN_BROWSER_ANIMATION_RATE ?? 1) || 1;
  const offline = [];
  const pages = new Map();

  const h = {
    base, data, work, server, browser,
    check(ok, what, detail = '') {
      if (ok) passed++;
      else failed++;
      console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok || !detail ? '' : `: ${detail}`}`);
      return ok;
    },
    async newPage(viewport = { width: 1200, height: 760 }, { language = 'ru' } = {}) {
      const context = await browser.newContext({ viewport });
      // A route handler still waiting on a reply when its page closes would
      // throw from nowhere and end the whole file: closing a page first lets
      // the handlers in flight go quietly.
      const close = context.close.bind(context);
      context.close = async (...options) => {
        await Promise.all([context, ...context.pages()].map((c) => c.unrouteAll({ behavior: 'ignoreErrors' }).catch(() => undefined)));
        return close(...options);
      };
      await context.addInitScript((lang) => {
        // A display that refreshes ten times a second. The pixel background
        // blends its twinkle frame by frame and reaches the same colours at
        // any refresh rate; at sixty frames an open page kept a processor
        // busy drawing it while the test waited, slowing every other test.
        window.requestAnimationFrame = (draw) => window.setTimeout(() => draw(performance.now()), 100);
        window.cancelAnimationFrame = (handle) => window.clearTimeout(handle);
        window.__kvnViolations = [];
        document.addEventListener('securitypolicyviolation', (e) =>
          window.__kvnViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
        if (!sessionStorage.getItem('kvn-harness-language-set')) {
          localStorage.setItem('kvn-launcher-language', lang);
          sessionStorage.setItem('kvn-harness-language-set', '1');
        }
      }, language);
      await context.route('**/*', async (route) => {
        const url = new URL(route.request().url());
        // To shake out checks that hang on the order of replies:
        // KVN_BROWSER_JITTER_MS=N holds each of the launcher's replies back by
        // up to N ms at random, KVN_BROWSER_SLOW="games=3000,state=500" holds
        // the named actions' replies back by that long.
        if (url.hostname === '127.0.0.1' && url.pathname.startsWith('/__launcher/')) {
          const hold = (slow.get(url.pathname.replace(/^\/__launcher\/(catalog\/)?/, '')) ?? 0) + Math.random() * jitter;
          if (hold > 0) await new Promise((r) => setTimeout(r, hold));
        }
        if (url.protocol === 'data:' || url.hostname === '127.0.0.1') return route.fallback();
        offline.push(url.href);
        return route.abort('blockedbyclient');
      });
      const page = await context.newPage();
      // Each catalog post starts catalog-cli; a loaded machine answers slowly.
      page.setDefaultTimeout(60_000);
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      page.on('console', (m) => {
        if (m.type() === 'error' && /Content Security Policy|Refused to/.test(m.text())) errors.push(`console: ${m.text()}`);
      });
      pages.set(page, errors);
      if (animationRate !== 1) await h.animationRate(page, animationRate);
      return page;
    },
    // Runs the page's transitions and animations at `rate` from now on (for
    // this document and the ones it navigates to), through the debugging
    // protocol: a slower page keeps a change going long enough for a check
    // to meet it.
    async animationRate(page, rate) {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Animation.enable');
      await cdp.send('Animation.setPlaybackRate', { playbackRate: rate });
    },
    async open(page, path = '/') {
      await page.goto(base + path);
      await page.waitForSelector('.app-frame', { timeout: 60_000 });
    },
    // Fails on page errors, policy violations, requests off 127.0.0.1 and layout faults.
    async problems(page) {
      const problems = [...(pages.get(page) ?? [])];
      problems.push(...(await page.evaluate(() => window.__kvnViolations ?? [])).map((v) => `policy violation: ${v}`));
      problems.push(...offline.map((u) => `request off 127.0.0.1: ${u}`));
      problems.push(...(await page.evaluate(layoutProblems)));
      return problems;
    },
    // Reads `read` until `ok` holds for what it gave, or the time is up, and
    // returns the last value for the check to judge: for a part of the page
    // that arrives on its own (a reply, a lazy section, an event), so a check
    // waits for it instead of reading whatever is there at the moment.
    async until(read, ok = Boolean, { timeout = 60_000 } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        let value;
        let failure = null;
        try {
          value = await read();
        } catch (e) {
          failure = e;
        }
        if (failure === null && ok(value)) return value;
        if (Date.now() >= end) {
          if (failure !== null) throw failure;
          return value;
        }
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    // Waits until the page's transitions and animations have ended, so a
    // check or a screenshot reads the page as it stays, not a colour or a
    // place halfway through a change.
    settle: (page) => settle(page),
    async layoutCheck(page, label) {
      await settle(page);
      const problems = await h.problems(page);
      return h.check(problems.length === 0, `layout check: ${label}`, problems.slice(0, 8).join('; '));
    },
    // No serious or critical violation of WCAG 2.1 A and AA by axe-core,
    // apart from the exemptions above.
    async a11yCheck(page, label) {
      await settle(page);
      if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
      const found = await page.evaluate(async ({ tags, exemptions }) => {
        const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'], elementRef: true });
        const exempt = (rule, el) => exemptions.some((x) => x.rule === rule && el?.matches(x.selector));
        return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').flatMap((v) =>
          v.nodes.filter((n) => !exempt(v.id, n.element)).map((n) => `${v.id} (${v.impact}) at ${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ')}`));
      }, { tags: AXE_TAGS, exemptions: A11Y_EXEMPTIONS.map(({ rule, selector }) => ({ rule, selector })) });
      return h.check(found.length === 0, `accessibility check: ${label}`, found.slice(0, 6).join('; '));
    },
    async screenshot(page, label) {
      await page.evaluate(() => document.fonts.ready);
      await h.layoutCheck(page, label);
      await h.a11yCheck(page, label);
      await settle(page);
      await page.screenshot({ path: join(shots, `${label}.png`) });
    },
    // Each size and language of one view: `prepare` brings the page into it.
    async screenshots(label, prepare, { sizes = [[1200, 760], [900, 620]], languages = ['ru', 'en'] } = {}) {
      for (const language of languages)
        for (const [width, height] of sizes) {
          const page = await h.newPage({ width, height }, { language });
          try {
            await prepare(page, language);
            await h.screenshot(page, `${label}-${language}-${width}x${height}`);
          } catch (e) {
            h.check(false, `screenshot ${label}-${language}-${width}x${height}`, String(e));
          } finally {
            await page.context().close();
          }
        }
    },
    writeUpdateManifest(value) {
      const file = join(work, 'update-manifest.json');
      if (value === null) rmSync(file, { force: true });
      else writeFileSync(file, typeof value === 'string' ? value : JSON.stringify(value));
    },
    launchSession(session, releaseId) {
      return new LaunchSession(data.dataDir, session, releaseId, args.launcherCopy);
    },
    async run(body) {
      try {
        await body();
      } catch (e) {
        h.check(false, 'the browser test ran', e?.stack ?? String(e));
        await describeOpenPages(browser, shots);
      }
      await h.finish();
    },
    async finish() {
      await browser.close().catch(() => undefined);
      server.kill('SIGTERM');
      console.log(`${passed} passed, ${failed} failed (screenshots in ${shots})`);
      process.exit(failed === 0 ? 0 : 1);
    },
  };
  return h;
}
