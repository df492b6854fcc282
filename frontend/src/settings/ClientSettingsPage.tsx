// The settings page: one card per edition, the library card, the launch
// card and the save bar. State and rules live in settings-page.ts.
import { Folder, FolderOpen, LoaderCircle, RefreshCw, Save } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { holdInView } from '../root/keep-in-view';
import { GameLogo } from '../components/game-logo';
import { useLanguage } from '../language';
import {
  canSave, candidateButtons, createSettingsPage, EDITIONS, editionTitle, fieldText, folderInvalid, folderLabel, gameStatus,
  messageText, placeholder, saveBarLine, showsMoveBack, shownVersion, titleUpdateBadge, versionLine, type FolderField,
} from './settings-page';
import { settingsDeps } from './settings-deps';
import { checkMessagePair } from './settings-texts';
import './settings.css';

export function ClientSettingsPage() {
  const { t } = useLanguage();
  const [page] = useState(() => createSettingsPage(settingsDeps()));
  useEffect(() => {
    page.start();
    return () => page.dispose();
  }, [page]);
  const s = useSyncExternalStore(page.subscribe, page.getState, page.getState);
  const locked = !s.loaded || s.saving;
  const location = s.location;
  // The error line stands at the top, above controls far down the page (the
  // library's buttons, the save bar): a refusal of one of them would come
  // out of view, and the click would seem to do nothing.
  const errorLine = useRef<HTMLDivElement>(null);
  // The focus returns to the pressed control when its work ends, and
  // WebKitGTK then reveals that control too, later on a busy machine: the
  // line is held in view until the player scrolls, clicks or types.
  useLayoutEffect(() => {
    const line = errorLine.current;
    if (s.error === null || !line) return undefined;
    return holdInView(line, line.closest<HTMLElement>('.launcher-scroll'));
  }, [s.error]);

  const folderInput = (field: FolderField, placeholderText: string, invalid: boolean, label: string) => (
    <div className="settings-folder-row">
      <input className={invalid ? 'settings-input invalid' : 'settings-input'} aria-label={label} aria-invalid={invalid || undefined}
        value={fieldText(s.settings, field)} placeholder={placeholderText} spellCheck={false} autoComplete="off"
        disabled={locked} onChange={(e) => page.edit(field, e.target.value)} />
      <button type="button" className="button button-secondary" disabled={locked} onClick={() => void page.browse(field)}>
        <Folder size={16} />{t('Выбрать', 'Browse')}
      </button>
    </div>
  );

  return (
    <div className="client-settings">
      <div className="heading-row">
        <div>
          <h2>{t('Игры на этом компьютере', 'Games on this PC')}</h2>
          <p className="settings-muted">{t('Установленные OLVO ZARO, библиотека модов и параметры запуска.', 'Installed OLVO ZARO games, your mod library and launch preferences.')}</p>
        </div>
        <button type="button" className="button button-secondary" disabled={s.finding} onClick={() => void page.findGames()}>
          <RefreshCw size={16} className={s.finding ? 'spin' : undefined} />
          {s.finding ? t('Ищем игры…', 'Finding games…') : t('Найти игры', 'Find games')}
        </button>
      </div>
      {s.error !== null && <div ref={errorLine} className="inline-alert settings-error" role="alert">{messageText(s.error, t)}</div>}
      <div className="settings-editions">
        {EDITIONS.map((edition) => {
          const info = shownVersion(s, edition);
          const badge = titleUpdateBadge(info);
          const line = versionLine(info);
          const label = t(...folderLabel(edition.code));
          return (
            <section key={edition.code} className="settings-card settings-edition" data-edition={edition.code}>
              <header className="settings-edition-head">
                <GameLogo game={edition.code} className="settings-logo" />
                <div className="settings-edition-title">
                  <h3>{editionTitle(edition.code)}</h3>
                  <p className="settings-status">{t(...gameStatus(s, edition))}</p>
                </div>
                {badge && <span className="settings-badge">{badge}</span>}
              </header>
              {line && <p className="settings-version">{t(...line)}</p>}
              <label className="settings-label">{label}</label>
              {folderInput(edition.field, placeholder(s, edition.code), folderInvalid(s, edition), label)}
              {candidateButtons(s, edition).length > 0 && (
                <div className="settings-candidates">
                  {candidateButtons(s, edition).map((c) => (
                    <button key={c.path} type="button" className="settings-candidate" aria-pressed={c.selected} disabled={locked}
                      onClick={() => page.edit(edition.field, c.path)}>
                      <span className="settings-candidate-path">{c.path}</span>
                      <span className="settings-candidate-state">{c.selected ? t('Выбрано', 'Selected') : t('Использовать', 'Use folder')}</span>
                    </button>
                  ))}
                </div>
              )}
            </section>
          );
        })}
      </div>
      <section className="settings-card settings-library">
        <h3>{t('Библиотека модов', 'Mod library')}</h3>
        <p className="settings-muted">{t('По умолчанию моды хранятся в папке Mods рядом с лаунчером. У каждого выпуска — собственный комплект Live Editor. Файлы вручную заменять не нужно.', 'By default, mods live in the Mods folder beside the launcher. Each release includes its own Live Editor bundle. No manual file replacement is needed.')}</p>
        {location && (
          <>
            <p className="settings-path">{t('Сейчас используется', 'Current folder')}: {location.directory}</p>
            <div className="settings-actions">
              <button type="button" className="button button-secondary" disabled={s.saving} onClick={() => void page.openLibrary()}>
                <FolderOpen size={16} />{t('Открыть папку модов', 'Open mod folder')}
              </button>
              {showsMoveBack(location) && (
                <button type="button" className="button button-secondary" disabled={locked} onClick={() => void page.moveLibraryBack()}>
                  {t('Перенести в папку лаунчера', 'Move to launcher folder')}
                </button>
              )}
            </div>
            {showsMoveBack(location) && (
              <p className="settings-path">
                {t('Новая папка', 'New folder')}: {location.defaultDirectory}. {t('Перенос проверяет подписи и сохраняет исходную копию. Потребуется свободное место для копирования.', 'Migration verifies signatures and retains the source copy. Free space is needed for copying.')}
              </p>
            )}
          </>
        )}
        <label className="settings-label">{t('Другая папка модов (необязательно)', 'Different mod folder (optional)')}</label>
        {folderInput('modsLibraryPath', location?.defaultDirectory ?? t('Mods в папке лаунчера', 'Mods in the launcher folder'),
          false, t('Другая папка модов (необязательно)', 'Different mod folder (optional)'))}
        <p className="settings-muted">{t('При сохранении нового пути установленные моды копируются в него с проверкой. Очистите поле, чтобы использовать папку лаунчера.', 'Saving a new path copies and verifies your installed mods there. Clear the field to use the launcher folder.')}</p>
        {s.modsCheck && !s.checking && (
          <p className={s.modsCheck.valid ? 'settings-check' : 'settings-check invalid'}>{t(...checkMessagePair(s.modsCheck.message))}</p>
        )}
        {s.saving && <p className="settings-muted">{t('Сохраняем настройки. Если папка изменилась — проверяем и копируем библиотеку…', 'Saving settings. If the folder changed, verifying and copying your library…')}</p>}
      </section>
      <section className="settings-card settings-launch">
        <h3>{t('Запуск мода', 'Mod launch')}</h3>
        <label className="settings-switch">
          <input type="checkbox" checked={s.settings.showLiveEditorDisclaimer === true} disabled={locked}
            onChange={(e) => page.edit('showLiveEditorDisclaimer', e.target.checked)} />
          <span>{t('Показывать предупреждение Live Editor перед запуском', 'Show the Live Editor disclaimer before launch')}</span>
        </label>
        <p className="settings-muted">{t('Выключите, чтобы пропускать это окно. Меняется только штатная настройка Live Editor; проверка файлов и защита Windows остаются включены.', 'Turn off to skip this window. Only the official Live Editor preference changes; file verification and Windows security remain enabled.')}</p>
      </section>
      <div className="settings-save-bar">
        <p className="settings-save-status" role="status">{t(...saveBarLine(s))}</p>
        <button type="button" className="button button-primary" disabled={!canSave(s)} onClick={() => void page.save()}>
          {s.saving ? <LoaderCircle size={16} className="spin" /> : <Save size={16} />}
          {s.saving ? t('Сохраняем…', 'Saving…') : t('Сохранить настройки', 'Save settings')}
        </button>
      </div>
    </div>
  );
}
