// Brings an element into view and keeps it there while the content above it
// still grows (a page's replies arriving after it was drawn), until the user
// scrolls, clicks or types in the scrolling area. Returns the stop.
const USER_INPUT = ['wheel', 'pointerdown', 'keydown', 'touchstart'] as const;

export function keepInView(target: HTMLElement, above: HTMLElement | null, scroller: HTMLElement | null): () => void {
  const bring = () => target.scrollIntoView({ block: 'start' });
  bring();
  const observer = typeof ResizeObserver === 'function' && above ? new ResizeObserver(bring) : null;
  if (observer && above) observer.observe(above);
  const stop = () => {
    observer?.disconnect();
    USER_INPUT.forEach((type) => scroller?.removeEventListener(type, stop));
  };
  USER_INPUT.forEach((type) => scroller?.addEventListener(type, stop, { passive: true }));
  return stop;
}

// Brings an element into view and brings it back when a scroll the user did
// not make takes it out again (WebKitGTK reveals a control focused with
// preventScroll a frame or more later), until the user scrolls, clicks or
// types in the scrolling area. Returns the stop.
export function holdInView(target: HTMLElement, scroller: HTMLElement | null): () => void {
  const bring = () => target.scrollIntoView({ block: 'nearest' });
  bring();
  if (!scroller) return () => undefined;
  const onScroll = () => {
    const view = scroller.getBoundingClientRect();
    const box = target.getBoundingClientRect();
    if (box.top < view.top - 0.5 || box.bottom > view.bottom + 0.5) bring();
  };
  const stop = () => {
    scroller.removeEventListener('scroll', onScroll);
    USER_INPUT.forEach((type) => scroller.removeEventListener(type, stop));
  };
  scroller.addEventListener('scroll', onScroll, { passive: true });
  USER_INPUT.forEach((type) => scroller.addEventListener(type, stop, { passive: true }));
  return stop;
}
