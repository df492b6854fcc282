// The root screen: title bar, sidebar, the content column with its top bar,
// the pages, the operation panel, the notice and the dialogs. All state and
// timers live in the controller and the updater; this only renders them.
import { ArrowRight, House, LibraryBig, Link2, LoaderCircle, Package, RefreshCw, Search, Settings, Trophy, UserRound, X } from 'lucide-react';
import { useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { AppNotice } from '../components/app-notice';
import { GameLogo } from '../components/game-logo';
import { InstallProgressView, OperationPanel } from '../components/install-progress';
import { LauncherUpdateDialog } from '../components/launcher-update-dialog';
import { WindowTitlebar } from '../components/window-titlebar';
import { useLanguage } from '../language';
import { AccountPage, CareersPage, ClientSettingsPage } from '../lazy-pages';
import type { TextPair } from '../texts';
import { accountStore } from '../transport';
import { createUpdater } from '../updater';
import { createRootController, type PageId, type Release, type RootController, type RootState } from './controller';
import { rootDeps, updaterDeps } from './platform';
import {
  checkConnectionPage, dedupeByProject, editionDisplay, editionOptions, emptyNote, matchesFilter, normalizeProductName,
} from './view';

export const navigation: { id: PageId; label: TextPair; icon: ReactNode }[] = [
  { id: 'home', label: ['Главная', 'Home'], icon: <House size={18} /> },
  { id: 'library', label: ['Библиотека', 'Library'], icon: <LibraryBig size={18} /> },
  { id: 'careers', label: ['Карьеры', 'Careers'], icon: <Trophy size={18} /> },
  { id: 'account', label: ['Аккаунт', 'Account'], icon: <UserRound size={18} /> },
  { id: 'settings', label: ['Настройки', 'Settings'], icon: <Settings size={18} /> },
];

function useStore<T>(store: { getState: () => T; subscribe: (l: () => void) => () => void }): T {
  return useSyncExternalStore(store.subscribe, store.getState, store.getState);
}

function ReleaseCard({ release, state, root }: { release: Release; state: RootState; root: RootController }) {
  const { t } = useLanguage();
  const installed = state.catalog?.installed.find((e) => e.release.projectId === release.projectId && e.release.buildId === release.buildId);
  const op = state.operation;
  const mine = op?.id === release.id;
  const label = mine && op?.action === 'install' ? t('Устанавливаем…', 'Installing…')
    : mine && op?.action === 'launch' ? (state.launchStatus?.stage === 'running' ? t('Игра запущена', 'Game running') : t('Запускаем…', 'Launching…'))
    : installed ? t('Играть', 'Play') : t('Установить', 'Install');
  const cover = typeof release.coverDataUrl === 'string' && release.coverDataUrl.startsWith('data:image/') ? release.coverDataUrl : null;
  return (
    <article className="mod-card">
      <div className="mod-cover">
        {cover ? <img src={cover} alt="" /> : <Package size={28} />}
        {typeof release.game === 'string' && <GameLogo game={release.game} className="mod-card-logo" />}
      </div>
      <div className="mod-card-body">
        <h3>{normalizeProductName(release.title ?? '')}</h3>
        <p className="mod-card-meta">{normalizeProductName(release.author ?? '')}{typeof release.version === 'string' ? ` · ${release.version}` : ''}</p>
        {mine && op?.action === 'install' && <InstallProgressView progress={state.installProgress} />}
        <button type="button" className={`button ${installed ? 'button-play' : 'button-primary'}`} disabled={op !== null}
          onClick={() => (installed ? root.launchRelease(installed.release) : root.installRelease(release))}>
          {mine && <LoaderCircle size={16} className="spin" />}{label}
        </button>
      </div>
    </article>
  );
}

function HomePage({ state, root, releases }: { state: RootState; root: RootController; releases: Release[] }) {
  const { t } = useLanguage();
  const error = state.catalog?.error;
  return (
    <div className="discover-page">
      <div className="discovery-sections">
        {typeof error === 'string' && error !== '' && (
          <div className="catalog-error inline-alert" role="alert">
            <strong>{t('Не удалось обновить каталог или доступ', 'Could not refresh the catalog or access')}</strong>
            <p>{error}</p>
            <button type="button" className="button button-secondary" onClick={() => root.navigate(checkConnectionPage(state.catalog?.cloudEnabled))}>
              {t('Проверить подключение', 'Check connection')}
            </button>
          </div>
        )}
        <div className="catalog-sections">
          {(['main', 'addon'] as const).map((section) => {
            const items = releases.filter((r) => (r.category ?? 'main') === section && matchesFilter(r, state.gameFilter, state.search));
            return (
              <section key={section} className="catalog-section" data-section={section}>
                <div className="section-heading">
                  <h2>{section === 'main' ? t('Моды для вашей игры', 'Mods for your game') : t('Дополнения', 'Add-ons')}</h2>
                  <span className="counter">{items.length}</span>
                </div>
                {items.length > 0 ? (
                  <div className="mod-grid">{items.map((r) => <ReleaseCard key={r.id} release={r} state={state} root={root} />)}</div>
                ) : (
                  <p className="quiet-empty"><Package size={16} />{t(...emptyNote(section, state.catalogLoading, state.search, state.gameFilter))}</p>
                )}
              </section>
            );
          })}
        </div>
      </div>
    </div>
  );
}

function LibraryPage({ state, root }: { state: RootState; root: RootController }) {
  const { t } = useLanguage();
  const installed = state.catalog?.installed ?? [];
  if (installed.length === 0)
    return (
      <div className="inner-page">
        <div className="empty-state">
          <LibraryBig size={28} />
          <h2>{t('Библиотека пока пуста', 'Your library is empty')}</h2>
          <p>{t('Установите первый мод из каталога.', 'Install your first mod from the catalog.')}</p>
          <button type="button" className="button button-primary" onClick={() => root.navigate('home')}>
            {t('Открыть каталог', 'Explore catalog')}<ArrowRight size={16} />
          </button>
        </div>
      </div>
    );
  const shown = installed.filter((e) => matchesFilter(e.release, state.gameFilter, state.search));
  return (
    <div className="inner-page">
      {shown.length === 0 ? <p className="quiet-empty">{t('Ничего не найдено. Измените фильтр.', 'No results. Try another filter.')}</p> : (
        <div className="mod-grid">{shown.map((e) => <ReleaseCard key={e.release.id} release={e.release} state={state} root={root} />)}</div>
      )}
    </div>
  );
}

function SettingsPage({ state, root }: { state: RootState; root: RootController }) {
  const { t } = useLanguage();
  return (
    <div className="inner-page page-stack">
      <ClientSettingsPage />
      <details className="catalog-settings">
        <summary>{t('Дополнительно: каталог издателя', 'Advanced: publisher catalog')}</summary>
        <p>{t('Для собственного каталога укажите его адрес и публичный ключ издателя.', 'Connect a publisher catalog using its address and public key.')}</p>
        <label className="field">
          <span>{t('Адрес или папка каталога', 'Catalog URL or folder')}</span>
          <input value={state.publisherSource} onChange={(e) => root.setPublisherSource(e.target.value)} />
        </label>
        <label className="field">
          <span>{t('Публичный ключ издателя', 'Publisher public key')}</span>
          <input value={state.publisherKey} spellCheck={false} onChange={(e) => root.setPublisherKey(e.target.value)} />
        </label>
        <button type="button" className="button button-primary" onClick={() => void root.connectPublisherCatalog()}
          disabled={state.connecting || state.publisherSource === '' || state.publisherKey === ''}>
          {state.connecting ? <LoaderCircle size={16} className="spin" /> : <Link2 size={16} />}
          {t('Проверить и подключить', 'Verify and connect')}
        </button>
      </details>
    </div>
  );
}

export function CatalogApp() {
  const { t } = useLanguage();
  const [root] = useState(() => createRootController(rootDeps()));
  const [updater] = useState(() => createUpdater(updaterDeps()));
  useEffect(() => {
    root.start();
    return () => {
      root.dispose();
      updater.dispose();
    };
  }, [root, updater]);
  const state = useStore(root);
  const update = useStore(updater);
  const account = useSyncExternalStore(accountStore.subscribe, accountStore.getSnapshot, accountStore.getSnapshot);
  const accountName = (account?.account as { displayName?: unknown } | null | undefined)?.displayName;
  const releases = useMemo(() => dedupeByProject(state.catalog?.releases ?? []), [state.catalog]);
  const editions = useMemo(() => editionOptions(releases), [releases]);
  const current = navigation.find((n) => n.id === state.page) ?? navigation[0];
  const op = state.operation;
  const opTitle = op ? (releases.find((r) => r.id === op.id)?.title ?? state.catalog?.installed.find((e) => e.release.id === op.id)?.release.title ?? null) : null;
  const updaterView = { ...update, setOpen: updater.setOpen, check: updater.check, download: updater.download, install: updater.install };

  return (
    <div className="app-frame launcher-v2">
      <WindowTitlebar updater={updaterView} accountName={typeof accountName === 'string' ? accountName : null}
        accountLoading={!state.accountChecked && account === null} onAccountClick={() => root.navigate('account')} />
      <div className="launcher-body">
        <nav className="launcher-sidebar" aria-label={t('Разделы', 'Sections')}>
          <div className="sb-section">
            {navigation.map((item) => (
              <button key={item.id} type="button" className="sb-nav-item" aria-current={item.id === state.page ? 'page' : undefined}
                title={t(...item.label)} onClick={() => root.navigate(item.id)}>
                {item.icon}<span className="sb-label">{t(...item.label)}</span>
              </button>
            ))}
          </div>
        </nav>
        <main className="launcher-content">
          <div className="library-topbar">
            <h1 className="page-title">{t(...current.label)}</h1>
            <div className="library-tools">
              {(state.page === 'home' || state.page === 'library') && (
                <>
                  <label className="mod-search">
                    <Search size={16} />
                    <input type="search" value={state.search} placeholder={t('Поиск модов', 'Search mods')} aria-label={t('Поиск модов', 'Search mods')}
                      onChange={(e) => root.setSearch(e.target.value)} />
                    {state.search !== '' && (
                      <button type="button" aria-label={t('Очистить поиск', 'Clear search')} onClick={() => root.setSearch('')}><X size={14} /></button>
                    )}
                  </label>
                  <select className="edition-select" aria-label={t('Версия игры', 'Game edition')} value={state.gameFilter} onChange={(e) => root.setGameFilter(e.target.value)}>
                    <option value="all">{t('Все игры', 'All games')}</option>
                    {editions.map((code) => <option key={code} value={code}>{editionDisplay(code)}</option>)}
                  </select>
                </>
              )}
              <button type="button" className="icon-button" aria-label={t('Обновить каталог', 'Refresh catalog')} title={t('Обновить каталог', 'Refresh catalog')}
                disabled={state.catalogLoading} onClick={() => void root.refreshCatalog(false)}>
                <RefreshCw size={16} className={state.catalogLoading ? 'spin' : undefined} />
              </button>
            </div>
          </div>
          <div className="launcher-scroll">
            {op && op.action !== 'uninstall' && (
              <OperationPanel title={opTitle} action={op.action} progress={state.installProgress?.releaseId === op.id ? state.installProgress : null}
                stage={state.launchStatus?.stage ?? null} message={state.launchStatus?.message ?? null} />
            )}
            {state.page === 'home' && <HomePage state={state} root={root} releases={releases} />}
            {state.page === 'library' && <LibraryPage state={state} root={root} />}
            {state.page === 'settings' && <SettingsPage state={state} root={root} />}
            {state.page === 'account' && (
              <div className="inner-page">
                <AccountPage onCatalogChange={() => void root.refreshCatalog(false)} onOpenCatalog={() => root.navigate('home')} />
              </div>
            )}
            {state.page === 'careers' && (
              <CareersPage careerId={state.selectedCareer} onOpen={root.selectCareer} onBack={() => root.selectCareer(null)} />
            )}
          </div>
        </main>
      </div>
      <footer className="community-footer" />
      {state.notice && !state.removeTarget && <AppNotice notice={state.notice} onDismiss={root.clearNotice} />}
      {update.open && <LauncherUpdateDialog updater={updaterView} modBusy={op !== null} />}
    </div>
  );
}
