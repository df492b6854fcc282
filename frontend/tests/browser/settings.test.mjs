// The settings page in Chromium over the settings scenario: the saved game
// folders confirmed (each edition's confirmation in English too), the
// checking state while discovery runs, the Steam candidate, an invalid folder and a
// library inside a game folder that disable saving, the paste message of
// the browse buttons, a save of schema 2 that survives a reload, the
// library moved back inside the test folder, and the screenshots (loaded,
// checking, invalid). "Открыть папку модов" is never clicked: it starts a
// file manager.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { hold, refusal, scrollToBottomEdge, startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'settings', name: 'settings' });
const settingsFile = join(h.data.dataDir, 'launcher-settings.json');
const card = (page, code) => page.locator(`.settings-edition[data-edition="${code}"]`);
const status = (page, code) => card(page, code).locator('.settings-status').textContent();
const saveLine = (page) => page.locator('.settings-save-status').textContent();
const saveButton = (page) => page.locator('.settings-save-bar .button');
const waitText = (page, selector, text) =>
  page.waitForFunction(([s, t]) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)), [selector, text], { timeout: 90_000 });

async function openSettings(page, language = 'ru') {
  await h.open(page);
  await page.locator('.sb-nav-item').nth(4).click();
  await page.waitForSelector('.client-settings');
  await waitText(page, '.settings-save-status', language === 'ru' ? 'Пути сохраняются только на этом компьютере.' : 'Paths are saved only on this PC.');
  // Game discovery and the library's location are replies of their own,
  // beside the settings and their checks: the search button is free again
  // once discovery has answered, and the current folder shows with the location.
  await page.waitForSelector('.client-settings .heading-row .button:enabled');
  await page.waitForSelector('.settings-library .settings-path');
}

// Whether `locator`'s element lies whole inside the scroll area's view.
const inView = (locator) => locator.evaluate((el) => {
  const area = el.closest('.launcher-scroll').getBoundingClientRect();
  const r = el.getBoundingClientRect();
  return r.top >= area.top - 0.5 && r.bottom <= area.bottom + 0.5;
});

async function typeInto(page, locator, text) {
  await locator.fill('');
  await locator.pressSequentially(text, { delay: 5 });
}

