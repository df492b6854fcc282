// A ZARO 27 folder that is there (its executable and structure, so the
// settings confirm it) but whose version cannot be read (no
// __Installer/installerdata.xml), in Chromium over the library scenario:
// its releases' cards say that the version could not be read and what to
// do, not that the game is missing; their install buttons are disabled,
// also for a release without a Title Update; and the real "install" refuses
// with the same finding. Screenshots of the cards in both languages.
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness } from './harness.mjs';

const h = await startHarness({ scenario: 'library', name: 'game-version' });
const [, , , ligaId, stadiumsId] = h.data.releases;
rmSync(join(h.data.games.ZARO27, '__Installer', 'installerdata.xml'));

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
      h.check(await badge.getAttribute('role') === 'alert', `${language}: the finding is an alert`);
      h.check(await card(page, id).locator('.release-action').isDisabled(), `${language}: its install button is disabled (${id === ligaId ? 'with' : 'without'} a Title Update)`);
    }
    h.check(!/не найден|not found/.test(await page.locator('.catalog-sections').innerText()), `${language}: no card says the game is missing`);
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
