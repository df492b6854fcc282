// The keys that scroll the page's scroll area, whatever rows of its long
// grids come and go. An engine scrolls with the keys the scroll area of the
// focused element, else (WebKitGTK) that of the node the pointer last
// pressed; once that node leaves the page (a long grid stops drawing the
// clicked card's row) the keys go to the body, which never scrolls, and
// every scrolling key is dead from then on. So the area takes the focus
// itself when the player clicks in it on nothing that takes the focus (it
// is focusable by the pointer only, tabindex -1: the engine then scrolls it
// with the keys as long as it stands), and while the focus is lost (the
// control that held it left the page) the keys scroll the area the player
// last pressed or focused in, here.
// Home and End jump at once: an engine that animates them passes the whole
// list by, which a long grid can only show as the outlines of its cards.

// A line's and a page's step, as the engines scroll them.
export const LINE_STEP = 40;
export const PAGE_FRACTION = 0.875;

export interface KeyPress {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

// Where a key takes an area scrolled to `top` of `max`, showing `view`
// pixels, or null when it is no scrolling key.
export function keyScrollTop(press: KeyPress, top: number, view: number, max: number): number | null {
  if (press.ctrlKey || press.altKey || press.metaKey) return null;
  if (press.shiftKey && press.key !== ' ') return null;
  const page = Math.max(1, Math.floor(view * PAGE_FRACTION));
  let next: number;
  switch (press.key) {
    case 'Home': next = 0; break;
    case 'End': next = max; break;
    case 'PageDown': next = top + page; break;
    case 'PageUp': next = top - page; break;
    case ' ': next = press.shiftKey ? top - page : top + page; break;
    case 'ArrowDown': next = top + LINE_STEP; break;
    case 'ArrowUp': next = top - LINE_STEP; break;
    default: return null;
  }
  return Math.max(0, Math.min(max, next));
}

// Controls that use these keys themselves: text, choices, sliders and the like.
const OWN_KEYS = 'input, textarea, select, [contenteditable]:not([contenteditable="false"]), audio, video, '
  + '[role="slider"], [role="spinbutton"], [role="listbox"], [role="combobox"], [role="menu"], [role="menubar"], '
  + '[role="tablist"], [role="radiogroup"], [role="grid"], [role="tree"], [role="textbox"]';

// The keys on `area` within its document; returns their removal.
export function attachScrollKeys(area: HTMLElement): () => void {
  const doc = area.ownerDocument;
  // The player's last press or focus was in the area.
  let inArea = false;
  const onPointerDown = (e: Event) => {
    inArea = e.target instanceof Node && area.contains(e.target);
  };
  const onFocusIn = (e: Event) => {
    inArea = e.target instanceof Node && area.contains(e.target);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.isComposing) return;
    // A modal dialog has the keys, not the list behind it.
    if (doc.querySelector('dialog[open]')) return;
    const target = e.target instanceof Element ? e.target : null;
    const lost = target === null || target === doc.body || target === doc.documentElement;
    const mine = lost ? inArea && area.isConnected : target !== null && area.contains(target);
    if (!mine) return;
    // With the focus on a control the engine's own keys stand (Space presses
    // a button), except the jumps, which are drawn at once.
    const jump = e.key === 'Home' || e.key === 'End';
    if (!lost && (!jump || target!.closest(OWN_KEYS))) return;
    const next = keyScrollTop(e, area.scrollTop, area.clientHeight, area.scrollHeight - area.clientHeight);
    if (next === null) return;
    e.preventDefault();
    area.scrollTop = next;
  };
  doc.addEventListener('pointerdown', onPointerDown, true);
  doc.addEventListener('focusin', onFocusIn, true);
  doc.addEventListener('keydown', onKeyDown);
  return () => {
    doc.removeEventListener('pointerdown', onPointerDown, true);
    doc.removeEventListener('focusin', onFocusIn, true);
    doc.removeEventListener('keydown', onKeyDown);
  };
}
