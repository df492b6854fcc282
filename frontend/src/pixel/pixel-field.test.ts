import { describe, expect, it, vi } from 'vitest';
import { blend, createPainter, startTicker, toImageBytes } from './painter';
import { editionPalette, gridSize, noise, pixelBlobs, pixelColors, seedHash, TICK_MS, type Rgba } from './pixel-field';

describe('editionPalette', () => {
  it.each([
    ['ZARO27', [[31, 203, 99], [30, 155, 240]]],
    ['ZARO26', [[30, 155, 240], [124, 92, 245]]],
    ['ZARO25', [[255, 168, 38], [31, 203, 99]]],
    ['ZARO24', [[240, 98, 146], [124, 92, 245]]],
    [' zaro 26 ', [[30, 155, 240], [124, 92, 245]]],
    ['ZARO\t24', [[240, 98, 146], [124, 92, 245]]],
    ['', [[31, 203, 99], [30, 155, 240]]],
    ['ZARO23', [[31, 203, 99], [30, 155, 240]]],
    [null, [[31, 203, 99], [30, 155, 240]]],
  ])('%j', (edition, palette) => {
    expect(editionPalette(edition)).toEqual(palette);
  });
});

describe('seed hash and noise', () => {
  it('hashes the seed by UTF-16 code units', () => {
    expect(seedHash('')).toBe(0);
    expect(seedHash('abc')).toBe(96354);
    // Wraps as a signed 32-bit value and takes the absolute value.
    expect(seedHash('featured')).toBe(Math.abs(Array.from('featured').reduce((h, c) => (Math.imul(h, 31) + c.charCodeAt(0)) | 0, 0)));
    expect(seedHash('\u{1F600}')).toBe(0xd83d * 31 + 0xde00);
  });

  it('gives the lowest 32-bit value as 2147483648', () => {
    // h wraps to −2^31 on this seed; its absolute value does not fit 32 bits.
    expect(seedHash('seed2731140\ufd79')).toBe(2147483648);
  });

  it('noise is 0 at the origin and stays within 0..1', () => {
    expect(noise(0, 0, 0)).toBe(0);
    for (const [a, b, c] of [[1, 0, 0], [0, 1, 0], [3, 7, 96354], [38, 24, 2147483648], [5, 5, 2147483649]]) {
      const v = noise(a, b, c);
      expect(v).toBeGreaterThanOrEqual(0);
      expect(v).toBeLessThanOrEqual(1);
    }
    // 374761393: f = 374761393, f ^ f>>>13 = 374761393 ^ 45747, times 1274126177 in 32 bits, then ^ >>>16.
    let f = 374761393;
    f = Math.imul(f ^ (f >>> 13), 1274126177);
    expect(noise(1, 0, 0)).toBe(((f ^ (f >>> 16)) >>> 0) / 4294967295);
  });
});

describe('grid and blobs', () => {
  it.each([
    [31, 31, 31, { columns: 1, rows: 1 }],
    [32, 31, 31, { columns: 2, rows: 1 }],
    [1200, 760, 31, { columns: 39, rows: 25 }],
    [0.5, 0.5, 31, { columns: 1, rows: 1 }],
    [0, 100, 31, null],
    [100, 0, 31, null],
  ])('%d × %d at %d px', (w, h, cell, grid) => {
    expect(gridSize(w, h, cell)).toEqual(grid);
  });

  it('puts two unweighted blobs at a quarter and three quarters of the width', () => {
    const blobs = pixelBlobs(40, 10, editionPalette('ZARO26'), undefined, 0);
    expect(blobs.map((b) => b.x)).toEqual([10, 30]);
    expect(blobs.map((b) => b.rx)).toEqual([16, 16]);
    expect(blobs.every((b) => b.ry === 9)).toBe(true);
    // Row centres from the noise of (i, 0, hash): within a quarter and three quarters of the height.
    expect(blobs[0].y).toBe(10 * (0.25 + noise(0, 0, 0) * 0.5));
    expect(blobs[1].y).toBe(10 * (0.25 + noise(1, 0, 0) * 0.5));
  });

  it('spreads weighted blobs by their shares and keeps the radii at least 3', () => {
    const blobs = pixelBlobs(4, 2, editionPalette('ZARO27'), [0.75, 0.25], 96354);
    expect(blobs.map((b) => b.x)).toEqual([1.5, 3.5]);
    expect(blobs.map((b) => b.rx)).toEqual([3, 3]);
    expect(blobs[0].ry).toBe(3);
  });
});

