// What the root screen derives once per rendering for its cards, carousel
// and sidebar: the root's state and operations, the deduplicated catalog,
// the installed entries, the featured list, the account snapshot and the
// button context. The components read it instead of taking a dozen props.
import { createContext, useContext } from 'react';
import type { Language } from '../language';
import type { InstalledEntry, Release, RootController, RootState } from '../root/controller';
import type { ActionContext } from './release-actions';

export interface CatalogView {
  // Only what the cards read: the view stays the same object while these
  // do, and the install progress reaches its card through the root itself.
  state: Pick<RootState, 'catalog' | 'operation'>;
  root: RootController;
  releases: Release[];
  installed: InstalledEntry[];
  featured: Release[];
  // The carousel is on the page (home, nothing typed, every edition).
  carouselShown: boolean;
  account: unknown;
  language: Language;
  locale: string;
  actions: ActionContext;
  // A non-library main button's click.
  runAction: (release: Release) => void;
}

const ViewContext = createContext<CatalogView | null>(null);

export const CatalogViewProvider = ViewContext.Provider;

export function useCatalogView(): CatalogView {
  const view = useContext(ViewContext);
  if (!view) throw new Error('useCatalogView outside the root screen');
  return view;
}
