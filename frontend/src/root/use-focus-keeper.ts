// The root screen's focus rules (focus.ts does the moving): a control that
// was disabled while it worked gets the focus back when it is enabled again;
// when the focus is lost after one of these changes, it goes to
// - an install or launch that ended: the control that started it, else the
//   release's main button (a library update leaves a new card), else the
//   page's first control;
// - a confirmed removal: the library card that took the removed one's place
//   (the next, or the last when it was the last), else the page's first
//   control, wherever the engine put the focus when the dialog left; a
//   removal that failed: the dialog's control that started it;
// - a dismissed notice: the control that had the focus before the notice;
// - another page: its heading, where a screen reader starts reading it (when
//   the page was switched from the navigation, or the focus was lost);
// - another careers view: that view's first control, once it is there.
import { useEffect, useRef, useState, type RefObject } from 'react';
import type { OperationSlot, RootState } from './controller';
import { createFocusHistory, firstControl, rescueFocus, returnFocusAfterBusy, type FocusHistory } from './focus';

interface Running {
  slot: OperationSlot;
  trigger: HTMLElement | null;
  // The library cards' release ids in page order when a removal started.
  cards: string[];
}

const cardsOf = (scope: ParentNode | null) =>
  scope ? [...scope.querySelectorAll<HTMLElement>('.mod-card[data-library]')] : [];
const cardIds = (scope: ParentNode | null) => cardsOf(scope).map((c) => c.getAttribute('data-release') ?? '');

export function releaseButton(scope: ParentNode | null, id: string): HTMLElement | null {
  const card = scope ? [...scope.querySelectorAll('.mod-card')].find((c) => c.getAttribute('data-release') === id) : undefined;
  return card?.querySelector<HTMLElement>('.release-action') ?? null;
}

export function sidebarPlay(doc: Document, id: string): HTMLElement | null {
  const row = [...doc.querySelectorAll('.sb-release')].find((r) => r.getAttribute('data-release') === id);
  return row?.querySelector<HTMLElement>('.sb-play') ?? null;
}

// The card now where the removed one was: the next, or the last (the
// removed one does not count while it is still drawn).
export function cardAfterRemoval(scope: ParentNode | null, before: readonly string[], removedId: string): HTMLElement | null {
  const at = before.indexOf(removedId);
  const now = cardsOf(scope).filter((c) => c.getAttribute('data-release') !== removedId);
  const card = now[Math.max(0, Math.min(at, now.length - 1))];
  return card?.querySelector<HTMLElement>('.release-action') ?? null;
}

export function useFocusKeeper(state: RootState, scroll: RefObject<HTMLElement | null>) {
  const [history] = useState<FocusHistory | null>(() => (typeof document === 'undefined' ? null : createFocusHistory(document)));
  const cancel = useRef<() => void>(() => undefined);
  const rescue = (candidates: () => (Element | null | undefined)[], preventScroll = false, takeOver = false) => {
    cancel.current();
    // Nothing was ever focused on this page: there is no place to keep.
    if (!history?.last()) return;
    cancel.current = rescueFocus(document, candidates, { preventScroll, takeOver });
  };
  useEffect(() => {
    const stopReturning = history ? returnFocusAfterBusy(document, history) : () => undefined;
    return () => {
      cancel.current();
      stopReturning();
      history?.dispose();
    };
  }, [history]);

  const running = useRef<Running | null>(null);
  const op = state.operation;
  const removing = state.removeTarget !== null;
  useEffect(() => {
    const before = running.current;
    if (op) {
      if (before?.slot !== op) running.current = { slot: op, trigger: history?.last() ?? null, cards: cardIds(scroll.current) };
      return;
    }
    if (!before) return;
    running.current = null;
    const area = () => scroll.current;
    if (before.slot.action === 'uninstall') {
      // A confirmed removal closed its dialog with the focus in it: the
      // focus moves to the card in the removed one's place wherever the
      // engine put it.
      if (removing) rescue(() => [before.trigger]);
      else rescue(() => [cardAfterRemoval(area(), before.cards, before.slot.id), firstControl(area())], false, true);
    } else {
      const id = before.slot.id;
      rescue(() => [before.trigger, releaseButton(area(), id), sidebarPlay(document, id), firstControl(area())]);
    }
  }, [op]);

  const hadNotice = useRef(false);
  useEffect(() => {
    const had = hadNotice.current;
    hadNotice.current = state.notice !== null;
    if (!had || state.notice !== null || !history?.last()?.closest('.app-notice')) return;
    const back = history.recent((el) => !el.closest('.app-notice'));
    rescue(() => [back, firstControl(scroll.current)]);
  }, [state.notice]);

  const shown = useRef({ page: state.page, career: state.selectedCareer });
  useEffect(() => {
    const was = shown.current;
    shown.current = { page: state.page, career: state.selectedCareer };
    if (was.page === state.page && was.career === state.selectedCareer) return;
    // The page opens at its top (the screen resets its scroll); the focus
    // must not pull it elsewhere.
    if (was.page !== state.page) {
      const fromNavigation = document.activeElement?.closest('.sb-nav') != null;
      rescue(() => [document.querySelector('.page-title'), firstControl(scroll.current)], true, fromNavigation);
      return;
    }
    rescue(() => [firstControl(scroll.current)], true);
  }, [state.page, state.selectedCareer]);
}
