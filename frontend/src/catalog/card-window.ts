// Which rows of a long card grid are drawn. Every scroll of a list of a
// thousand cards cost in proportion to the cards in the page (the browser
// paints, hit-tests and composites each of them at every frame), whatever
// scrolled it. So a grid draws only the rows in and near the view, and the
// rows between keep their place as empty space of their height; the row of
// the card that holds the focus stays drawn wherever the list is scrolled,
// so the focus and the keyboard order are those of the whole list. The
// list itself (search, counts, order) is the whole list: only the drawing
// is windowed.

// Rows drawn beyond each edge of the view, so that the keyboard's next card
// and the rows a fast scroll brings are there before they show.
export const OVERSCAN_ROWS = 2;
// A row's height and gap before a row was measured.
export const ROW_PITCH_ESTIMATE = 428;

export interface ViewOfGrid {
  rows: number;
  // A row's pitch (its height plus the gap): measured for the rows drawn
  // before, the usual one for the others.
  pitchOf: (row: number) => number;
  // The scroll area's visible part, from the grid's top, in pixels.
  viewTop: number;
  viewHeight: number;
  // The row of the card that holds the focus, or null: it and the rows
  // around it stay drawn, so the keyboard's next and previous cards are there.
  keepRow: number | null;
  overscan?: number;
}

// The rows to draw, ascending: those the view shows and `overscan` more on
// either side (a grid wholly below or above the view keeps its first or last
// ones ready), and those around the focused card. Without a view (no layout,
// as in a document that is not displayed) every row is drawn.
export function drawnRows(v: ViewOfGrid): number[] {
  const { rows, pitchOf, viewTop, viewHeight, keepRow } = v;
  if (rows <= 0) return [];
  if (!(viewHeight > 0)) return Array.from({ length: rows }, (_, i) => i);
  const overscan = v.overscan ?? OVERSCAN_ROWS;
  // The row that holds the height y: -1 above the grid, `rows` below it.
  const rowAt = (y: number) => {
    if (y < 0) return -1;
    let bottom = 0;
    for (let r = 0; r < rows; r++) {
      bottom += pitchOf(r);
      if (y < bottom) return r;
    }
    return rows;
  };
  const out = new Set<number>();
  const from = Math.max(0, rowAt(viewTop) - overscan);
  const to = Math.min(rows - 1, rowAt(viewTop + viewHeight - 1) + overscan);
  for (let r = from; r <= to; r++) out.add(r);
  if (keepRow !== null && keepRow >= 0 && keepRow < rows)
    for (let r = Math.max(0, keepRow - overscan); r <= Math.min(rows - 1, keepRow + overscan); r++) out.add(r);
  return [...out].sort((a, b) => a - b);
}

// The usual pitch of a grid's rows: the one measured most often (a few rows
// holding longer texts do not move the estimate of the rest), else the estimate.
export function usualPitch(measured: Iterable<number>): number {
  const counts = new Map<number, number>();
  for (const p of measured) counts.set(p, (counts.get(p) ?? 0) + 1);
  let best = ROW_PITCH_ESTIMATE;
  let most = 0;
  for (const [p, n] of counts) if (n > most || (n === most && p < best)) [best, most] = [p, n];
  return best;
}

// One part of the drawn grid: a run of drawn rows (items `from` to `to`,
// end exclusive), or the space of `rows` rows left out.
export type GridPart = { kind: 'cards'; from: number; to: number } | { kind: 'space'; rows: number; beforeRow: number };

export function gridParts(count: number, columns: number, rows: readonly number[]): GridPart[] {
  const parts: GridPart[] = [];
  let next = 0;
  let i = 0;
  const total = Math.ceil(count / columns);
  while (i < rows.length) {
    let j = i;
    while (j + 1 < rows.length && rows[j + 1] === rows[j] + 1) j++;
    if (rows[i] > next) parts.push({ kind: 'space', rows: rows[i] - next, beforeRow: rows[i] });
    parts.push({ kind: 'cards', from: rows[i] * columns, to: Math.min(count, (rows[j] + 1) * columns) });
    next = rows[j] + 1;
    i = j + 1;
  }
  if (next < total) parts.push({ kind: 'space', rows: total - next, beforeRow: total });
  return parts;
}

// The height of the space that stands for rows `from` to `to` (end
// exclusive): one grid row of its own, so the grid's gaps on either side of
// it are already counted once.
export function spaceHeight(from: number, to: number, pitchOf: (row: number) => number, gap: number): number {
  let h = 0;
  for (let r = from; r < to; r++) h += pitchOf(r);
  return Math.max(0, h - gap);
}

// The number of columns of a grid from its computed template ("284px 284px 284px").
export function columnsOf(template: string): number {
  const tracks = template.trim().split(/\s+/).filter((t) => t !== '' && t !== 'none');
  return Math.max(1, tracks.length);
}

// A scroll that keeps moving the view on by more than its height from one
// scroll event to the next (a thumb dragged down a long list, a script
// jumping along, keys pressed faster than the frames) cannot be drawn at
// every step: each view it passes costs a whole new view of cards a frame.
// So its cards wait until it slows to under a view a step, or rests this
// long, and meanwhile the view it has reached is drawn once every
// `GLIMPSE_MS`, so the player sees where it has got to. A single jump (Home,
// End, a search that moves the list), a step of more than a view while the
// list was at rest (no scroll for `JUMP_QUIET_MS`), is drawn at once; such a
// step amid a scroll that only slowed is drawn in slices, as a small one.
export const FAST_SCROLL_REST_MS = 100;
export const GLIMPSE_MS = 300;
export const JUMP_QUIET_MS = 300;

export interface ScrollStep {
  top: number;
  // The time of the scroll event, in milliseconds.
  at: number;
}

export function isFastScroll(previous: ScrollStep | null, next: ScrollStep, viewHeight: number): boolean {
  if (previous === null || !(viewHeight > 0)) return false;
  return next.at - previous.at < FAST_SCROLL_REST_MS && Math.abs(next.top - previous.top) > viewHeight;
}

// How a grid draws the view after a scroll event: in slices the browser may
// paint between ("sliced", a step within a view), at once ("now", a single
// jump; "glimpse", the view a fast scroll has reached, the rows in it only),
// or not at all while the cards wait ("hold").
export type ScrollDraw = 'sliced' | 'now' | 'glimpse' | 'hold';

export interface ScrollPace {
  last: ScrollStep | null;
  // When the cards of the view were last drawn.
  shownAt: number;
}

export const restingPace = (): ScrollPace => ({ last: null, shownAt: -Infinity });

export function paceScroll(pace: ScrollPace, next: ScrollStep, viewHeight: number): { pace: ScrollPace; draw: ScrollDraw } {
  const far = pace.last === null || (viewHeight > 0 && Math.abs(next.top - pace.last.top) > viewHeight);
  let draw: ScrollDraw;
  if (pace.last === null || next.at - pace.last.at >= JUMP_QUIET_MS) draw = far ? 'now' : 'sliced';
  else if (!far || !isFastScroll(pace.last, next, viewHeight)) draw = 'sliced';
  else draw = next.at - pace.shownAt >= GLIMPSE_MS ? 'glimpse' : 'hold';
  return { pace: { last: next, shownAt: draw === 'hold' ? pace.shownAt : next.at }, draw };
}