describe('pixelColors', () => {
  it('colours every cell between white and the blob colour', () => {
    const palette = editionPalette('ZARO27');
    const colors = pixelColors({ columns: 39, rows: 25, palette, seed: 'featured', intensity: 0.9 });
    expect(colors).toHaveLength(39 * 25);
    for (const [r, g, b, a] of colors) {
      expect(a).toBe(1);
      expect(Number.isInteger(r) && Number.isInteger(g) && Number.isInteger(b)).toBe(true);
      expect(r).toBeGreaterThanOrEqual(30);
      expect(r).toBeLessThanOrEqual(255);
    }
    // A blob's centre cell is near full strength: its colour, not white.
    const centre = colors[Math.floor(colors.length / 2)];
    expect(centre).not.toEqual([255, 255, 255, 1]);
  });

  it('computes a cell by the formula', () => {
    const palette = editionPalette('ZARO26');
    const [c] = pixelColors({ columns: 1, rows: 1, palette, seed: 'abc', tick: 2 });
    // One cell: blob 0 at x 0.25, radius 3 (both sides), y from the noise; blob 1 at 0.75.
    const hash = 96354;
    const blobs = pixelBlobs(1, 1, palette, undefined, hash);
    const scores = blobs.map((b) => 1 - Math.hypot((0 - b.x) / b.rx, (0 - b.y) / b.ry));
    const win = scores[1] > scores[0] && scores[1] > 0 ? 1 : 0;
    const score = Math.max(0, scores[win]);
    const level = Math.min(1, Math.max(0, Math.round((score + (noise(0, 0, hash + 2) - 0.5) * 0.22) * 6) / 6));
    const s = level * level;
    const [r, g, b] = palette[win];
    expect(c).toEqual([Math.round(255 + (r - 255) * s), Math.round(255 + (g - 255) * s), Math.round(255 + (b - 255) * s), 1]);
  });

  it('is white at intensity 0 and changes with the tick', () => {
    const palette = editionPalette('ZARO25');
    expect(pixelColors({ columns: 5, rows: 3, palette, intensity: 0 }).every((c) => c.join() === '255,255,255,1')).toBe(true);
    const a = pixelColors({ columns: 39, rows: 25, palette, seed: 'x', tick: 0 });
    const b = pixelColors({ columns: 39, rows: 25, palette, seed: 'x', tick: 1 });
    expect(a).toEqual(pixelColors({ columns: 39, rows: 25, palette, seed: 'x', tick: 0 }));
    expect(a).not.toEqual(b);
  });
});

