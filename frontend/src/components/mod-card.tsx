// One release card: the catalog grid's, and in library mode the card of an
// installed release with its update and remove buttons. The Title Update
// badge and the "What's new" test come from the catalog slots; the changes
// and remove dialogs open through the root screen.
import { Download, Trash2 } from 'lucide-react';
import { memo, useSyncExternalStore } from 'react';
import { useCatalogView } from '../catalog/catalog-context';
import {
  cardBadge, cardDetails, cardShowsTitleUpdateBadge, isPurchased, purchasedLines,
} from '../catalog/catalog-views';
import { findInstalledBuild, libraryUpdateView } from '../catalog/release-actions';
import { useCatalogSlots } from '../catalog/slots';
import type { Release } from '../root/controller';
import { normalizeProductName } from '../root/view';
import { withoutBidiControls } from '../bidi-text';
import { GameLogo } from './game-logo';
import { OutsideText } from './outside-text';
import { InstallProgressView } from './install-progress';
import { ModCover } from './mod-cover';
import { ReleaseActionButton } from './release-action-button';

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function LibraryUpdateButton({ release }: { release: Release }) {
  const view = useCatalogView();
  const slots = useCatalogSlots();
  const u = libraryUpdateView(release, view.releases, view.actions,
    (r) => slots.titleUpdateText(r, view.state.catalog, view.language));
  if (!u) return null;
  return (
    <button type="button" className="button button-secondary library-update" disabled={u.disabled}
      title={u.tooltip ?? undefined} onClick={() => view.runAction(u.candidate)}>
      <Download size={16} aria-hidden="true" />
      <span><OutsideText text={u.text} /></span>
    </button>
  );
}

// The progress of the install running for this card: only this part is
// drawn again at each progress reply, not the card or the list around it.
function CardInstallProgress({ releaseId }: { releaseId: string }) {
  const { root } = useCatalogView();
  const last = useSyncExternalStore(root.subscribe, () => root.getState().installProgress);
  return <InstallProgressView progress={last?.releaseId === releaseId ? last : null} />;
}

// Memoised: a card is drawn again only when its release or the catalog view changes.
// `position` and `setSize` place the card in its whole list, of which a long
// grid draws only the part near the view (the grid's list item around the
// card carries them too: screen readers read them there, not on articles).
export const ModCard = memo(function ModCard({ release, libraryMode = false, position, setSize }: {
  release: Release; libraryMode?: boolean; position?: number; setSize?: number;
}) {
  const view = useCatalogView();
  const slots = useCatalogSlots();
  const language = view.language;
  const t = (ru: string, en: string) => (language === 'en' ? en : ru);
  const purchased = isPurchased(release, view.releases, view.account);
  const installedEntry = findInstalledBuild(release, view.installed);
  const op = view.state.operation;
  const installing = op?.action === 'install' && op.id === release.id;
  const details = cardDetails(release, slots.normalizeTitleUpdate, language);
  const version = text(release.version);
  const author = normalizeProductName(withoutBidiControls(release.author));
  const { TitleUpdateBadge } = slots;
  return (
    <article className="mod-card" data-release={release.id} data-library={libraryMode ? 'true' : undefined}
      aria-posinset={position} aria-setsize={setSize}>
      <div className="mod-cover">
        <ModCover release={release} />
        {text(release.game) !== '' && <GameLogo game={text(release.game)} className="mod-card-logo" />}
        <span className="mod-badge">{cardBadge(release, purchased, installedEntry !== null, language)}</span>
      </div>
      <div className="mod-card-body">
        <div className="mod-card-heading">
          <h3><OutsideText text={normalizeProductName(withoutBidiControls(release.title))} /></h3>
          {version !== '' && <span className="mod-card-version">v<OutsideText text={version} /></span>}
        </div>
        {author !== '' && <p className="mod-card-meta"><OutsideText text={author} /></p>}
        <p className="mod-card-details">{details.map((d) => <span key={d}><OutsideText text={d} /></span>)}</p>
        {slots.hasChanges(release, view.releases) && (
          <button type="button" className="mod-changes-link" aria-describedby="opens-dialog-hint" onClick={() => view.root.setChangesTarget(release)}>
            {t('Что нового', "What's new")}
          </button>
        )}
        {cardShowsTitleUpdateBadge(release, libraryMode, view.carouselShown, view.featured) && <TitleUpdateBadge release={release} />}
        {purchased && purchasedLines(release, installedEntry !== null, language).map((line) => (
          <p key={line} className="purchase-ownership">{line}</p>
        ))}
        {installing && <CardInstallProgress releaseId={release.id} />}
        <div className="mod-card-actions">
          <ReleaseActionButton release={release} libraryMode={libraryMode} />
          {libraryMode && <LibraryUpdateButton release={release} />}
          {libraryMode && (
            <button type="button" className="mod-remove" disabled={op !== null}
              onClick={() => {
                const entry = findInstalledBuild(release, view.installed);
                if (entry) view.root.openRemoveDialog(entry);
              }}>
              <Trash2 size={14} aria-hidden="true" />
              {t('Удалить с ПК', 'Remove from PC')}
            </button>
          )}
        </div>
      </div>
    </article>
  );
});
