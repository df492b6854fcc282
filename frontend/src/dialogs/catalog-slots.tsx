// The real pieces the catalog views take through their slots: the Title
// Update check and badge, the changes test and the pixel background.
import { useCatalogView } from '../catalog/catalog-context';
import type { CatalogSlots, PixelFieldSlotProps } from '../catalog/slots';
import { PixelField } from '../pixel/PixelField';
import { editionPalette } from '../pixel/pixel-field';
import type { Release } from '../root/controller';
import { TitleUpdateBadge } from '../titleupdate/TitleUpdateBadge';
import {
  blocksDownloads, checkTitleUpdateCompatibility, describeTitleUpdateCheck, gameVersionForRelease, normalizeTitleUpdate,
} from '../titleupdate/title-update';
import { projectChangeVersions } from './release-changes';

function RootTitleUpdateBadge({ release }: { release: Release }) {
  const view = useCatalogView();
  return <TitleUpdateBadge release={release} state={view.state.catalog} onHelp={(title, check) => view.root.setHelpTarget({ title, check })} />;
}

function EditionPixelField({ palette, ...rest }: PixelFieldSlotProps) {
  return <PixelField palette={editionPalette(palette)} {...rest} />;
}

const checkOf = (release: Release, catalog: unknown) => checkTitleUpdateCompatibility(release, gameVersionForRelease(release, catalog));

export const catalogSlots: CatalogSlots = {
  blocksDownloads: (release, catalog) => blocksDownloads(checkOf(release, catalog)),
  titleUpdateText: (release, catalog, language) => describeTitleUpdateCheck(checkOf(release, catalog), language)?.text ?? null,
  TitleUpdateBadge: RootTitleUpdateBadge,
  normalizeTitleUpdate,
  hasChanges: (release, catalog) => projectChangeVersions(release, catalog).length > 0,
  PixelField: EditionPixelField,
};
