// Where the keyboard focus goes when the control that held it leaves the
// page or is disabled (an install's button while it runs, a dismissed
// notice, a removed card, a careers view replaced by the other): left
// alone, the browser puts it on the document, and the next Tab starts over
// from the title bar or lands somewhere far away. A rescue puts it on the
// first candidate that can take it, so the keyboard carries on from the
// control that now holds the action.

const CONTROLS = 'button, [href], input, select, textarea, summary, [tabindex]:not([tabindex="-1"])';

// A control that can hold the focus now: on the page, enabled, not hidden.
export function canTakeFocus(el: Element | null | undefined): el is HTMLElement {
  if (!el || !el.isConnected || typeof (el as HTMLElement).focus !== 'function') return false;
  if (el.matches(':disabled') || el.closest('[hidden], [inert], [aria-hidden="true"]')) return false;
  const check = (el as HTMLElement & { checkVisibility?: () => boolean }).checkVisibility;
  return typeof check === 'function' ? check.call(el) : true;
}

// The focus is on nothing the user can act on: the document itself, an
// element that left the page, or a control that was disabled under it.
export function focusIsLost(doc: Document): boolean {
  const active = doc.activeElement;
  if (!active || active === doc.body || active === doc.documentElement || !active.isConnected) return true;
  return active.matches(':disabled');
}

// The first control in `scope` that can take the focus.
export function firstControl(scope: ParentNode | null | undefined): HTMLElement | null {
  if (!scope) return null;
  for (const el of scope.querySelectorAll(CONTROLS)) if (canTakeFocus(el)) return el;
  return null;
}

// The last elements that had the focus, newest last.
export function createFocusHistory(doc: Document, limit = 8) {
  const seen: HTMLElement[] = [];
  const onFocusIn = (e: Event) => {
    const el = e.target;
    if (!(el instanceof doc.defaultView!.HTMLElement)) return;
    const at = seen.indexOf(el);
    if (at >= 0) seen.splice(at, 1);
    seen.push(el);
    if (seen.length > limit) seen.shift();
  };
  doc.addEventListener('focusin', onFocusIn);
  return {
    // The newest element, whether or not it can still take the focus.
    last: (): HTMLElement | null => seen[seen.length - 1] ?? null,
    // The newest element that passes `test` and can still take the focus.
    recent(test: (el: HTMLElement) => boolean = () => true): HTMLElement | null {
      for (let i = seen.length - 1; i >= 0; i--) if (canTakeFocus(seen[i]) && test(seen[i])) return seen[i];
      return null;
    },
    dispose: () => doc.removeEventListener('focusin', onFocusIn),
  };
}

export type FocusHistory = ReturnType<typeof createFocusHistory>;

// A control that is disabled while its work runs (a refresh, a search, an
// account action) and drops the focus with it gets the focus back when it is
// enabled again, unless the focus went somewhere else meanwhile.
export function returnFocusAfterBusy(doc: Document, history: FocusHistory): () => void {
  const win = doc.defaultView!;
  let waiting: Element | null = null;
  const observer = new win.MutationObserver((records) => {
    for (const record of records) {
      const el = record.target as Element;
      if (el.matches(':disabled')) {
        if (el === doc.activeElement || el === history.last()) waiting = el;
      } else if (el === waiting) {
        waiting = null;
        if (focusIsLost(doc) && canTakeFocus(el)) el.focus({ preventScroll: true });
      }
    }
  });
  const onFocusIn = (e: Event) => {
    if (e.target !== waiting) waiting = null;
  };
  observer.observe(doc.body, { subtree: true, attributes: true, attributeFilter: ['disabled'] });
  doc.addEventListener('focusin', onFocusIn, true);
  return () => {
    observer.disconnect();
    doc.removeEventListener('focusin', onFocusIn, true);
  };
}

export interface RescueOptions {
  // How long to wait for a candidate that can take the focus.
  timeoutMs?: number;
  // Focus without scrolling the page to the control.
  preventScroll?: boolean;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
  // The focus counts as lost at the start wherever it rests: the control
  // that held it left the page together with its dialog, and where the
  // engine put it then (WebKitGTK: a later control, such as the footer's)
  // is no place the user chose. Any later move is the user's own.
  takeOver?: boolean;
}

export const RESCUE_TIMEOUT_MS = 30_000;

// When the focus is lost now, the first of `candidates()` (asked anew each
// time the page changes, null entries skipped) that can take it gets it; a
// candidate that is not there yet (a page still loading) is waited for.
// Ends once a candidate has it, when anything else takes the focus (the
// user moved on), at the time bound, or when cancelled. Nothing happens
// when the focus is not lost: the user's own place is never taken away.
export function rescueFocus(doc: Document, candidates: () => readonly (Element | null | undefined)[], options: RescueOptions = {}): () => void {
  let takeOver = options.takeOver === true;
  if (!takeOver && !focusIsLost(doc)) return () => undefined;
  const win = doc.defaultView!;
  const later = options.setTimeout ?? ((fn, ms) => win.setTimeout(fn, ms));
  const stopTimer = options.clearTimeout ?? ((h) => win.clearTimeout(h as number));
  let done = false;
  let moving = false;
  const observer = new win.MutationObserver(() => attempt());
  const onFocusIn = () => {
    if (!moving) finish();
  };
  const timer = later(() => finish(), options.timeoutMs ?? RESCUE_TIMEOUT_MS);
  function finish() {
    if (done) return;
    done = true;
    observer.disconnect();
    doc.removeEventListener('focusin', onFocusIn, true);
    stopTimer(timer);
  }
  function attempt() {
    if (done) return;
    const first = takeOver;
    takeOver = false;
    if (!first && !focusIsLost(doc)) return finish();
    const target = candidates().find((c) => canTakeFocus(c)) as HTMLElement | undefined;
    if (!target) return;
    moving = true;
    target.focus({ preventScroll: options.preventScroll === true });
    moving = false;
    if (doc.activeElement === target) finish();
  }
  observer.observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'hidden', 'inert'] });
  doc.addEventListener('focusin', onFocusIn, true);
  attempt();
  return finish;
}
