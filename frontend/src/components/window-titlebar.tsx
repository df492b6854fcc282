// The frameless window's own title bar: brand, version button with the
// update state, language switch, account button and the window buttons.
// Inside the shell it asks for the version and follows the maximized
// state; in a browser the window buttons are drawn but do nothing.
import { ChevronDown, Copy, Minus, Square, UserRound, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { pickText, useLanguage } from '../language';
import { isInsideShell, listen, windowCommands } from '../shell';
import { accountText, avatarLetter, versionCaption, versionLabel, versionTooltip } from '../root/view';
import { withoutBidiControls } from '../bidi-text';
import { OutsideText } from './outside-text';
import { launcherVersion, loadLauncherVersion } from '../version';
import type { UpdaterState } from '../updater';
import { BrandMark } from './brand-mark';

export interface TitlebarUpdater extends Pick<UpdaterState, 'release' | 'phase' | 'error' | 'busy'> {
  setOpen: (open: boolean) => void;
}

interface Props {
  accountName?: string | null;
  accountLoading?: boolean;
  onAccountClick?: () => void;
  updater?: TitlebarUpdater | null;
}

// The page's own window exists only inside the shell.
const windowHandle = isInsideShell() ? windowCommands : null;

function runWindowCommand(command: () => Promise<unknown>, failure: readonly [string, string]) {
  command().catch((e) => console.error(pickText(...failure), e));
}

export function WindowTitlebar({ accountName = null, accountLoading = false, onAccountClick, updater = null }: Props) {
  const { language, setLanguage, t } = useLanguage();
  // The built-in version until the shell answers; a failed request keeps it.
  const [version, setVersion] = useState(launcherVersion);
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let gone = false;
    loadLauncherVersion().then((v) => !gone && typeof v === 'string' && v !== '' && setVersion(v), () => undefined);
    if (!windowHandle) return () => void (gone = true);
    const readMaximized = () => windowHandle.isMaximized().then((m) => !gone && setMaximized(m), () => undefined);
    readMaximized();
    let unlisten: (() => Promise<unknown>) | null = null;
    listen('kvn://resize', readMaximized).then(
      (stop) => {
        // A subscription that completes after the bar went away is removed at once.
        if (gone) void stop();
        else unlisten = stop;
      },
      () => undefined,
    );
    return () => {
      gone = true;
      if (unlisten) void unlisten();
    };
  }, []);

  const toggleMaximize = () => {
    if (!windowHandle) return;
    windowHandle.toggleMaximize().then(
      () => windowHandle.isMaximized().then(setMaximized, () => undefined),
      (e) => console.error(pickText('Не удалось изменить размер окна лаунчера.', 'Could not resize the launcher.'), e),
    );
  };
  const shown = version;
  const letter = avatarLetter(accountName);

  return (
    <header className="window-titlebar" data-kvn-drag-region>
      <div className="window-titlebar-brand">
        <BrandMark cell={6} gap={2} />
        <span className="window-titlebar-name"><strong>KORVANE</strong><span>Launcher</span></span>
      </div>
      <button type="button" className="window-version-status" data-kvn-no-drag
        data-update={updater?.release ? 'available' : undefined}
        aria-label={t(...versionLabel(updater, shown))} title={t(...versionTooltip(updater))}
        onClick={() => updater?.setOpen(true)}>
        <span className="window-version-dot" />
        <strong>v{shown}</strong>
        <span className="window-version-divider" />
        <span className="window-version-caption">{t(...versionCaption(updater))}</span>
      </button>
      <div className="window-titlebar-right" data-kvn-no-drag>
        <div className="language-switch" role="group" aria-label={t('Язык интерфейса', 'Interface language')} data-kvn-no-drag>
          <button type="button" lang="ru" aria-label="Русский" aria-pressed={language === 'ru'} onClick={() => setLanguage('ru')}>RU</button>
          <button type="button" aria-label="English" aria-pressed={language === 'en'} onClick={() => setLanguage('en')}>EN</button>
        </div>
        {onAccountClick && (
          <button type="button" className="window-account" data-kvn-no-drag data-named={accountName ? '' : undefined} onClick={onAccountClick}
            aria-label={accountName ? t(`Аккаунт Patreon: ${withoutBidiControls(accountName)}`, `Patreon account: ${withoutBidiControls(accountName)}`) : t('Открыть вход через Patreon', 'Sign in with Patreon')}
            title={accountName ? `Patreon · ${withoutBidiControls(accountName)}` : t('Аккаунт и доступ', 'Account and access')}>
            <span className="window-account-avatar">{letter ?? <UserRound size={16} />}</span>
            <span className="window-account-copy">
              <span><OutsideText text={t(...accountText(accountName, accountLoading))} /></span>
              <small>Patreon</small>
            </span>
            <ChevronDown size={14} />
          </button>
        )}
        <div className="window-titlebar-controls" role="group" aria-label={t('Управление окном', 'Window controls')} data-kvn-no-drag>
          <button type="button" className="window-control" aria-label={t('Свернуть окно', 'Minimize window')} title={t('Свернуть', 'Minimize')}
            onClick={() => windowHandle && runWindowCommand(windowHandle.minimize, ['Не удалось свернуть окно лаунчера.', 'Could not minimize the launcher.'])}>
            <Minus size={16} strokeWidth={1.6} />
          </button>
          <button type="button" className="window-control"
            aria-label={maximized ? t('Восстановить окно', 'Restore window') : t('Развернуть окно', 'Maximize window')}
            title={maximized ? t('Восстановить', 'Restore') : t('Развернуть', 'Maximize')} onClick={toggleMaximize}>
            {maximized ? <Copy size={13} strokeWidth={1.5} /> : <Square size={13} strokeWidth={1.5} />}
          </button>
          <button type="button" className="window-control window-control-close" aria-label={t('Закрыть окно', 'Close window')} title={t('Закрыть', 'Close')}
            onClick={() => windowHandle && runWindowCommand(windowHandle.close, ['Не удалось закрыть окно лаунчера.', 'Could not close the launcher.'])}>
            <X size={17} strokeWidth={1.6} />
          </button>
        </div>
      </div>
    </header>
  );
}
