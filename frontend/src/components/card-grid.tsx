// A grid of release cards that draws only the rows in and near the view of
// its scroll area (catalog/card-window.ts has the rules): the rows between
// are space of their height, the focused card's rows stay drawn, and the
// cards keep their keys, so a card that stays drawn is the same element.
// Each row is a grid of its own (all of one template, so their columns
// line up): a row that comes or goes lays out itself, not the other rows.
// To assistive technology the grid is one named list whose items hold the
// cards, each item placed in the whole list; the rows are no part of it.
import { startTransition, useCallback, useLayoutEffect, useReducer, useRef, useState, type CSSProperties, type FocusEvent, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import {
  columnsOf, drawnRows, FAST_SCROLL_REST_MS, gridParts, paceScroll, restingPace, spaceHeight, usualPitch,
} from '../catalog/card-window';

const FOCUSABLE = 'button:not(:disabled), a[href], input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

interface Props<T> {
  items: readonly T[];
  keyOf: (item: T) => string;
  // The card of an item; `position` counts from 1 in the whole list.
  render: (item: T, position: number) => ReactNode;
  // The list's accessible name (with how many it holds), or the element that names it.
  label?: string;
  labelledBy?: string;
}

interface View {
  columns: number;
  gap: number;
  viewTop: number;
  viewHeight: number;
  // A fast scroll's glimpse of the view it has reached: the rows in view only.
  glimpse: boolean;
}

export function CardGrid<T>({ items, keyOf, render, label, labelledBy }: Props<T>) {
  const grid = useRef<HTMLDivElement>(null);
  const probe = useRef<HTMLDivElement>(null);
  // Not measured yet (viewHeight -1): nothing is drawn before the first measure.
  const [view, setView] = useState<View>({ columns: 1, gap: 0, viewTop: 0, viewHeight: -1, glimpse: false });
  const [focused, setFocused] = useState<string | null>(null);
  // The measured pitch of each row drawn so far, by its column count and
  // first card: a row that holds other cards is measured anew.
  const pitches = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);

  const { columns, gap } = view;
  const rows = Math.ceil(items.length / columns);
  const rowKey = (row: number) => `${columns}:${keyOf(items[row * columns])}`;
  const usual = usualPitch(pitches.current.values());
  const pitchOf = (row: number) => pitches.current.get(rowKey(row)) ?? usual;
  const keepIndex = focused === null ? -1 : items.findIndex((item) => keyOf(item) === focused);
  // While a fast scroll runs, whatever draws the grid again (a slice still
  // waiting from before it, a row measured anew) draws the rows it had.
  const held = useRef<number[] | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  // (A list that changed meanwhile may have fewer rows.)
  const drawn = view.viewHeight < 0 ? [] : held.current?.filter((r) => r < rows)
    ?? drawnRows({ rows, pitchOf, viewTop: view.viewTop, viewHeight: view.viewHeight, keepRow: keepIndex < 0 ? null : Math.floor(keepIndex / columns),
      overscan: view.glimpse ? 0 : undefined });
  // The rows on screen: those of the last render that was committed.
  const lastDrawn = useRef(drawn);
  useLayoutEffect(() => {
    lastDrawn.current = drawn;
  });
  const parts = gridParts(items.length, columns, drawn);
  // What the scroll listener compares with: a scroll that keeps the drawn rows draws nothing again.
  const drawnRef = useRef({ rows: 0, pitchOf });
  drawnRef.current.pitchOf = pitchOf;
  drawnRef.current.rows = rows;

  // `sliced`: from a scroll, drawn in slices the browser may paint between (a
  // fast scroll shows the kept space for a moment rather than a late frame);
  // the first measure and a change of size are drawn at once. `glimpse`: the
  // rows in view only.
  const update = useCallback((sliced = false, glimpse = false) => {
    const g = grid.current;
    if (!g || !probe.current) return;
    // The rows' template on an empty row: an auto-filled template lists
    // every track, also the empty ones.
    const style = getComputedStyle(probe.current);
    const columnsNow = columnsOf(style.gridTemplateColumns);
    const gapNow = parseFloat(style.rowGap) || 0;
    const area = g.closest<HTMLElement>('.launcher-scroll');
    const viewTop = area ? area.getBoundingClientRect().top - g.getBoundingClientRect().top : 0;
    const viewHeight = area ? area.clientHeight : 0;
    const apply = () => setView((prev) => {
      if (prev.columns !== columnsNow || prev.gap !== gapNow || prev.viewHeight !== viewHeight) return { columns: columnsNow, gap: gapNow, viewTop, viewHeight, glimpse };
      if (prev.glimpse !== glimpse) return { ...prev, viewTop, glimpse };
      const { rows: n, pitchOf: p } = drawnRef.current;
      const rowsOf = (top: number) => drawnRows({ rows: n, pitchOf: p, viewTop: top, viewHeight, keepRow: null, overscan: glimpse ? 0 : undefined }).join(',');
      return rowsOf(prev.viewTop) === rowsOf(viewTop) ? prev : { ...prev, viewTop };
    });
    if (sliced) startTransition(apply);
    else apply();
  }, []);

  // The scroll area's scrolls and every change of the grid's or the area's
  // size. A fast scroll's cards wait (card-window.ts says when) with the grid
  // marked busy, but for a glimpse now and then, and are drawn at once when
  // it rests; a single jump is drawn at once, before the frame shows it.
  useLayoutEffect(() => {
    const g = grid.current;
    if (!g) return;
    update();
    const area = g.closest<HTMLElement>('.launcher-scroll');
    const target: HTMLElement | Window = area ?? window;
    let pace = restingPace();
    let waiting: ReturnType<typeof setTimeout> | null = null;
    const stopWaiting = () => {
      if (waiting !== null) clearTimeout(waiting);
      waiting = null;
      held.current = null;
      g.removeAttribute('aria-busy');
    };
    const onScroll = () => {
      const step = { top: area ? area.scrollTop : window.scrollY, at: performance.now() };
      const paced = paceScroll(pace, step, area ? area.clientHeight : window.innerHeight);
      pace = paced.pace;
      const rest = () => {
        if (waiting !== null) clearTimeout(waiting);
        waiting = setTimeout(() => {
          stopWaiting();
          flushSync(() => update());
        }, FAST_SCROLL_REST_MS);
      };
      if (paced.draw === 'glimpse') {
        // The grid is not busy while it draws the view; then its cards wait again.
        held.current = null;
        g.removeAttribute('aria-busy');
        flushSync(() => update(false, true));
        held.current = lastDrawn.current;
        g.setAttribute('aria-busy', 'true');
        rest();
        return;
      }
      if (paced.draw === 'hold') {
        if (held.current === null) {
          held.current = lastDrawn.current;
          // A slice of an earlier scroll may be half drawn: an update drawn
          // at once makes the engine start it anew, and it then draws the
          // held rows too rather than the view it was started for.
          flushSync(redraw);
        }
        g.setAttribute('aria-busy', 'true');
        rest();
        return;
      }
      stopWaiting();
      if (paced.draw === 'now') flushSync(() => update());
      else update(true);
    };
    target.addEventListener('scroll', onScroll, { passive: true });
    // A change of size may change the columns, which the held rows are counted in.
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => {
      stopWaiting();
      update();
    }) : null;
    observer?.observe(g);
    if (area) observer?.observe(area);
    return () => {
      target.removeEventListener('scroll', onScroll);
      observer?.disconnect();
      stopWaiting();
    };
  }, [update]);

  // The drawn rows' pitches: each row's height and the gap.
  useLayoutEffect(() => {
    const g = grid.current;
    if (!g || view.viewHeight <= 0) return;
    let changed = false;
    for (const row of g.querySelectorAll<HTMLElement>(':scope > [data-grid-row]')) {
      const height = row.offsetHeight;
      if (height <= 0) continue;
      const key = row.dataset.gridRow!;
      const pitch = height + gap;
      if (Math.abs((pitches.current.get(key) ?? -10) - pitch) >= 1) {
        pitches.current.set(key, pitch);
        changed = true;
      }
    }
    if (changed) setMeasured((n) => n + 1);
  });
  void measured;

  // The focused card stays drawn until the focus goes elsewhere. A row that
  // holds other cards after a change of the columns or of the list is a new
  // row: the focused control it took away is given the focus back in the new one.
  const lastFocus = useRef<{ key: string; index: number; element: Element } | null>(null);
  const controlsOf = (card: Element | null) => (card ? [...card.querySelectorAll<HTMLElement>(FOCUSABLE)] : []);
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    const item = (e.target as HTMLElement).closest<HTMLElement>('[data-grid-item]');
    const key = item?.dataset.gridItem ?? null;
    setFocused(key);
    lastFocus.current = key === null ? null : { key, index: controlsOf(item).indexOf(e.target as HTMLElement), element: e.target };
  };
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (e.relatedTarget instanceof Node && !e.currentTarget.contains(e.relatedTarget)) {
      setFocused(null);
      lastFocus.current = null;
    }
  };
  useLayoutEffect(() => {
    const f = lastFocus.current;
    if (!f || f.element.isConnected) return;
    lastFocus.current = null;
    const active = document.activeElement;
    if (active !== null && active !== document.body) return;
    const controls = controlsOf(grid.current?.querySelector(`[data-grid-item="${CSS.escape(f.key)}"]`) ?? null);
    (controls[f.index] ?? controls[0])?.focus({ preventScroll: true });
  });

  // The rows, keyed by their place: a row's element stays while it is drawn,
  // whatever cards a changed list or column count puts into it, so what
  // stays in view is never drawn anew (a reader hears no tree changes for
  // it). Their pitches are measured by the cards they hold (`data-grid-row`).
  // Then the space of the rows left out.
  const children: ReactNode[] = [<div key="probe" className="mod-grid-row mod-grid-probe" ref={probe} aria-hidden="true" />];
  for (const part of parts) {
    if (part.kind === 'space') {
      children.push(<div key={`space-${part.beforeRow}`} className="mod-grid-space" aria-hidden="true"
        style={{ height: spaceHeight(part.beforeRow - part.rows, part.beforeRow, pitchOf, gap), '--columns': columns, '--gap': `${gap}px`, '--pitch': `${usual}px` } as CSSProperties} />);
      continue;
    }
    for (let from = part.from; from < part.to; from += columns) {
      const row = Math.floor(from / columns);
      children.push(
        <div key={`row-${row}`} className="mod-grid-row" data-grid-row={rowKey(row)} role="none">
          {items.slice(from, Math.min(part.to, from + columns)).map((item, i) => {
            const k = keyOf(item);
            return (
              <div key={k} className="mod-grid-item" data-grid-item={k} role="listitem" aria-posinset={from + i + 1} aria-setsize={items.length}>
                {render(item, from + i + 1)}
              </div>
            );
          })}
        </div>,
      );
    }
  }
  return (
    <div className="mod-grid" ref={grid} onFocus={onFocus} onBlur={onBlur} role="list" aria-label={label} aria-labelledby={labelledBy}>
      {children}
    </div>
  );
}
