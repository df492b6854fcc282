// The page in a plain browser (headless Chromium) against the dev server,
// which answers catalog posts with the real launcher's "catalog-cli": the
// page renders, a catalog call round-trips, failures read as the preview's
// text form, the language choice survives a reload, and the server refuses
// what it must. Prints "N passed, N failed" and exits non-zero on failure.
//
//   node tests/browser/preview.test.mjs --launcher <exe> --dist <built page> --work <folder>
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { HEADLESS_SHELL, settle } from './harness.mjs';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const here = dirname(fileURLToPath(import.meta.url));
const work = resolve(args.work ?? join(here, '..', '..', 'node_modules', '.browser-preview'));
rmSync(work, { recursive: true, force: true });
const data = join(work, 'data');
mkdirSync(join(data, 'com.vantrel.launcher'), { recursive: true });
writeFileSync(join(data, 'com.vantrel.launcher', 'install-progress.json'),
  '{"stage":"extract","releaseId":"r-preview","total":100,"received":100}');
// Offline: the cloud catalog off and both game folders saved, so "state"
// reaches no service and runs no drive scan.
writeFileSync(join(data, 'com.vantrel.launcher', 'cloud-catalog.json'), 'false');
writeFileSync(join(data, 'com.vantrel.launcher', 'launcher-settings.json'), JSON.stringify({
  schemaVersion: 1,
  modsLibraryPath: join(work, 'Mods'),
  zaro26InstallPath: join(work, 'ZARO 26'),
  zaro27InstallPath: join(work, 'ZARO 27'),
}));

let passed = 0;
let failed = 0;
function check(ok, what, detail = '') {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${ok || !detail ? '' : `: ${detail}`}`);
}

const server = spawn(process.execPath, [
  join(here, '..', '..', '..', 'tools', 'dev_server', 'server.mjs'),
  '--launcher', resolve(args.launcher), '--data', data, '--dist', resolve(args.dist), '--port', '0',
], { stdio: ['ignore', 'pipe', 'inherit'] });
const base = await new Promise((done, fail) => {
  const timer = setTimeout(() => fail(new Error('the dev server did not start')), 10_000);
  server.stdout.on('data', (chunk) => {
    const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(String(chunk));
    if (m) {
      clearTimeout(timer);
      done(m[1]);
    }
  });
  server.on('exit', (code) => fail(new Error(`the dev server ended with ${code}`)));
});

const post = (path, body, type = 'application/json') =>
  fetch(base + path, { method: 'POST', headers: { 'Content-Type': type }, body });

let context;
try {
  // The server's own refusals.
  check((await fetch(`${base}/__launcher/catalog/state`)).status === 405, 'a GET of an action is refused');
  check((await post('/__launcher/catalog/state', '{}', 'text/plain')).status === 415, 'a body that is not JSON-typed is refused');
  check((await post('/__launcher/catalog/state', '{oops')).status === 400, 'a body that is not JSON is refused');
  for (const name of ['state;id', '..%2F..%2Fetc', 'State', 'nope'])
    check((await post(`/__launcher/catalog/${name}`, '{}')).status === 404, `the action name "${name}" is refused`);
  const progress = await post('/__launcher/catalog/progress', '{}');
  check(progress.status === 200 && JSON.stringify(await progress.json()) ===
    '{"received":100,"releaseId":"r-preview","stage":"extract","total":100}', 'a catalog post runs catalog-cli');
  const foreignHost = await new Promise((done) => {
    const r = request(base + '/', { headers: { Host: 'evil.example' } }, (res) => {
      res.resume();
      done(res.statusCode);
    });
    r.on('error', () => done(null));
    r.end();
  });
  check(foreignHost === 421, 'a foreign Host header is refused (no DNS rebinding)', String(foreignHost));

  const profile = join(work, 'chromium-profile');
  mkdirSync(profile, { recursive: true });
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? HEADLESS_SHELL,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1200, height: 760 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  // Each catalog post starts catalog-cli; a loaded machine answers slowly.
  page.setDefaultTimeout(60_000);
  const consoleErrors = [];
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  await page.goto(base + '/');
  await page.waitForSelector('.catalog-error', { timeout: 60_000 });
  check(await page.evaluate(() => document.documentElement.lang) === 'ru', 'the page starts in Russian');
  const shown = await page.textContent('.catalog-error p');
  check(/^Каталог ещё не подключён\./.test(shown ?? ''), 'the page shows the "state" reply\'s error', shown);
  check(await page.evaluate(() => window.__KVN_SHELL__ === undefined), 'outside the shell there is no shell marker');
  check(await page.locator('.window-control').count() === 3, 'the window buttons are drawn in a browser too');
  await page.click('.window-control-close');
  check(await page.locator('.app-frame').count() === 1, 'and do nothing there');
  await settle(page);
  await page.screenshot({ path: join(work, 'preview.png') });

  await page.click('.language-switch button:has-text("EN")');
  check(await page.textContent('h1') === 'Home', 'the switch changes the texts at once');
  check(await page.evaluate(() => document.querySelector('h1').closest('[lang]')?.lang) === 'en',
    'and the language the page\'s content is marked with');
  await page.reload();
  await page.waitForSelector('h1');
  check(await page.textContent('h1') === 'Home' &&
    await page.evaluate(() => document.documentElement.lang) === 'en', 'English is kept after a reload');
  check(consoleErrors.length === 0, 'the page raised no script error', consoleErrors.join('; '));
} catch (e) {
  check(false, 'the browser test ran', String(e));
} finally {
  if (context) await context.close();
  server.kill('SIGTERM');
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
