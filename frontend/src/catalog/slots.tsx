// The pieces the release card, the carousel and the covers take from the
// Title Update check, the changes dialog and the pixel background. The root
// screen hands the real ones in through <CatalogSlotsProvider> (rootSlots
// in root/CatalogApp.tsx); until then these defaults stand in: no Title
// Update knowledge (nothing blocked, no badge), no changes button, and a
// flat tinted cover.
import { createContext, useContext, useMemo, type ComponentType, type ReactNode } from 'react';
import type { Language } from '../language';
import type { CatalogState, Release } from '../root/controller';

export interface PixelFieldSlotProps {
  // The edition whose palette colours the field, upper case without blanks
  // ("ZARO27"); the field's own default when empty.
  palette: string;
  seed: string;
  cellSize: number;
  animate: boolean;
  intensity?: number;
  className?: string;
}

export interface CatalogSlots {
  // The release's Title Update check blocks install and subscribe.
  blocksDownloads: (release: Release, catalog: CatalogState | null) => boolean;
  // The check's badge text, or null when the check shows nothing; the
  // library update button's tooltip.
  titleUpdateText: (release: Release, catalog: CatalogState | null, language: Language) => string | null;
  // The badge under a main button, in cards and in the carousel.
  TitleUpdateBadge: ComponentType<{ release: Release }>;
  // A release's Title Update as the card's details line shows it, or null
  // ("не указан").
  normalizeTitleUpdate: (value: unknown) => string | null;
  // The card shows "Что нового" (the project's catalog item has changes).
  hasChanges: (release: Release, catalog: readonly Release[]) => boolean;
  // The drawn picture of a cover without art and the carousel's background.
  PixelField: ComponentType<PixelFieldSlotProps>;
}

function FlatField({ palette, className }: PixelFieldSlotProps) {
  return <div className={`flat-field${className ? ` ${className}` : ''}`} data-palette={palette} aria-hidden="true" />;
}

export const defaultCatalogSlots: CatalogSlots = {
  blocksDownloads: () => false,
  titleUpdateText: () => null,
  TitleUpdateBadge: () => null,
  normalizeTitleUpdate: (value) => (typeof value === 'string' && value.trim() !== '' ? value.trim() : null),
  hasChanges: () => false,
  PixelField: FlatField,
};

const SlotsContext = createContext<CatalogSlots>(defaultCatalogSlots);

export function CatalogSlotsProvider({ slots, children }: { slots: Partial<CatalogSlots>; children: ReactNode }) {
  const value = useMemo(() => ({ ...defaultCatalogSlots, ...slots }), [slots]);
  return <SlotsContext.Provider value={value}>{children}</SlotsContext.Provider>;
}

export function useCatalogSlots(): CatalogSlots {
  return useContext(SlotsContext);
}