await h.run(async () => {
  const page = await h.newPage();
  await openSettings(page);
  h.check(await status(page, 'ZARO26') === 'Установка OLVO ZARO 26 подтверждена.', 'the saved ZARO 26 folder is confirmed');
  h.check(await status(page, 'ZARO27') === 'Установка OLVO ZARO 27 подтверждена.', 'the saved ZARO 27 folder is confirmed');
  h.check(await card(page, 'ZARO26').locator('.settings-badge').textContent() === 'Title Update 1.6.6', 'the Title Update badge without a "v"');
  h.check(await card(page, 'ZARO26').locator('.settings-label').textContent() === 'Папка игры · ZARO26.exe', 'the folder label names the executable');
  h.check(await card(page, 'ZARO24').locator('input').getAttribute('placeholder') === 'D:\\Games\\ZARO24', 'a placeholder without candidates');
  h.check(await status(page, 'ZARO24') === 'Игра не найдена. Можно указать папку вручную.', 'a blank folder without candidates');
  const candidates = card(page, 'ZARO26').locator('.settings-candidate');
  h.check(await candidates.count() === 2, 'two ZARO 26 installations offer two candidate buttons', String(await candidates.count()));
  h.check(await candidates.filter({ hasText: h.data.steamZaro26 }).locator('.settings-candidate-state').textContent() === 'Использовать',
    'the Steam installation reads "Использовать"');
  h.check(await candidates.filter({ hasText: h.data.games.ZARO26 }).getAttribute('aria-pressed') === 'true', 'the saved folder is the pressed one');
  h.check(!(await page.locator('.settings-switch input').isChecked()), 'a schema 1 file shows the disclaimer switch off');
  h.check(await saveButton(page).isEnabled(), 'save is enabled once the checks pass');
  h.check(await page.locator('.settings-library .settings-path').first().textContent() === `Сейчас используется: ${h.data.library}`, 'the current library folder');

  // A refusal of a control far down the page comes into view (the error
  // line stands at the top), and the focus stays on the control.
  for (const [way, control, refuse] of [
    ['the library\'s browse button in a browser', page.locator('.settings-library .settings-folder-row .button'), null],
    ['a refused move back', page.locator('.settings-library .button', { hasText: 'Перенести в папку лаунчера' }),
      ['library-default', 'Перед переносом библиотеки закройте игру и дождитесь завершения запуска.']],
    ['a refused save', saveButton(page), ['settings-save', 'Wait for the current operation to finish.']],
  ]) {
    const held = refuse && await hold(page, refuse[0], refusal(refuse[1]));
    await scrollToBottomEdge(control);
    h.check(await page.locator('.settings-error').count() === 0 && !(await inView(page.locator('.settings-editions'))), `${way}: the top of the page is out of view before`);
    await control.focus();
    await page.keyboard.press('Enter');
    if (held) {
      await held.arrived;
      held.release();
    }
    await page.waitForSelector('.settings-error');
    h.check(await inView(page.locator('.settings-error')), `${way}: the refusal comes into view`);
    h.check(await control.evaluate((el) => el === document.activeElement), `${way}: the focus stays on the control`);
    if (way === 'a refused move back') await h.screenshot(page, 'settings-refused-move-ru-1200x760');
    if (held) await page.unroute(`**/__launcher/catalog/${refuse[0]}`);
    // An edit clears the error line.
    await page.locator('.settings-switch input').check();
    await page.locator('.settings-switch input').uncheck();
  }

  {
    // While the saved settings and the discovery have not answered, no card
    // says the game is missing: it is still being looked for.
    const early = await h.newPage();
    let release;
    const released = new Promise((r) => (release = r));
    await early.route('**/__launcher/catalog/games', async (route) => {
      await released;
      await route.fallback();
    });
    await h.open(early);
    await early.locator('.sb-nav-item').nth(4).click();
    await early.waitForSelector('.client-settings');
    const statuses = () => early.locator('.settings-status').allTextContents();
    h.check((await statuses()).every((t) => !t.startsWith('Игра не найдена')), 'no card says "Игра не найдена" while loading', (await statuses()).join(' | '));
    await waitText(early, '.settings-save-status', 'Пути сохраняются только на этом компьютере.');
    h.check(await status(early, 'ZARO24') === 'Ищем игру на компьютере…', 'a blank folder reads as being looked for until the discovery answers', await status(early, 'ZARO24'));
    await h.screenshot(early, 'settings-discovering-ru-1200x760');
    release();
    await waitText(early, '.settings-edition[data-edition="ZARO24"] .settings-status', 'Игра не найдена. Можно указать папку вручную.');
    h.check(true, 'once it answered without a ZARO 24, the card says so');
    await early.context().close();
  }

  // A folder without the executable: the invalid mark and save disabled.
  const zaro25 = card(page, 'ZARO25').locator('input');
  await typeInto(page, zaro25, h.data.noExecutable);
  await waitText(page, '.settings-edition[data-edition="ZARO25"] .settings-status', 'ZARO25.exe');
  h.check(await status(page, 'ZARO25') === 'В выбранной папке не найден ZARO25.exe.', 'the native message for a missing executable', await status(page, 'ZARO25'));
  h.check(await zaro25.getAttribute('aria-invalid') === 'true', 'the field is marked invalid');
  h.check(await saveButton(page).isDisabled(), 'save is disabled while a folder is invalid');
  await zaro25.fill('');
  await waitText(page, '.settings-save-status', 'Пути сохраняются только на этом компьютере.');
  h.check(await saveButton(page).isEnabled(), 'clearing the folder enables save again');

  // The library inside a game folder.
  const libraryInput = page.locator('.settings-library input');
  await libraryInput.fill(h.data.games.ZARO26);
  await waitText(page, '.settings-check', 'Хранилище модов');
  h.check(await page.locator('.settings-check').textContent() === 'Хранилище модов должно находиться вне папки игры.', 'a library inside a game folder is refused');
  h.check(await saveButton(page).isDisabled(), 'and save is disabled');
  await libraryInput.fill(h.data.library);
  await waitText(page, '.settings-check', 'Папка существует и доступна для записи.');

  // The browse buttons in a browser.
  await card(page, 'ZARO26').locator('.settings-folder-row .button').click();
  h.check(await page.locator('.settings-error').textContent() === 'Error: В браузере вставьте путь вручную. Выбор папки доступен в приложении Windows.',
    'browsing in a browser asks to paste the path');

  // Save, on disk as schema 2, and again after a reload.
  await page.locator('.settings-switch input').check();
  h.check(await page.locator('.settings-error').count() === 0, 'an edit clears the error');
  await saveButton(page).click();
  await waitText(page, '.settings-save-status', 'Настройки сохранены.');
  const saved = JSON.parse(readFileSync(settingsFile, 'utf8'));
  h.check(saved.schemaVersion === 2 && saved.showLiveEditorDisclaimer === true, 'launcher-settings.json is schema 2 with the switch on', JSON.stringify(saved));
  h.check(saved.zaro26InstallPath === h.data.games.ZARO26, 'the game folder is kept');
  await page.reload();
  await openSettings(page);
  h.check(await page.locator('.settings-switch input').isChecked(), 'the switch is on after a reload');

  // Move the library back: the default folder is beside the launcher copy, inside the test folder.
  const moveBack = page.locator('.settings-library .button', { hasText: 'Перенести в папку лаунчера' });
  h.check(await moveBack.count() === 1, 'move-back is offered while the library is elsewhere');
  await moveBack.click();
  await waitText(page, '.settings-save-status', 'Библиотека находится в папке лаунчера.');
  const moved = await libraryInput.inputValue();
  h.check(moved.startsWith(h.work) && moved.endsWith('Mods'), 'the library field holds the default folder inside the test folder', moved);
  h.check(await page.locator('.settings-library .button', { hasText: 'Перенести в папку лаунчера' }).count() === 0, 'move-back is gone');
  const stored = JSON.parse(readFileSync(settingsFile, 'utf8')).modsLibraryPath;
  h.check(stored == null || stored === moved, 'the stored library folder is no longer the old one', String(stored));
  await page.context().close();

  // English: each edition's folder messages are translated, ZARO 27's like ZARO 26's.
  const en = await h.newPage({ width: 1200, height: 760 }, { language: 'en' });
  await openSettings(en, 'en');
  h.check(await status(en, 'ZARO26') === 'OLVO ZARO 26 installation verified.', 'EN: "OLVO ZARO 26 installation verified."');
  h.check(await status(en, 'ZARO27') === 'OLVO ZARO 27 installation verified.', 'EN: "OLVO ZARO 27 installation verified."');
  await typeInto(en, card(en, 'ZARO25').locator('input'), h.data.noExecutable);
  await waitText(en, '.settings-edition[data-edition="ZARO25"] .settings-status', 'ZARO25.exe');
  h.check(await status(en, 'ZARO25') === 'ZARO25.exe was not found in the selected folder.', 'EN: the ZARO 25 missing-executable message', await status(en, 'ZARO25'));
  await en.context().close();

  await h.screenshots('settings-loaded', (p, language) => openSettings(p, language));
  await h.screenshots('settings-checking', async (p, language) => {
    await openSettings(p, language);
    let asked;
    const passStarted = new Promise((r) => (asked = r));
    await p.route('**/__launcher/catalog/settings-game', () => asked()); // held: the pass never answers
    await card(p, 'ZARO27').locator('input').fill(h.data.steamZaro26);
    await waitText(p, '.settings-save-status', language === 'ru' ? 'Проверяем пути…' : 'Checking paths…');
    await passStarted;
  });
  await h.screenshots('settings-invalid', async (p, language) => {
    await openSettings(p, language);
    await card(p, 'ZARO26').locator('input').fill(h.data.noExecutable);
    await p.waitForSelector('.settings-edition[data-edition="ZARO26"] input[aria-invalid="true"]', { timeout: 90_000 });
  });
});
