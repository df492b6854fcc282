// A ZARO 27 folder that is there (its executable and structure, so the
// settings confirm it) but whose version cannot be read (no
// __Installer/installerdata.xml), in Chromium over the library scenario:
// its releases' cards say that the version could not be read and what to
// do, not that the game is missing; their install buttons are disabled,
// also for a release without a Title Update; and the real "install" refuses
// with the same finding. The finding drawn with the page is a plain line;
// it is an alert when it comes up on a drawn card, after the folder lost its
// version and the catalog was refreshed. Screenshots of the cards in both languages.
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'library', name: 'game-version' });
const [, , , ligaId, stadiumsId] = h.data.releases;
const versionFile = join(h.data.games.ZARO27, '__Installer', 'installerdata.xml');
const versionText = readFileSync(versionFile);
rmSync(versionFile);

const UNREADABLE = {
  ru: 'Не удалось прочитать версию ZARO 27 в папке игры. Проверьте целостность файлов игры в Steam или Olvo app либо укажите другую папку в настройках.',
  en: 'Could not read the version of ZARO 27 in the game folder. Verify the game files in Steam or the Olvo app, or set another folder in Settings.',
};
const card = (page, id) => page.locator(`.mod-card[data-release="${id}"]`);
// Stadium Lights as a publisher could list it without a Title Update.
async function withoutTitleUpdate(page) {
  await page.route('**/__launcher/catalog/state', async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    for (const r of body.releases ?? []) if (r.id === stadiumsId) r.titleUpdate = null;
    await route.fulfill({ response, json: body });
  });
}
async function openCards(page) {
  await withoutTitleUpdate(page);
  await h.open(page);
  await card(page, stadiumsId).waitFor();
  await page.evaluate(() => document.querySelector('.catalog-sections').scrollIntoView({ block: 'start' }));
}

await h.run(async () => {
  const settings = await (await fetch(`${h.base}/__launcher/catalog/settings-game`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ game: 'ZARO27', path: h.data.games.ZARO27 }),
  })).json();
  h.check(settings.valid === true, 'the settings confirm the folder', JSON.stringify(settings));

  for (const language of ['ru', 'en']) {
    const page = await h.newPage({ width: 1200, height: 760 }, { language });
    await openCards(page);
    for (const id of [ligaId, stadiumsId]) {
      const badge = card(page, id).locator('.tu-check');
      const text = (await badge.innerText()).trim();
      h.check(text === UNREADABLE[language], `${language}: the card says the version could not be read (${id === ligaId ? 'with' : 'without'} a Title Update)`, text);
      h.check(await badge.getAttribute('role') === null, `${language}: the finding drawn with the page is no alert`);
      h.check(await card(page, id).locator('.release-action').isDisabled(), `${language}: its install button is disabled (${id === ligaId ? 'with' : 'without'} a Title Update)`);
    }
    h.check(!/не найден|not found/.test(await page.locator('.catalog-sections').innerText()), `${language}: no card says the game is missing`);
    await page.context().close();
  }

  // The folder loses its version while the cards are drawn: after a
  // refresh the finding comes up on them as an alert, a new one on each.
  {
    writeFileSync(versionFile, versionText);
    const page = await h.newPage({ width: 1200, height: 760 });
    await openCards(page);
    const badge = card(page, ligaId).locator('.tu-check');
    h.check((await badge.innerText()).trim() !== UNREADABLE.ru && await badge.getAttribute('role') === null,
      'with the version readable the card does not say it is unreadable, and its line is no alert', await badge.innerText());
    const inserted = await page.evaluate(() => {
      window.__kvnAlerts = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes)
          if (n.nodeType === 1 && n.matches('[role="alert"]')) window.__kvnAlerts.push(n.closest('.mod-card')?.dataset.release ?? null);
      }).observe(document.querySelector('.catalog-sections'), { subtree: true, childList: true });
      return true;
    });
    rmSync(versionFile);
    await page.getByRole('button', { name: 'Обновить каталог' }).first().click();
    await h.until(() => badge.innerText(), (t) => t.trim() === UNREADABLE.ru);
    h.check(inserted && await badge.getAttribute('role') === 'alert', 'after the refresh the finding is an alert');
    const alerts = await page.evaluate(() => window.__kvnAlerts);
    h.check(alerts.includes(ligaId) && alerts.includes(stadiumsId), 'inserted anew on each card it came up on', JSON.stringify(alerts));
    await page.context().close();
  }

  // The install refuses the release without a Title Update as the card says.
  const refused = await fetch(`${h.base}/__launcher/catalog/install`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ id: stadiumsId }),
  });
  const reply = await refused.json();
  h.check(refused.status !== 200 && /^Не удалось прочитать версию ZARO 27: /.test(reply.error ?? ''), 'the install refuses: the version could not be read', JSON.stringify(reply));

  await h.screenshots('game-version-unreadable', openCards);
});
