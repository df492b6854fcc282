// While the wheel turns a long list under a resting pointer, the browser
// hit-tests what lies under the pointer at every frame to keep :hover
// right, at a cost that grows with the cards (a thousand cards made every
// frame of a scroll late). A transparent shield over the visible part of
// the scroll area takes those hit tests while the wheel turns: one element
// instead of the list. It goes 150 ms after the last wheel or scroll event,
// and at once when the pointer moves or presses, so hovering and clicking
// are as before. Nothing of the list changes.
export const SHIELD_REST_MS = 150;

export interface ShieldTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const windowTimers: ShieldTimers = {
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h as number),
};

// `cover` is the shield itself, shown with the class "on" and as tall as the
// area's visible part; returns the removal of every listener.
export function attachScrollShield(area: HTMLElement, cover: HTMLElement, timers: ShieldTimers = windowTimers): () => void {
  let up = false;
  let timer: unknown = null;
  const down = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
    if (!up) return;
    up = false;
    cover.classList.remove('on');
  };
  const keep = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(down, SHIELD_REST_MS);
  };
  const onWheel = () => {
    if (!up) {
      up = true;
      cover.style.height = `${area.clientHeight}px`;
      cover.classList.add('on');
    }
    keep();
  };
  // A scroll the wheel did not start (the keyboard, a script) raises no shield.
  const onScroll = () => {
    if (up) keep();
  };
  // Only a real move: a resting pointer gets no move events while the list scrolls.
  const onMove = (e: PointerEvent) => {
    if (e.movementX !== 0 || e.movementY !== 0) down();
  };
  const options = { passive: true } as const;
  area.addEventListener('wheel', onWheel, options);
  area.addEventListener('scroll', onScroll, options);
  cover.addEventListener('pointermove', onMove, options);
  cover.addEventListener('pointerdown', down, options);
  return () => {
    down();
    area.removeEventListener('wheel', onWheel);
    area.removeEventListener('scroll', onScroll);
    cover.removeEventListener('pointermove', onMove);
    cover.removeEventListener('pointerdown', down);
  };
}
