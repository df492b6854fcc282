// The notice floats over the bottom of the page without a time-out, so it
// must never keep a control out of reach: the scroll area gets room below
// its content as tall as the strip the notice covers (so the page can
// always scroll anything clear of it), focus scrolling keeps out of that
// strip, and the focused control is scrolled clear at once when the notice
// comes, grows, or the focus moves under it.

export interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

// Space kept between the notice and a control scrolled clear of it.
export const NOTICE_GAP_PX = 12;

const acrossOf = (a: Box, b: Box) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0;

// The height of the scroll area's bottom strip that the notice covers, gap
// included; 0 when it covers none of the area.
export function coveredStrip(area: Box, notice: Box, gap = NOTICE_GAP_PX): number {
  if (!acrossOf(area, notice) || notice.top >= area.bottom || notice.bottom <= area.top) return 0;
  return Math.ceil(area.bottom - notice.top + gap);
}

// How far the area must scroll down for `target` to sit above the notice
// with the gap; 0 when it is clear already (beside, above or below it).
export function scrollToClear(target: Box, notice: Box, gap = NOTICE_GAP_PX): number {
  if (!acrossOf(target, notice)) return 0;
  if (target.top >= notice.bottom || target.bottom <= notice.top - gap) return 0;
  return Math.ceil(target.bottom - (notice.top - gap));
}

const box = (el: Element): Box => el.getBoundingClientRect();

// Keeps `area` clear of `notice` while both are on the page; returns the
// function that stops it and gives the area its room back.
export function keepClearOfNotice(notice: HTMLElement, area: HTMLElement): () => void {
  const doc = notice.ownerDocument;
  const win = doc.defaultView!;
  const clear = (target: Element | null) => {
    if (!target || !area.contains(target) || target === area) return;
    const by = scrollToClear(box(target), box(notice));
    // Only as far as the area's top: a control taller than the space left stays readable from its top.
    const room = box(target).top - box(area).top;
    if (by > 0) area.scrollTop += Math.min(by, Math.max(0, room));
  };
  // The room is the area's own padding. A custom property set on the area
  // would be inherited by every card below it: each change restyled them
  // all, and WebKitGTK kept some 300 kB of every such restyle for good.
  const setRoom = (strip: number) => {
    const px = `${strip}px`;
    if (area.style.paddingBottom === px) return;
    area.style.paddingBottom = px;
    area.style.scrollPaddingBottom = px;
  };
  const update = () => {
    setRoom(coveredStrip(box(area), box(notice)));
    clear(doc.activeElement);
  };
  const onFocusIn = (e: FocusEvent) => clear(e.target as Element | null);
  const observer = typeof win.ResizeObserver === 'function' ? new win.ResizeObserver(update) : null;
  observer?.observe(notice);
  observer?.observe(area);
  win.addEventListener('resize', update);
  area.addEventListener('focusin', onFocusIn);
  update();
  return () => {
    observer?.disconnect();
    win.removeEventListener('resize', update);
    area.removeEventListener('focusin', onFocusIn);
    area.style.removeProperty('padding-bottom');
    area.style.removeProperty('scroll-padding-bottom');
  };
}
