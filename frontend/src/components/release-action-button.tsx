// A release's one main button, in cards and in the featured carousel: its
// kind, label, icon and disabled state come from releaseButtonView; a
// library card's button launches that installed release itself.
import { ArrowRight, Download, LoaderCircle, Play } from 'lucide-react';
import { useLayoutEffect, useRef } from 'react';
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
  // A button whose kind changes (an install that ended: "Играть") is a new
  // button, and the focus it held moves onto it: a screen reader then reads
  // its new name at once. A name changed in place is not told by every
  // engine (WebKitGTK tells none), and Enter would start what the player did
  // not hear.
  const node = useRef<HTMLButtonElement>(null);
  const shownKind = useRef(b.kind);
  const carryFocus = useRef(false);
  if (shownKind.current !== b.kind) {
    carryFocus.current = node.current !== null && node.current === node.current.ownerDocument.activeElement;
    shownKind.current = b.kind;
  }
  useLayoutEffect(() => {
    if (!carryFocus.current) return;
    carryFocus.current = false;
    node.current?.focus({ preventScroll: true });
  }, [b.kind]);
  return (
    <button key={b.kind} ref={node} type="button" className={`button release-action ${b.style === 'play' ? 'button-play' : 'button-primary'}`}
      data-kind={b.kind} disabled={b.disabled} aria-label={b.label}
      onClick={() => (libraryMode ? view.root.launchRelease(release) : view.runAction(release))}>
      <ActionIcon icon={b.icon} />
      <span>{b.label}</span>
    </button>
  );
}
