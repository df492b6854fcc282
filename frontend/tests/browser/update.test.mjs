// The launcher update in a plain browser: the page reads the update
// manifest stub of the dev server itself; 204 is up to date, a newer
// signed release is offered (download only in the app), one without a
// Windows signature fails the check, long notes are cut; the dialog's
// screenshots.
import { startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'catalog', name: 'update' });
const caption = (page) => page.textContent('.window-version-caption');
// The check settled, and the launcher's version (a reply of its own, "…" until then) shown.
const settled = (page) => page.waitForFunction(() => !/Проверяем|Checking/.test(document.querySelector('.window-version-caption')?.textContent ?? '') &&
  /^v\d/.test(document.querySelector('.window-version-status strong')?.textContent ?? ''), null, { timeout: 60_000 });

await h.run(async () => {
  const current = JSON.parse(await (await fetch(`${h.base}/__launcher/version`)).text()).version;
  const [major, minor, patch] = current.split('.').map(Number);
  const newer = `${major}.${minor}.${patch + 1}`;
  const manifest = (extra = {}) => ({ version: newer, notes: 'Faster start.\nNew catalog view.', platforms: { 'windows-x86_64': { signature: 'untrusted comment: x' } }, ...extra });

  h.writeUpdateManifest(null);
  const page = await h.newPage();
  await h.open(page);
  await settled(page);
  h.check(await caption(page) === 'Актуальная версия', '204: up to date');
  await page.click('.window-version-status');
  await page.waitForSelector('dialog[open].launcher-update-dialog');
  h.check((await page.textContent('dialog')).includes('У вас актуальная версия лаунчера.'), 'the dialog says so');
  h.check((await page.textContent('dialog')).includes('В браузере доступна только проверка версии.'), 'outside the app: only the check');
  await page.keyboard.press('Escape');
  h.check(await page.locator('dialog[open]').count() === 0, 'Escape hides the dialog when nothing runs');
  h.check(await h.until(() => page.evaluate(() => document.activeElement?.classList.contains('window-version-status') ?? false)),
    'the focus is back on the version button that opened it');

  h.writeUpdateManifest(manifest({ authenticode: 'signed' }));
  await page.reload();
  await page.waitForSelector('.app-frame');
  await settled(page);
  h.check(await caption(page) === `Обновить до ${newer}`, 'a newer signed release is offered');
  h.check(await page.getAttribute('.window-version-status', 'aria-label') === `Обновить лаунчер до ${newer}. Текущая версия ${current}`, 'its accessible name');
  h.check(await page.getAttribute('.window-version-status', 'data-update') === 'available', 'the button is marked');
  await page.click('.window-version-status');
  await page.waitForSelector('dialog[open]');
  h.check(await page.textContent('dialog h2') === `Доступен лаунчер ${newer}`, 'the dialog title');
  h.check(await page.textContent('.update-release-notes') === 'Faster start.\nNew catalog view.', 'the notes keep their line breaks');
  h.check(await page.locator('dialog .button-primary').isDisabled(), 'download is disabled outside the app');
  h.check(!(await page.textContent('dialog')).includes('Цифрового сертификата Windows'), 'no unsigned hint for a signed release');
  await page.context().close();

  h.writeUpdateManifest(manifest());
  await h.screenshots('update-dialog', async (p) => {
    await h.open(p);
    await p.waitForFunction(() => document.querySelector('.window-version-status')?.getAttribute('data-update') === 'available', null, { timeout: 60_000 });
    await p.click('.window-version-status');
    await p.waitForSelector('dialog[open]');
    if (!(await p.textContent('dialog')).match(/Цифрового сертификата Windows|no Windows publisher certificate/)) throw new Error('the unsigned hint');
  });

  h.writeUpdateManifest(manifest({ notes: 'x'.repeat(5000) }));
  const long = await h.newPage();
  await h.open(long);
  await settled(long);
  await long.click('.window-version-status');
  h.check((await long.textContent('.update-release-notes')).length === 4000, 'notes are cut to 4000 characters');
  await long.context().close();

  h.writeUpdateManifest({ version: newer, platforms: { 'windows-x86_64': {} } });
  const unsigned = await h.newPage({ width: 1200, height: 760 }, { language: 'en' });
  await h.open(unsigned);
  await settled(unsigned);
  h.check(await caption(unsigned) === 'Retry check', 'a release without a signature fails the check');
  await unsigned.click('.window-version-status');
  h.check(await unsigned.textContent('dialog .update-error') === 'Error: Информация об обновлении пока недоступна.', 'its message, as the page raised it');
  await h.screenshot(unsigned, 'update-error-en-1200x760');
});
