// The left column: navigation with the library count, the installed
// releases each with a Play button, and the found games, which filter the
// catalog by edition. At 1000 px or less it narrows to a rail of icons.
import { LoaderCircle, Play, RefreshCw, TriangleAlert } from 'lucide-react';
import type { ReactNode } from 'react';
import { gameButtonView, sidebarPlayView } from '../catalog/catalog-views';
import { useLanguage } from '../language';
import type { InstalledEntry, OperationSlot, PageId, Release } from '../root/controller';
import type { TextPair } from '../texts';
import { editionDisplay, normalizeProductName } from '../root/view';
import { withoutBidiControls } from '../bidi-text';
import { GameLogo } from './game-logo';
import { OutsideText } from './outside-text';
import { ModCover } from './mod-cover';

export interface NavigationItem {
  id: PageId;
  label: TextPair;
  icon: ReactNode;
}

interface Props {
  navigation: NavigationItem[];
  page: PageId;
  onNavigate: (page: PageId) => void;
  libraryCount: number;
  installed: InstalledEntry[];
  // While no catalog state has come: what the installed list is doing instead.
  installedNotKnown?: TextPair | null;
  busy: OperationSlot | null;
  launchRunning: boolean;
  onLaunch: (release: Release) => void;
  games: unknown[];
  gameFilter: string;
  onSelectGame: (code: string) => void;
  findingGames: boolean;
  gamesError: string | null;
  onFindGames: () => void;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function LauncherSidebar(props: Props) {
  const { t, language } = useLanguage();
  const { installed, games } = props;
  return (
    <aside className="launcher-sidebar" aria-label={t('Боковая панель', 'Sidebar')}>
      <section className="sb-section">
        <h2 className="sb-heading">{t('Меню', 'Menu')}</h2>
        <nav className="sb-nav" aria-label={t('Основная навигация', 'Main navigation')}>
          {props.navigation.map((item) => {
            const label = t(...item.label);
            return (
              <button key={item.id} type="button" className="sb-nav-item" aria-current={item.id === props.page ? 'page' : undefined}
                title={label} aria-label={label} onClick={() => props.onNavigate(item.id)}>
                {item.icon}<span className="sb-label">{label}</span>
                {item.id === 'library' && props.libraryCount > 0 && <span className="sb-count">{props.libraryCount}</span>}
              </button>
            );
          })}
        </nav>
      </section>

      {installed.length === 0 && props.installedNotKnown && (
        <section className="sb-section sb-installed-not-known">
          <h2 className="sb-heading">{t('Установленные моды', 'Installed mods')}</h2>
          <p className="sb-empty" role="status">{t(...props.installedNotKnown)}</p>
        </section>
      )}
      {installed.length > 0 && (
        <section className="sb-section">
          <h2 className="sb-heading">{t('Установленные моды', 'Installed mods')} <span className="sb-count">{installed.length}</span></h2>
          <ul className="sb-releases">
            {installed.map((entry) => {
              const r = entry.release;
              const title = normalizeProductName(withoutBidiControls(r.title));
              const play = sidebarPlayView(r, props.busy, props.launchRunning, language);
              return (
                <li key={`${r.id}/${text(r.buildId)}`} className="sb-release" data-release={r.id}>
                  <span className="sb-release-cover"><ModCover release={r} cellSize={8} /></span>
                  <span className="sb-release-text">
                    <strong title={title}><OutsideText text={title} /></strong>
                    <small><OutsideText text={editionDisplay(text(r.game))} /> · v<OutsideText text={r.version} /></small>
                  </span>
                  <button type="button" className="sb-play" disabled={play.disabled} title={play.tooltip} aria-label={play.name}
                    onClick={() => props.onLaunch(r)}>
                    {play.spinner ? <LoaderCircle size={15} className="spin" aria-hidden="true" /> : <Play size={15} fill="currentColor" aria-hidden="true" />}
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      )}

      <section className="sb-section">
        <div className="sb-heading-row">
          <h2 className="sb-heading">{t('Установленные игры', 'Installed games')}</h2>
          <button type="button" className="sb-refresh" title={t('Найти игры', 'Find games')} aria-label={t('Найти игры', 'Find games')}
            disabled={props.findingGames} onClick={props.onFindGames}>
            <RefreshCw size={13} className={props.findingGames ? 'spin' : undefined} aria-hidden="true" />
          </button>
        </div>
        {games.length > 0 ? (
          <div className="sb-games">
            {games.map((g, i) => {
              const v = gameButtonView(g, language);
              return (
                <button key={`${v.code}-${i}`} type="button" className="sb-game" title={v.tooltip} aria-label={v.name}
                  aria-pressed={v.code === props.gameFilter} onClick={() => props.onSelectGame(v.code)}>
                  <GameLogo game={v.code} className="sb-game-logo" />
                  <span className="sb-game-short" aria-hidden="true">{v.short}</span>
                  <span className="sb-game-text">
                    <strong>{v.display}</strong>
                    <small>{v.tu}</small>
                  </span>
                </button>
              );
            })}
          </div>
        ) : props.findingGames ? (
          <p className="sb-empty" role="status">{t('Проверяем Steam, Olvo app и обычные папки…', 'Checking Steam, Olvo app and game folders…')}</p>
        ) : (
          <p className="sb-empty">{t('Игры не найдены. Укажите путь к ZARO в настройках.', 'No games found. Set the game path in Settings.')}</p>
        )}
        {/* In the rail the text has no room: a warning sign with the text as its tooltip, read out whole. */}
        {props.gamesError && (
          <p className="sb-error" role="alert" title={props.gamesError}>
            <TriangleAlert size={16} className="sb-error-sign" aria-hidden="true" />
            <span className="sb-error-text" lang="ru">{props.gamesError}</span>
          </p>
        )}
      </section>
    </aside>
  );
}
