// The rows a long grid draws and the parts it is drawn as.
import { describe, expect, it } from 'vitest';
import {
  columnsOf, drawnRows, FAST_SCROLL_REST_MS, GLIMPSE_MS, gridParts, isFastScroll, paceScroll, restingPace, ROW_PITCH_ESTIMATE, spaceHeight, usualPitch,
  JUMP_QUIET_MS, type ScrollDraw, type ScrollStep,
} from './card-window';

describe('drawnRows', () => {
  const base = { rows: 300, pitchOf: (_row: number) => 400, viewTop: 0, viewHeight: 600, keepRow: null as number | null, overscan: 2 };
  const cases: Array<[string, Partial<typeof base>, number[]]> = [
    ['at the top: the rows in view and two below', {}, [0, 1, 2, 3]],
    ['in the middle: two rows either side of the view', { viewTop: 40_000 }, [98, 99, 100, 101, 102, 103]],
    ['a view across two rows', { viewTop: 40_200 }, [98, 99, 100, 101, 102, 103]],
    ['at the end: no row past the last', { viewTop: 119_600 }, [297, 298, 299]],
    ['a grid just below the view: its first rows, ready', { viewTop: -500 }, [0, 1, 2]],
    ['a grid far below the view: its first rows, ready', { viewTop: -5_000 }, [0, 1]],
    ['a grid far above the view: its last rows', { viewTop: 200_000 }, [298, 299]],
    ['the focused row far above stays drawn with its neighbours', { viewTop: 40_000, keepRow: 3 }, [1, 2, 3, 4, 5, 98, 99, 100, 101, 102, 103]],
    ['rows of their own pitches', { rows: 10, pitchOf: (r: number) => (r === 0 ? 1000 : 100), viewTop: 1050, viewHeight: 100, overscan: 0 }, [1, 2]],
    ['the focused row inside the window is not doubled', { viewTop: 40_000, keepRow: 100 }, [98, 99, 100, 101, 102, 103]],
    ['the focused row at the top keeps the rows after it', { keepRow: 0, viewTop: 40_000 }, [0, 1, 2, 98, 99, 100, 101, 102, 103]],
    ['a focused row past the list is ignored', { keepRow: 400 }, [0, 1, 2, 3]],
    ['no view (no layout): every row', { rows: 3, viewHeight: 0 }, [0, 1, 2]],
    ['no rows', { rows: 0 }, []],
  ];
  it.each(cases)('%s', (_name, patch, rows) => {
    expect(drawnRows({ ...base, ...patch })).toEqual(rows);
  });
});

describe('gridParts', () => {
  it('draws the runs of rows and keeps the space of the rows between', () => {
    // 10 items in 3 columns: rows 0..3, the last holding one item.
    expect(gridParts(10, 3, [0, 1])).toEqual([
      { kind: 'cards', from: 0, to: 6 }, { kind: 'space', rows: 2, beforeRow: 4 },
    ]);
    expect(gridParts(10, 3, [1, 3])).toEqual([
      { kind: 'space', rows: 1, beforeRow: 1 }, { kind: 'cards', from: 3, to: 6 },
      { kind: 'space', rows: 1, beforeRow: 3 }, { kind: 'cards', from: 9, to: 10 },
    ]);
    expect(gridParts(10, 3, [0, 1, 2, 3])).toEqual([{ kind: 'cards', from: 0, to: 10 }]);
    // Nothing drawn: the whole grid's space is kept.
    expect(gridParts(10, 3, [])).toEqual([{ kind: 'space', rows: 4, beforeRow: 4 }]);
    expect(gridParts(0, 3, [])).toEqual([]);
  });

  it('a space of rows takes their pitches less the one gap its own row adds', () => {
    expect(spaceHeight(2, 5, () => 428, 22)).toBe(1262);
    expect(spaceHeight(0, 2, (r) => (r === 0 ? 446 : 428), 22)).toBe(852);
    expect(spaceHeight(3, 3, () => 428, 22)).toBe(0);
  });

  it('the usual pitch is the one measured most often, the estimate before any', () => {
    expect(usualPitch([])).toBe(ROW_PITCH_ESTIMATE);
    expect(usualPitch([446, 426, 426, 426, 440])).toBe(426);
  });
});

it('columnsOf reads the tracks of a computed template', () => {
  expect(columnsOf('284.656px 284.672px 284.656px')).toBe(3);
  expect(columnsOf(' 251px ')).toBe(1);
  expect(columnsOf('none')).toBe(1);
  expect(columnsOf('')).toBe(1);
});