describe('painter', () => {
  // A virtual clock whose timers run when their time comes.
  const frames = () => {
    let now = 0;
    const queue = new Map<number, { at: number; fn: () => void }>();
    let next = 1;
    return {
      deps: {
        setTimeout: (fn: () => void, ms: number) => { const id = next++; queue.set(id, { at: now + ms, fn }); return id; },
        clearTimeout: (id: unknown) => { queue.delete(id as number); },
        now: () => now,
      },
      advance(ms: number) {
        const end = now + ms;
        for (;;) {
          const due = [...queue.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
          if (!due) break;
          queue.delete(due[0]);
          now = due[1].at;
          due[1].fn();
        }
        now = end;
      },
      pending: () => queue.size,
    };
  };
  const red: Rgba[] = [[255, 0, 0, 1], [255, 0, 0, 1]];
  const blue: Rgba[] = [[0, 0, 255, 1], [0, 0, 255, 1]];

  it('writes rounded, clamped bytes with alpha × 255', () => {
    expect([...toImageBytes([[12.5, -3, 300, 0.5]])]).toEqual([13, 0, 255, 128]);
    expect(blend(red, blue, 0.5)[0]).toEqual([127.5, 0, 127.5, 1]);
  });

  it('draws the first picture and a new grid at once, then fades over the transition time in steps', () => {
    const f = frames();
    const put = vi.fn();
    const p = createPainter({ put }, f.deps, 700);
    p.show(red, 2, 1, 1400);
    expect(put).toHaveBeenCalledTimes(1);
    expect(f.pending()).toBe(0);
    // In steps of 700 ms, not one per display frame: the midpoint at once, the new colours a step later.
    p.show(blue, 2, 1, 1400);
    expect(put).toHaveBeenCalledTimes(2);
    expect(p.shown()![0]).toEqual([127.5, 0, 127.5, 1]);
    f.advance(699);
    expect(put).toHaveBeenCalledTimes(2);
    f.advance(1);
    expect(p.shown()).toEqual(blue);
    expect(f.pending()).toBe(0);
    f.advance(1400);
    expect(put).toHaveBeenCalledTimes(3);
    // Another grid of the same cell count: drawn at once.
    p.show(red, 1, 2, 1400);
    expect(p.shown()).toEqual(red);
    expect(f.pending()).toBe(0);
  });

  it('restarts a running fade from what is shown, and draws at once without transition time', () => {
    const f = frames();
    const p = createPainter({ put: () => undefined }, f.deps, 700);
    p.show(red, 2, 1, 2800);
    p.show(blue, 2, 1, 2800);
    f.advance(700);
    // A quarter, then half way (700 ms of 2800 shown as they stand at each step's end).
    const half = p.shown()!;
    expect(half[0]).toEqual([127.5, 0, 127.5, 1]);
    p.show(red, 2, 1, 2800);
    expect(p.shown()![0][0]).toBeCloseTo(half[0][0] + (255 - half[0][0]) * 0.25);
    p.show(blue, 2, 1, 0);
    expect(p.shown()).toEqual(blue);
    expect(f.pending()).toBe(0);
  });

  it('draws a twinkle\'s fade, as long as a step, in one picture at once', () => {
    const f = frames();
    const put = vi.fn();
    const p = createPainter({ put }, f.deps);
    p.show(red, 2, 1, 1400);
    p.show(blue, 2, 1, TICK_MS);
    expect(put).toHaveBeenCalledTimes(2);
    expect(p.shown()).toEqual(blue);
    expect(f.pending()).toBe(0);
  });

  it('draws nothing without a 2D context', () => {
    const f = frames();
    const p = createPainter(null, f.deps);
    p.show(red, 2, 1, 1400);
    expect(p.shown()).toBeNull();
    expect(f.pending()).toBe(0);
  });

  it('ticks every 1400 ms only while visible, until stopped', () => {
    vi.useFakeTimers();
    try {
      let visible = true;
      const onTick = vi.fn();
      const stop = startTicker(1400, { setInterval: (fn, ms) => setInterval(fn, ms), clearInterval: (h) => clearInterval(h as number), isVisible: () => visible }, onTick);
      vi.advanceTimersByTime(1399);
      expect(onTick).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(onTick).toHaveBeenCalledTimes(1);
      visible = false;
      vi.advanceTimersByTime(2800);
      expect(onTick).toHaveBeenCalledTimes(1);
      visible = true;
      vi.advanceTimersByTime(1400);
      expect(onTick).toHaveBeenCalledTimes(2);
      stop();
      vi.advanceTimersByTime(14000);
      expect(onTick).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
