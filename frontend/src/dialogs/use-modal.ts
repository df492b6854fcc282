// Shared behaviour of the page's modal dialogs: opened as a modal when
// shown, the given control focused, and Escape handled by the dialog's own
// rule. The keydown is cancelled so the browser never closes a dialog by
// itself; a close request that still arrives (focus outside the dialog, or
// a browser that will not let it be cancelled) goes to the same rule, and a
// dialog the page still shows is opened again. The page removes a dialog
// rather than closing it, which would leave the keyboard focus on the
// body; so the control that opened it gets the focus back.
import { useEffect, useRef, type KeyboardEvent, type RefObject, type SyntheticEvent } from 'react';

// Back to the opener when it is still on the page and nothing else took the
// focus meanwhile (it is then on the body, or still inside the dialog).
export function returnFocus(opener: HTMLElement | null) {
  if (!opener || !opener.isConnected || opener === document.body) return;
  const now = document.activeElement;
  if (now && now !== document.body && now.isConnected && !now.closest('dialog')) return;
  opener.focus({ preventScroll: true });
}

export function useModal<F extends HTMLElement>(onEscape: () => void): {
  dialog: RefObject<HTMLDialogElement | null>;
  focus: RefObject<F | null>;
  onKeyDown: (e: KeyboardEvent<HTMLDialogElement>) => void;
  onCancel: (e: SyntheticEvent<HTMLDialogElement>) => void;
  onClose: () => void;
} {
  const dialog = useRef<HTMLDialogElement>(null);
  const focus = useRef<F>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    const d = dialog.current;
    const opener = document.activeElement instanceof HTMLElement && !d?.contains(document.activeElement) ? document.activeElement : null;
    if (d && !d.open) d.showModal();
    // A tall dialog opens at its heading, with the focus on its button below.
    focus.current?.focus({ preventScroll: true });
    if (d) d.scrollTop = 0;
    // WebKit scrolls the control that showModal focused into view later,
    // from a zero-delay timer started by that focus; a timer started now
    // runs after it and brings the heading back.
    const top = window.setTimeout(() => {
      if (d) d.scrollTop = 0;
    }, 0);
    return () => {
      window.clearTimeout(top);
      returnFocus(opener);
    };
  }, []);
  return {
    dialog,
    focus,
    onKeyDown(e) {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      escape.current();
    },
    onCancel(e) {
      e.preventDefault();
      escape.current();
    },
    onClose() {
      escape.current();
      const d = dialog.current;
      if (d && d.isConnected && !d.open) d.showModal();
    },
  };
}
