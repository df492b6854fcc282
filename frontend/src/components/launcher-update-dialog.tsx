// The launcher update dialog: what the updater knows, the download with its
// progress, and the install that hands over to the installer.
import { LiveRegions, useAnnouncement } from '../announce/live-regions';
import { OutsideText, Sentence } from './outside-text';
import { useRef } from 'react';
import { useModal } from '../dialogs/use-modal';
import { useLanguage } from '../language';
import { isInsideShell } from '../shell';
import { downloadProgressText, updatePercent, type UpdaterState } from '../updater';

export interface DialogUpdater extends UpdaterState {
  setOpen: (open: boolean) => void;
  check: () => void;
  download: () => void;
  install: () => void;
}

export function LauncherUpdateDialog({ updater, modBusy }: { updater: DialogUpdater; modBusy: boolean }) {
  const { t } = useLanguage();
  const { phase, release, error, progress, busy } = updater;
  // Escape hides the dialog only when nothing runs.
  const modal = useModal<HTMLButtonElement>(() => {
    if (!busy) updater.setOpen(false);
  });
  const inShell = isInsideShell();
  const percent = updatePercent(progress);
  const primaryDisabled = busy || modBusy || !inShell;
  // Each new phase is told from the dialog's own region (outside a modal
  // dialog nothing is heard), so a check run again is heard to end.
  const phaseLine: Record<string, [string, string]> = {
    checking: ['Проверяем наличие новой версии…', 'Checking for a new version…'],
    current: ['У вас актуальная версия лаунчера.', 'Your launcher is up to date.'],
    available: [`Доступен лаунчер ${release?.version ?? ''}`, `Launcher ${release?.version ?? ''} is available`],
    downloading: ['Скачиваем…', 'Downloading…'],
    ready: ['Обновление скачано, подпись проверена. После подтверждения лаунчер закроется и запустится установщик новой версии.',
      'Download complete. Signature verified. The launcher will close and open the installer when you continue.'],
    installing: ['Запускаем установщик…', 'Starting installer…'],
  };
  // A phase entered again (a check run again) is a new thing to tell.
  const entered = useRef({ phase, count: 0 });
  if (entered.current.phase !== phase) entered.current = { phase, count: entered.current.count + 1 };
  const key = `${phase}:${entered.current.count}`;
  useAnnouncement(phase === 'error' || Object.hasOwn(phaseLine, phase) ? key : null,
    phase === 'error' ? (error ?? '') : Object.hasOwn(phaseLine, phase) ? t(...phaseLine[phase]) : '', phase === 'error' ? 'assertive' : 'polite');

  return (
    <dialog ref={modal.dialog} className="remove-mod-dialog launcher-update-dialog" aria-labelledby="launcher-update-title" aria-describedby="launcher-update-phase"
      onKeyDown={modal.onKeyDown} onCancel={modal.onCancel} onClose={modal.onClose}>
      <LiveRegions />
      <h2 id="launcher-update-title">
        {release ? <Sentence template={t('Доступен лаунчер {0}', 'Launcher {0} is available')} values={[release.version]} /> : t('Обновления лаунчера', 'Launcher updates')}
      </h2>
      {release && (
        <>
          <p className="update-versions">{t('Версия ', 'Version ')}{release.currentVersion} → <OutsideText text={release.version} /></p>
          {release.notes !== '' && <p className="update-release-notes"><OutsideText text={release.notes} /></p>}
          <p>{t('Обновляется только лаунчер. Библиотека модов, настройки и вход сохраняются. Закройте ZARO 26 и Play.exe перед установкой.',
            'Your mod library, settings and account are kept. Close ZARO 26 and Play.exe before installing the launcher update.')}</p>
        </>
      )}
      <div id="launcher-update-phase">
      {phase === 'current' && <p>{t('У вас актуальная версия лаунчера.', 'Your launcher is up to date.')}</p>}
      {phase === 'checking' && <p>{t('Проверяем наличие новой версии…', 'Checking for a new version…')}</p>}
      {phase === 'downloading' && (
        <div className="update-progress">
          <p>{t(...downloadProgressText(progress))}</p>
          <progress className="progress-bar" max={progress.total || 1} {...(percent !== null ? { value: progress.received } : {})} />
        </div>
      )}
      {phase === 'ready' && (
        <p>{t('Обновление скачано, подпись проверена. После подтверждения лаунчер закроется и запустится установщик новой версии.',
          'Download complete. Signature verified. The launcher will close and open the installer when you continue.')}</p>
      )}
      {phase === 'installing' && <p>{t('Запускаем установщик…', 'Starting installer…')}</p>}
      {phase === 'error' && error && <p className="inline-alert update-error">{error}</p>}
      </div>
      {release?.unsigned && (
        <p className="update-hint">{t('Подпись обновления проверяет подлинность файла. Цифрового сертификата Windows у этого EXE пока нет — Windows может показать предупреждение издателя.',
          'The update signature verifies this file. The EXE has no Windows publisher certificate yet, so Windows may show a publisher warning.')}</p>
      )}
      {!inShell && (
        <p className="update-hint">{t('Установить обновление можно в приложении Windows. В браузере доступна только проверка версии.',
          'Install updates in the Windows app. The browser preview can check the latest version.')}</p>
      )}
      {phase !== 'error' && error && <p className="inline-alert update-error">{error}</p>}
      {modBusy && <p className="update-hint">{t('Дождитесь завершения текущей операции с модом.', 'Wait for the current mod operation to finish.')}</p>}
      <div className="dialog-actions">
        <button ref={modal.focus} type="button" className="button button-secondary" disabled={busy} onClick={() => updater.setOpen(false)}>
          {t('Позже', 'Later')}
        </button>
        {phase === 'ready' ? (
          <button type="button" className="button button-primary" disabled={primaryDisabled} onClick={() => updater.install()}>
            {t('Установить и перезапустить', 'Install and restart')}
          </button>
        ) : release && phase !== 'checking' ? (
          <button type="button" className="button button-primary" disabled={primaryDisabled} onClick={() => updater.download()}>
            {phase === 'downloading' ? t('Скачиваем…', 'Downloading…') : t('Скачать обновление', 'Download update')}
          </button>
        ) : null}
        {!busy && phase !== 'ready' && (
          <button type="button" className="button button-secondary" disabled={phase === 'checking'} onClick={() => updater.check()}>
            {t('Проверить ещё раз', 'Check again')}
          </button>
        )}
      </div>
    </dialog>
  );
}
