// The root screen: title bar, sidebar, the content column with its top bar,
// the pages, the operation panel, the notice and the dialogs. All state and
// timers live in the controller and the updater; this only renders them.
import { ArrowRight, House, LibraryBig, Link2, LoaderCircle, Package, RefreshCw, Search, Settings, Trophy, UserRound, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import '../catalog/catalog.css';
import { CatalogViewProvider, useCatalogView, type CatalogView } from '../catalog/catalog-context';
import {
  editionOptions, featuredReleases, libraryCount, matchesLibraryFilter, purchasedNotInstalled,
} from '../catalog/catalog-views';
import { dedupeByProject, runReleaseAction } from '../catalog/release-actions';
import { CatalogSlotsProvider, useCatalogSlots, type CatalogSlots } from '../catalog/slots';
import { LiveRegions, useAnnouncement, useSearchCountAnnouncement } from '../announce/live-regions';
import { AppNotice } from '../components/app-notice';
import { FeaturedCarousel } from '../components/featured-carousel';
import { OperationPanel } from '../components/install-progress';
import { LauncherSidebar, type NavigationItem } from '../components/launcher-sidebar';
import { LauncherUpdateDialog } from '../components/launcher-update-dialog';
import { catalogSlots } from '../dialogs/catalog-slots';
import { RootDialogs } from '../dialogs/RootDialogs';
import { CommunityFooter } from '../footer/CommunityFooter';
import { CardGrid } from '../components/card-grid';
import { ModCard } from '../components/mod-card';
import { ReleaseActionButton } from '../components/release-action-button';
import { WindowTitlebar } from '../components/window-titlebar';
import { useLanguage } from '../language';
import { AccountPage, CareersPage, ClientSettingsPage } from '../lazy-pages';
import { accountStore, failureText, startCheckout } from '../transport';
import { createUpdater } from '../updater';
import { createRootController, failureNotice, type Release, type RootController, type RootState } from './controller';
import { leftOutNote } from './catalog-reply';
import { keepInView } from './keep-in-view';
import { rootDeps, updaterDeps } from './platform';
import { attachScrollKeys } from './scroll-keys';
import { attachScrollShield } from './scroll-shield';
import { useFocusKeeper } from './use-focus-keeper';
import { catalogNotShown, checkConnectionPage, editionDisplay, emptyNote, libraryNotKnown, showsCarousel } from './view';
import { readAccount } from '../account/account-reply';

export const navigation: NavigationItem[] = [
  { id: 'home', label: ['Главная', 'Home'], icon: <House size={18} /> },
  { id: 'library', label: ['Библиотека', 'Library'], icon: <LibraryBig size={18} /> },
  { id: 'careers', label: ['Карьеры', 'Careers'], icon: <Trophy size={18} /> },
  { id: 'account', label: ['Аккаунт', 'Account'], icon: <UserRound size={18} /> },
  { id: 'settings', label: ['Настройки', 'Settings'], icon: <Settings size={18} /> },
];

const releaseKey = (r: Release) => r.id;

// The account as the account page reads it, so the title bar, the release
// buttons and the page tell one state.
const accountOf = (snapshot: unknown) => readAccount((snapshot as { account?: unknown } | null)?.account);
const isSignedIn = (snapshot: unknown) => accountOf(snapshot) !== null;

function useStore<T>(store: { getState: () => T; subscribe: (l: () => void) => () => void }): T {
  return useSyncExternalStore(store.subscribe, store.getState, store.getState);
}

// The items of the last catalog reply that were left out, named.
function LeftOutLine({ state }: { state: RootState }) {
  const { t } = useLanguage();
  const note = leftOutNote(state.catalogLeftOut);
  return note && <p className="catalog-left-out inline-alert" role="alert">{t(...note)}</p>;
}

function HomePage({ state, root, releases, onCheckConnection }: { state: RootState; root: RootController; releases: Release[]; onCheckConnection: () => void }) {
  const { t, locale } = useLanguage();
  const view = useCatalogView();
  const { TitleUpdateBadge } = useCatalogSlots();
  const sections = useRef<HTMLDivElement>(null);
  const error = state.catalog?.error;
  const errorShown = typeof error === 'string' && error !== '';
  const notShown = catalogNotShown(state.catalog, state.catalogNotLoaded) && !state.catalogLoading;
  useSearchCountAnnouncement(state.search, releases.filter((r) => matchesLibraryFilter(r, state.gameFilter, state.search, locale)).length, t);
  return (
    <div className="discover-page">
      <div className="discovery-sections">
        {view.carouselShown && (
          <FeaturedCarousel releases={view.featured}
            renderAction={(r) => <><ReleaseActionButton release={r} /><TitleUpdateBadge release={r} /></>}
            onBrowse={() => sections.current?.scrollIntoView({ behavior: 'smooth', block: 'start' })} />
        )}
        {errorShown && (
          <div className="catalog-error inline-alert">
            <CatalogErrorHeard error={error} />
            <strong>{t('Не удалось обновить каталог или доступ', 'Could not refresh the catalog or access')}</strong>
            <p lang="ru">{error}</p>
            <button type="button" className="button button-secondary" onClick={onCheckConnection}>
              {t('Проверить подключение', 'Check connection')}
            </button>
          </div>
        )}
        <LeftOutLine state={state} />
        <div className="catalog-sections" ref={sections}>
          {(['main', 'addon'] as const).map((section) => {
            const items = releases.filter((r) => (r.category ?? 'main') === section && matchesLibraryFilter(r, state.gameFilter, state.search, locale));
            return (
              <section key={section} className="catalog-section" data-section={section}>
                <div className="section-heading">
                  {/* The count is part of the heading, so a reader hears it with the title. */}
                  <h2 id={`catalog-heading-${section}`}>
                    {section === 'main' ? t('Моды для вашей игры', 'Mods for your game') : t('Дополнения', 'Add-ons')}
                    {' '}<span className="counter">{items.length}</span>
                  </h2>
                </div>
                {items.length > 0 ? (
                  <CardGrid items={items} keyOf={releaseKey} labelledBy={`catalog-heading-${section}`}
                    render={(r, n) => <ModCard release={r} position={n} setSize={items.length} />} />
                ) : notShown ? (
                  <div className="quiet-empty catalog-not-loaded" role={section === 'main' && !errorShown ? 'alert' : undefined}>
                    <Package size={16} />
                    <span>{t(...emptyNote(section, false, state.search, state.gameFilter, true))}</span>
                    {section === 'main' && (
                      <button type="button" className="button button-secondary" onClick={() => void root.refreshCatalog(false)}>
                        <RefreshCw size={16} />{t('Обновить каталог', 'Refresh catalog')}
                      </button>
                    )}
                  </div>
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

// A catalog failure is told as an alert when it comes (the box shows it).
function CatalogErrorHeard({ error }: { error: string }) {
  const { t } = useLanguage();
  useAnnouncement(error, `${t('Не удалось обновить каталог или доступ', 'Could not refresh the catalog or access')}. ${error}`, 'assertive');
  return null;
}

function LibraryPage({ state, root, releases }: { state: RootState; root: RootController; releases: Release[] }) {
  const { t, locale } = useLanguage();
  const view = useCatalogView();
  const installed = view.installed;
  const purchased = purchasedNotInstalled(releases, installed, view.account);
  const searched = (r: Release) => matchesLibraryFilter(r, state.gameFilter, state.search, locale);
  useSearchCountAnnouncement(state.search, installed.filter((e) => searched(e.release)).length + purchased.filter(searched).length, t);
  const notKnown = libraryNotKnown(state.catalog, state.catalogLoading, state.catalogNotLoaded);
  if (notKnown) {
    const failed = state.catalogNotLoaded && !state.catalogLoading;
    return (
      <div className="inner-page">
        <div className={`quiet-empty library-not-known${failed ? ' catalog-not-loaded' : ''}`} role={failed ? 'alert' : 'status'}>
          {failed ? <LibraryBig size={16} /> : <LoaderCircle size={16} className="spin" />}
          <span>{t(...notKnown)}</span>
          {failed && (
            <button type="button" className="button button-secondary" onClick={() => void root.refreshCatalog(false)}>
              <RefreshCw size={16} />{t('Обновить каталог', 'Refresh catalog')}
            </button>
          )}
        </div>
      </div>
    );
  }
  if (installed.length === 0 && purchased.length === 0)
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
  const passes = (r: Release) => matchesLibraryFilter(r, state.gameFilter, state.search, locale);
  const shown = installed.filter((e) => passes(e.release));
  const shownPurchased = purchased.filter(passes);
  return (
    <div className="inner-page">
      <LeftOutLine state={state} />
      {purchased.length > 0 && (
        <section className="library-purchased">
          <div className="section-heading"><h2>{t('Куплено — можно скачать снова', 'Purchased — ready to download again')}</h2></div>
          <p className="muted">{t('Покупки закреплены за аккаунтом. Удаление с ПК не отменяет доступ.', 'Purchases belong to your account. Removing files from this PC does not remove access.')}</p>
          <CardGrid items={shownPurchased} keyOf={releaseKey}
            label={`${t('Куплено — можно скачать снова', 'Purchased — ready to download again')} ${shownPurchased.length}`}
            render={(r, n) => <ModCard release={r} position={n} setSize={shownPurchased.length} />} />
        </section>
      )}
      {installed.length > 0 && (shown.length === 0 ? <p className="quiet-empty">{t('Ничего не найдено. Измените фильтр.', 'No results. Try another filter.')}</p> : (
        <CardGrid items={shown} keyOf={(e) => `${e.release.id}/${e.release.buildId ?? ''}`} label={`${t('Библиотека', 'Library')} ${shown.length}`}
          render={(e, n) => <ModCard release={e.release} libraryMode position={n} setSize={shown.length} />} />
      ))}
    </div>
  );
}

function SettingsPage({ state, root, reveal, onRevealed }: { state: RootState; root: RootController; reveal: boolean; onRevealed: () => void }) {
  return (
    <div className="inner-page page-stack">
      <ClientSettingsPage below={<PublisherCatalog state={state} root={root} reveal={reveal} onRevealed={onRevealed} />} />
    </div>
  );
}

// The publisher catalog block. Drawn with the settings page above it; when
// asked to (the home page's "check connection"), it opens and stays in view
// while the page above fills in.
function PublisherCatalog({ state, root, reveal, onRevealed }: { state: RootState; root: RootController; reveal: boolean; onRevealed: () => void }) {
  const { t } = useLanguage();
  const block = useRef<HTMLDetailsElement>(null);
  const pin = useRef<(() => void) | null>(null);
  useEffect(() => {
    const el = block.current;
    if (!reveal || !el) return;
    el.open = true;
    pin.current?.();
    pin.current = keepInView(el, el.previousElementSibling as HTMLElement | null, el.closest('.launcher-scroll'));
    onRevealed();
    // The request is taken once; the pin outlives it until the user moves or the block goes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reveal]);
  useEffect(() => () => pin.current?.(), []);
  return (
    <details className="catalog-settings" ref={block}>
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
  );
}

// The Title Update check, the changes test and the pixel field that the
// cards, the carousel and the covers use (catalog/slots.tsx has the stand-ins).
const rootSlots: Partial<CatalogSlots> = catalogSlots;

export function CatalogApp() {
  return (
    <CatalogSlotsProvider slots={rootSlots}>
      <CatalogScreen />
    </CatalogSlotsProvider>
  );
}

function CatalogScreen() {
  const { t, language, locale } = useLanguage();
  const slots = useCatalogSlots();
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
  // Every page opens at its top, not at the scroll position of the last one.
  const scroll = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (scroll.current) scroll.current.scrollTop = 0;
  }, [state.page]);
  // A new search or edition filter shows its results from their top, not
  // where the list before it was scrolled to (past the end of a shorter one).
  useLayoutEffect(() => {
    if (scroll.current && (state.page === 'home' || state.page === 'library')) scroll.current.scrollTop = 0;
    // Only the filter's changes move the list; a page change has its own reset.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state.search, state.gameFilter]);
  useEffect(() => (scroll.current ? attachScrollKeys(scroll.current) : undefined), []);
  useFocusKeeper(state, scroll);
  const shield = useRef<HTMLDivElement>(null);
  useEffect(() => (scroll.current && shield.current ? attachScrollShield(scroll.current, shield.current) : undefined), []);
  const searchBox = useRef<HTMLInputElement>(null);
  // "Check connection" without the cloud catalog: settings with the publisher
  // catalog block open and in view. Leaving settings first drops the request.
  const [revealPublisher, setRevealPublisher] = useState(false);
  useEffect(() => {
    if (state.page !== 'settings') setRevealPublisher(false);
  }, [state.page]);
  const checkConnection = () => {
    const page = checkConnectionPage(state.catalog?.cloudEnabled);
    root.navigate(page);
    if (page === 'settings') setRevealPublisher(true);
  };
  const account = useSyncExternalStore(accountStore.subscribe, accountStore.getSnapshot, accountStore.getSnapshot);
  const accountName = accountOf(account)?.displayName;
  const releases = useMemo(() => dedupeByProject(state.catalog?.releases ?? []), [state.catalog?.releases]);
  const installed = useMemo(() => state.catalog?.installed ?? [], [state.catalog?.installed]);
  const featured = useMemo(() => featuredReleases(releases), [releases]);
  const editions = useMemo(() => editionOptions(state.games, releases), [state.games, releases]);
  const current = navigation.find((n) => n.id === state.page) ?? navigation[0];
  const op = state.operation;
  const opTitle = op ? (releases.find((r) => r.id === op.id)?.title ?? state.catalog?.installed.find((e) => e.release.id === op.id)?.release.title ?? null) : null;
  const updaterView = { ...update, setOpen: updater.setOpen, check: updater.check, download: updater.download, install: updater.install };
  const catalog = state.catalog;
  const carouselShown = state.page === 'home' && showsCarousel(state.search, state.gameFilter);
  const launchRunning = state.launchStatus?.stage === 'running';
  // The same view while nothing the cards read has changed: the memoised
  // cards of a long list are then not drawn again when the search is typed,
  // a notice comes or a poll brings the same state.
  const view: CatalogView = useMemo(() => ({
    state: { catalog, operation: op }, root, releases, installed, featured, account, language, locale, carouselShown,
    actions: {
      installed, cloudEnabled: catalog?.cloudEnabled === true, language, operation: op,
      launchRunning,
      blocksDownloads: (r) => slots.blocksDownloads(r, catalog),
    },
    runAction: (release) => void runReleaseAction(release, {
      installed: () => root.getState().catalog?.installed ?? [],
      cloudEnabled: () => root.getState().catalog?.cloudEnabled === true,
      signedIn: () => isSignedIn(accountStore.getSnapshot()),
      launchRelease: (r) => void root.launchRelease(r),
      installRelease: (r) => void root.installRelease(r),
      navigate: root.navigate,
      startCheckout: (option, releaseId) => startCheckout(option, releaseId),
      failureNotice: (e) => root.setNotice(failureNotice(failureText(e))),
    }),
  }), [catalog, op, root, releases, installed, featured, account, language, locale, carouselShown, launchRunning, slots]);

  return (
    <CatalogViewProvider value={view}>
      <div className="app-frame launcher-v2">
        <LiveRegions />
        <span id="opens-dialog-hint" hidden>{t('Открывает окно', 'Opens a dialog')}</span>
        <WindowTitlebar updater={updaterView} accountName={typeof accountName === 'string' ? accountName : null}
          accountLoading={!state.accountChecked && account === null} onAccountClick={() => root.navigate('account')} />
        <div className="launcher-body">
          <LauncherSidebar navigation={navigation} page={state.page} onNavigate={root.navigate}
            libraryCount={libraryCount(releases, installed, account)} installed={installed} busy={op}
            installedNotKnown={libraryNotKnown(state.catalog, state.catalogLoading, state.catalogNotLoaded)}
            launchRunning={state.launchStatus?.stage === 'running'} onLaunch={(r) => void root.launchRelease(r)}
            games={state.games} gameFilter={state.gameFilter} onSelectGame={root.selectGame}
            findingGames={state.findingGames} gamesError={state.gamesError} onFindGames={() => void root.findGames()} />
          <main className="launcher-content">
            <div className="library-topbar">
              {/* A heading of its own per page: WebKitGTK tells no change of a
                  text in place, and the focus lands here on a page switch. */}
              <h1 key={state.page} className="page-title" tabIndex={-1}>{t(...current.label)}</h1>
              <div className="library-tools">
                {(state.page === 'home' || state.page === 'library') && (
                  <>
                    <label className="mod-search">
                      <Search size={16} />
                      <input ref={searchBox} type="search" value={state.search} placeholder={t('Поиск модов', 'Search mods')} aria-label={t('Поиск модов', 'Search mods')}
                        onChange={(e) => root.setSearch(e.target.value)} />
                      {state.search !== '' && (
                        <button type="button" aria-label={t('Очистить поиск', 'Clear search')} onClick={() => {
                          root.setSearch('');
                          searchBox.current?.focus();
                        }}><X size={14} /></button>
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
            <div className="launcher-scroll" ref={scroll} tabIndex={-1}>
              <div className="scroll-shield" aria-hidden="true"><div className="scroll-shield-cover" ref={shield} /></div>
              {op && op.action !== 'uninstall' && (
                <OperationPanel title={opTitle} action={op.action} progress={state.installProgress?.releaseId === op.id ? state.installProgress : null}
                  stage={state.launchStatus?.stage ?? null} message={state.launchStatus?.message ?? null} />
              )}
              {state.page === 'home' && <HomePage state={state} root={root} releases={releases} onCheckConnection={checkConnection} />}
              {state.page === 'library' && <LibraryPage state={state} root={root} releases={releases} />}
              {state.page === 'settings' && (
                <SettingsPage state={state} root={root} reveal={revealPublisher} onRevealed={() => setRevealPublisher(false)} />
              )}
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
        {/* Before the footer: the next stop of the keyboard after the page. */}
        {state.notice && !state.removeTarget && <AppNotice notice={state.notice} onDismiss={root.clearNotice} area={scroll} />}
        <CommunityFooter onError={(text) => root.setNotice({ message: text, success: false })} />
        {update.open && <LauncherUpdateDialog updater={updaterView} modBusy={op !== null} />}
        <RootDialogs state={state} root={root} releases={releases} />
      </div>
    </CatalogViewProvider>
  );
}