describe('isFastScroll', () => {
  const view = 640;
  const cases: Array<[string, ScrollStep | null, ScrollStep, boolean]> = [
    ['the first scroll event is a jump, drawn at once', null, { top: 90_000, at: 0 }, false],
    ['a jump long after the last scroll (Home, End) is drawn at once', { top: 0, at: 0 }, { top: 90_000, at: FAST_SCROLL_REST_MS }, false],
    ['more than a view since the last event, right after it', { top: 0, at: 0 }, { top: view + 1, at: 16 }, true],
    ['upwards as well', { top: 50_000, at: 0 }, { top: 50_000 - 3 * view, at: 16 }, true],
    ['exactly a view a step is still drawn', { top: 0, at: 0 }, { top: view, at: 16 }, false],
    ['a page a step (PageDown held) is drawn', { top: 0, at: 0 }, { top: 0.875 * view, at: 33 }, false],
    ['the wheel is drawn', { top: 1000, at: 0 }, { top: 1100, at: 8 }, false],
    ['just inside the rest', { top: 0, at: 0 }, { top: 5 * view, at: FAST_SCROLL_REST_MS - 1 }, true],
  ];
  it.each(cases)('%s', (_name, previous, next, fast) => {
    expect(isFastScroll(previous, next, view)).toBe(fast);
  });
  it('without a view nothing is fast', () => {
    expect(isFastScroll({ top: 0, at: 0 }, { top: 5000, at: 1 }, 0)).toBe(false);
  });
});

describe('paceScroll', () => {
  const view = 640;
  // The draws of a run of scroll events, from a list at rest.
  const draws = (steps: ScrollStep[]): ScrollDraw[] => {
    let pace = restingPace();
    return steps.map((step) => {
      const next = paceScroll(pace, step, view);
      pace = next.pace;
      return next.draw;
    });
  };
  it('a step within a view is drawn in slices', () => {
    expect(draws([{ top: 0, at: 0 }, { top: 100, at: 16 }, { top: 200, at: 32 }])).toEqual(['now', 'sliced', 'sliced']);
  });
  it('a step of more than a view amid a scroll that slowed is drawn in slices, after a rest at once', () => {
    expect(draws([{ top: 0, at: 0 }, { top: 5000, at: FAST_SCROLL_REST_MS }, { top: 10_000, at: FAST_SCROLL_REST_MS + JUMP_QUIET_MS }]))
      .toEqual(['now', 'sliced', 'now']);
  });
  it('a single jump after a rest is drawn at once; right after another step it waits as a fast scroll does', () => {
    expect(draws([{ top: 0, at: 0 }, { top: 90_000, at: 1000 }, { top: 0, at: 2000 }])).toEqual(['now', 'now', 'now']);
    expect(draws([{ top: 0, at: 0 }, { top: 100, at: 500 }, { top: 90_000, at: 516 }])).toEqual(['now', 'sliced', 'hold']);
    expect(draws([{ top: 0, at: 0 }, { top: 100, at: 500 }, { top: 90_000, at: 500 + JUMP_QUIET_MS }])).toEqual(['now', 'sliced', 'now']);
  });
  it('a run of jumps holds its cards, with a glimpse of the view it reached every so often', () => {
    const steps = Array.from({ length: 40 }, (_, i) => ({ top: i * 2 * view, at: i * 16 }));
    const got = draws(steps);
    // The first event of a grid is a jump: the next ones are a run.
    expect(got.slice(0, 3)).toEqual(['now', 'hold', 'hold']);
    const glimpses = got.map((d, i) => (d === 'glimpse' ? steps[i].at : null)).filter((t) => t !== null);
    expect(glimpses.length).toBe(2);
    expect(glimpses[0]).toBeGreaterThanOrEqual(GLIMPSE_MS);
    expect(glimpses[1] - glimpses[0]).toBeGreaterThanOrEqual(GLIMPSE_MS);
    expect(glimpses[1] - glimpses[0]).toBeLessThan(GLIMPSE_MS + 16);
    expect(got.filter((d) => d === 'hold').length).toBe(40 - 1 - 2);
  });
  it('a jump once the run rested is drawn at once', () => {
    expect(draws([{ top: 0, at: 0 }, { top: 100, at: 500 }, { top: 5000, at: 516 }, { top: 10_000, at: 532 }, { top: 20_000, at: 532 + JUMP_QUIET_MS }]))
      .toEqual(['now', 'sliced', 'hold', 'hold', 'now']);
  });
});
