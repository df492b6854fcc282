// A release's one main button, in cards and in the featured carousel: its
// kind, label, icon and disabled state come from releaseButtonView; a
// library card's button launches that installed release itself.
import { ArrowRight, Download, LoaderCircle, Play } from 'lucide-react';
import { useCatalogView } from '../catalog/catalog-context';
import { releaseButtonView, type ButtonIcon } from '../catalog/release-actions';
import type { Release } from '../root/controller';

export function ActionIcon({ icon }: { icon: ButtonIcon }) {
  if (icon === 'spinner') return <LoaderCircle size={16} className="spin" aria-hidden="true" />;
  if (icon === 'play') return <Play size={16} fill="currentColor" aria-hidden="true" />;
  if (icon === 'arrow') return <ArrowRight size={16} aria-hidden="true" />;
  return <Download size={16} aria-hidden="true" />;
}

export function ReleaseActionButton({ release, libraryMode = false }: { release: Release; libraryMode?: boolean }) {
  const view = useCatalogView();
  const b = releaseButtonView(release, libraryMode, view.actions);
  return (
    <button type="button" className={`button release-action ${b.style === 'play' ? 'button-play' : 'button-primary'}`}
      data-kind={b.kind} disabled={b.disabled}
      onClick={() => (libraryMode ? view.root.launchRelease(release) : view.runAction(release))}>
      <ActionIcon icon={b.icon} />
      <span>{b.label}</span>
    </button>
  );
}
