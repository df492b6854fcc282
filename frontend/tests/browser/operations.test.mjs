// Operations in Chromium over the launch scenario: a launch that runs when
// the page opens is taken up and followed through its stages to a plain
// notice; a session whose process dies ends with the "vanished" advice;
// a launch that fails in the managed run gives the generic advice that
// follows the language while the details keep the raw text; an install from
// the connected catalog; the panel's screenshots.
import { startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'launch', name: 'operations' });
const installedId = h.data.installed[0].id;
const waitText = (page, selector, text) =>
  page.waitForFunction(([s, t]) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)), [selector, text], { timeout: 60_000 });

await h.run(async () => {
  const first = h.launchSession('1700000000-1', installedId);
  first.stage('verifying');
  const page = await h.newPage();
  await h.open(page);
  await page.waitForSelector('.operation-panel', { timeout: 60_000 });
  h.check(['Подготовка мода', 'Premier Season 26'].includes(await page.textContent('.operation-panel h2')), 'the adopted launch is shown at once');
  await waitText(page, '.operation-panel h2', 'Premier Season 26');
  h.check(true, 'the panel names the installed release once the catalog state is there');
  await waitText(page, '.launch-progress strong', 'Проверяем файлы мода…');
  h.check(await page.locator('.launch-progress progress').count() === 1, 'a bar while the launch is under way');

  first.stage('waiting_editor');
  await waitText(page, '.launch-progress p', 'Если включено предупреждение');
  h.check(true, 'the hint of "waiting_editor"');
  await h.screenshots('operation-panel', async (p) => {
    await h.open(p);
    await p.waitForSelector('.launch-progress p');
  });

  first.stage('starting_game', 'Окно игры открывается.');
  await waitText(page, '.launch-progress p', 'Окно игры открывается.');
  h.check(await page.locator('.operation-panel .launch-diagnostics').count() === 0, 'the message replaces the hint, no details box');
  first.stage('running');
  await waitText(page, '.launch-progress strong', 'Игра запущена');
  h.check(await page.locator('.launch-progress progress').count() === 0, '"running": no bar');
  // Heard once: a stage is told by one live region, the announcer's, as a
  // node of its own; the panel's view is no live region.
  const liveHolders = (text) => page.evaluate((t) => [...document.querySelectorAll('[role=status], [role=alert], [aria-live]:not([aria-live=off])')]
    .filter((r) => r.textContent.includes(t)).length, text);
  await waitText(page, '.live-regions [role=status] p', 'Игра запущена');
  h.check(await liveHolders('Игра запущена') === 1, 'one live region tells "Игра запущена"', String(await liveHolders('Игра запущена')));
  h.check(await page.locator('.live-regions [role=status] p', { hasText: 'Окно игры открывается.' }).count() === 1,
    'the stage before was told as a node of its own');
  h.check(await page.locator('.operation-panel [role=status], .operation-panel [role=alert], .operation-panel [aria-live]').count() === 0,
    'the panel is no live region');
  await page.click('.sb-nav-item[title="Библиотека"]');
  h.check(await page.locator('.mod-card .button').first().isDisabled(), 'release buttons are disabled while the launch runs');

  const unconfirmed = 'Команда запуска отправлена. Windows не дала подтвердить игру или подключение Live Editor. Проверьте окно игры; журнал: last-direct-launch.json.';
  first.stage('finished', unconfirmed);
  await page.waitForSelector('.app-notice', { timeout: 60_000 });
  h.check(await page.locator('.operation-panel').count() === 0, 'the panel goes when the session ends');
  h.check(await page.textContent('.app-notice p') === unconfirmed && await page.locator('.app-notice .launch-diagnostics').count() === 0,
    'a final message is a plain notice');
  await first.kill();
  await page.click('.notice-dismiss');

  // A session whose managed run dies.
  const second = h.launchSession('1700000000-2', installedId);
  second.stage('configuring_runtime');
  await waitText(page, '.launch-progress strong', 'Настраиваем первый запуск…');
  await second.kill();
  await page.waitForSelector('.app-notice', { timeout: 60_000 });
  h.check((await page.textContent('.app-notice p')).startsWith('Не удалось запустить игру. Закройте окна игры'), 'a vanished run gives the advice');
  await page.click('.app-notice summary');
  h.check(await page.textContent('.app-notice pre') === 'Процесс запуска завершился неожиданно. Проверьте журнал запуска и повторите попытку.',
    'the details keep the native text');
  await h.layoutCheck(page, 'vanished advice');
  await page.click('.notice-dismiss');

  // A launch that fails: the managed run starts the release's runner, which
  // stops at the first check this machine cannot pass (there is no Windows
  // system drive); the page gives advice in the page's language and keeps
  // the runner's text in details.
  const reply = page.waitForResponse('**/__launcher/catalog/launch');
  await page.click('.mod-card .button-play');
  const started = await (await reply).json();
  h.check(typeof started.session === 'string' && started.releaseId === installedId, 'the launch starts a managed run', JSON.stringify(started));
  await page.waitForSelector('.app-notice', { timeout: 60_000 });
  const ru = await page.textContent('.app-notice p');
  await page.click('.language-switch button[aria-label="English"]');
  const en = await page.textContent('.app-notice p');
  h.check(ru !== en && /^[A-Z]/.test(en ?? '') && /[а-я]/.test(ru ?? ''), 'the advice follows the language', `${ru} | ${en}`);
  await page.click('.app-notice summary');
  const details = await page.textContent('.app-notice pre');
  h.check(typeof details === 'string' && details.trim() !== '', 'the details keep the native text', String(details));
  await page.waitForFunction(() => document.querySelectorAll('.operation-panel').length === 0);
  h.check(!(await page.locator('.mod-card .button-play').isDisabled()), 'the slot is free again');
  await h.screenshot(page, 'launch-failed-en-1200x760');
  await page.click('.notice-dismiss');

  // An install from the connected catalog: the release lands in the library,
  // or a refusal is a plain failure notice with the native text; either way
  // the slot is free again.
  await page.click('.sb-nav-item[title="Home"]');
  await page.waitForSelector('.mod-card .button-primary');
  const install = page.waitForResponse('**/__launcher/catalog/install');
  await page.click('.mod-card .button-primary');
  const result = await (await install).json();
  if (typeof result.error === 'string') {
    await page.waitForSelector('.app-notice');
    h.check(await page.textContent('.app-notice p') === result.error && await page.locator('.app-notice summary').count() === 0,
      'a refused install is a plain failure notice with the native text', result.error);
  } else {
    // The catalog's newer build of the installed project takes its place.
    h.check(Array.isArray(result.installed) && result.installed.some((i) => i.release?.id !== installedId), 'the installed release is in the state reply', JSON.stringify(result.installed));
  }
  await page.waitForFunction(() => document.querySelectorAll('.operation-panel').length === 0);
  // The install's end is told by the announcer alone, and no percent ever was.
  const told = await page.locator('.live-regions p').allTextContents();
  h.check(told.length > 0 && !told.some((t) => /\d%/.test(t)), 'the install was told without its percent', JSON.stringify(told));
  h.check(await page.locator('.app-notice[role], .app-notice [role=status], .app-notice [role=alert]').count() === 0,
    'the notice itself is no second live region');
  // A release for another Title Update than the game's stays disabled.
  h.check(!(await page.locator('.mod-card:not(:has(.tu-check[data-tone="error"])) .button-primary').first().isDisabled()), 'the install slot is free again');
});
