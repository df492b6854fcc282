// Shared behaviour of the page's modal dialogs: opened as a modal when
// shown, the given control focused, and Escape handled by the dialog's own
// rule. The keydown is cancelled so the browser never closes a dialog by
// itself (a repeated Escape may otherwise force a close the page did not ask for).
import { useEffect, useRef, type KeyboardEvent, type RefObject, type SyntheticEvent } from 'react';

export function useModal<F extends HTMLElement>(onEscape: () => void): {
  dialog: RefObject<HTMLDialogElement | null>;
  focus: RefObject<F | null>;
  onKeyDown: (e: KeyboardEvent<HTMLDialogElement>) => void;
  onCancel: (e: SyntheticEvent<HTMLDialogElement>) => void;
} {
  const dialog = useRef<HTMLDialogElement>(null);
  const focus = useRef<F>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    const d = dialog.current;
    if (d && !d.open) d.showModal();
    focus.current?.focus();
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
    },
  };
}
