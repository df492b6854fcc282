// The catalog as the page holds it: releases, installed entries and the
// state reply's other fields. The reply reader and the root store both use
// these; neither owns them.
export interface Release {
  id: string;
  projectId?: string;
  buildId?: string;
  title?: string;
  author?: string;
  game?: string;
  category?: string;
  [key: string]: unknown;
}

export interface InstalledEntry {
  release: Release;
  directory: string;
}

export interface CatalogState {
  releases: Release[];
  installed: InstalledEntry[];
  error: string | null;
  connection: { source: string; publicKey: string } | null;
  libraryDirectory: string;
  cloudEnabled: boolean;
  gameVersion: unknown;
  gameVersions: Record<string, unknown>;
}
