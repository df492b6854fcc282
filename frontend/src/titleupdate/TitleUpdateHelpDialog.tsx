// What the user can do when a release is built for another Title Update
// than the game's: update the game when it is older, else wait for the mod
// or, at their own risk, roll the game back. The game is named by the
// release's own edition.
import { Sentence } from '../components/outside-text';
import { useModal } from '../dialogs/use-modal';
import { useLanguage } from '../language';
import { gameIsOlder } from './title-update';
import './title-update.css';

const ROLLBACK_NOTES: readonly (readonly [string, string])[] = [
  ['Мы не поддерживаем откат игры и не помогаем с ним. Если что-то сломается, восстановите игру через «Проверить целостность файлов» в Steam или переустановите её.',
    'We do not support or assist with rolling the game back. If something breaks, restore the game with Verify integrity of game files in Steam or reinstall it.'],
  ['Получайте старую версию только через свой аккаунт Steam. Не скачивайте архивы игры с файлообменников: это нарушает права Olvo и может содержать вредоносные файлы.',
    'Only get the older version through your own Steam account. Do not download game archives from file hosts: that infringes Olvo’s rights and may contain malware.'],
  ['Для версии из Olvo app откат, как правило, недоступен.', 'Rolling back is usually not possible for the Olvo app version.'],
  ['Перед откатом сделайте резервную копию папки игры и сохранений.', 'Back up the game folder and your saves before rolling back.'],
  ['После отката Steam может снова обновить игру. Чтобы версия сохранилась, запускайте Steam в автономном режиме.',
    'Steam may update the game again after a rollback. Start Steam in offline mode to keep the older version.'],
  ['На старой версии не работают сетевые режимы игры: командный режим и онлайн-матчи. Режим карьеры работает без интернета.',
    'Online modes, such as the team mode and online matches, do not work on an older version. Career mode works offline.'],
  ['Изменение файлов игры может нарушать пользовательское соглашение Olvo.', 'Modifying game files may break Olvo’s user agreement.'],
  ['После отката нажмите «Обновить каталог». Перед запуском лаунчер проверит файлы игры и остановит запуск, если они не совпадают с оригинальными файлами нужной версии.',
    'After rolling back, press Refresh catalog. Before launch the launcher checks the game files and stops if they do not match the original files of that version.'],
];

export function TitleUpdateHelpDialog({ title, check, onClose }: {
  title: string;
  check: { mod: string; game: string; edition: string };
  onClose: () => void;
}) {
  const { t } = useLanguage();
  const modal = useModal<HTMLButtonElement>(onClose);
  const { mod, game, edition } = check;
  return (
    <dialog ref={modal.dialog} className="remove-mod-dialog tu-help-dialog" aria-labelledby="tu-help-title" aria-describedby="tu-help-explanation"
      onKeyDown={modal.onKeyDown} onCancel={modal.onCancel} onClose={modal.onClose}>
      <h2 id="tu-help-title">{t('Мод не подходит к вашей версии игры', 'This mod does not match your game version')}</h2>
      <p id="tu-help-explanation">
        <Sentence values={[title, mod, game]} template={t(`«{0}» собран для Title Update {1}, а у вас ${edition} с Title Update {2}. Оформление подписки для этого мода и скачивание отключены до совпадения версий.`,
          `“{0}” is built for Title Update {1}, but your ${edition} is on Title Update {2}. Subscribing for this mod and downloading are disabled until the versions match.`)} />
      </p>
      {gameIsOlder(check) ? (
        <section className="tu-help-box">
          <h3>{t('Обновите игру', 'Update the game')}</h3>
          <ol>
            <li>{t(`Обновите ${edition} в Steam или Olvo app до последней версии.`, `Update ${edition} to the latest version in Steam or the Olvo app.`)}</li>
            <li>{t('Вернитесь в лаунчер и нажмите «Обновить каталог». Если версии совпадут, плашка станет зелёной и кнопки включатся.',
              'Come back to the launcher and press Refresh catalog. When the versions match, the badge turns green and the buttons unlock.')}</li>
          </ol>
        </section>
      ) : (
        <>
          <section className="tu-help-box">
            <h3>{t('Рекомендуем: дождаться обновления мода', 'Recommended: wait for a mod update')}</h3>
            <p>{t('После патча Olvo автор выпускает сборку мода под новый Title Update. Когда она появится в каталоге, у мода будет зелёная плашка «Совместим с вашей игрой». Установленная версия сохраняется; для скачивания обновления лаунчер проверит доступ вашего аккаунта.',
              'After an Olvo patch the author publishes a build for the new Title Update. When it appears in the catalog, the mod shows a green “Matches your game” badge. Your installed version is preserved; the launcher checks your account\'s access before downloading an update.')}</p>
          </section>
          <section className="tu-help-box tu-help-caution">
            <h3>{t(`Для опытных: откатить игру на Title Update ${mod} — на свой риск`, `Advanced: roll the game back to Title Update ${mod} at your own risk`)}</h3>
            <ul>{ROLLBACK_NOTES.map(([ru, en]) => <li key={en}>{t(ru, en)}</li>)}</ul>
          </section>
        </>
      )}
      <div className="dialog-actions">
        <button ref={modal.focus} type="button" className="button button-secondary" onClick={onClose}>{t('Понятно', 'Got it')}</button>
      </div>
    </dialog>
  );
}
