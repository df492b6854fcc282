// A release's picture: its own image when the cover guard lets it through,
// else the pixel field in its edition's palette, seeded with its id.
import { coverSource } from '../catalog/catalog-views';
import { useCatalogSlots } from '../catalog/slots';
import type { Release } from '../root/controller';

export function paletteKey(game: unknown): string {
  return typeof game === 'string' ? game.replace(/\s+/g, '').toUpperCase() : '';
}

export function ModCover({ release, cellSize = 16, animate = false }: { release: Release; cellSize?: number; animate?: boolean }) {
  const { PixelField } = useCatalogSlots();
  const src = coverSource(release.coverDataUrl);
  if (src) return <img className="mod-cover-image" src={src} alt="" loading="lazy" />;
  return <PixelField className="mod-cover-field" palette={paletteKey(release.game)} seed={release.id} cellSize={cellSize} animate={animate} />;
}
