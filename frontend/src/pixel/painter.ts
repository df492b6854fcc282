// Drawing the cells into a canvas of one pixel per cell, with an optional
// cross-fade from what is shown to the new colours, and the slow tick of a
// twinkling field. Timers, the clock, visibility and the 2D context are
// handed in, so both run under fake timers in tests.
import type { Rgba } from './pixel-field';

export interface ImageTarget {
  // Writes columns × rows RGBA bytes; the canvas's size is set by the caller.
  put(bytes: Uint8ClampedArray, columns: number, rows: number): void;
}

export interface FrameDeps {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  now: () => number;
}

// A fade is drawn in steps this far apart, not at the display's refresh.
// Every picture repaints the whole field (on the processor where there is
// no GPU, some 30 ms of it a picture), and a twinkling field fades for ever,
// one fade per tick: at the display's refresh that took a whole core, and
// even a second picture per tick keeps a window at rest above 5 % of one.
// So the twinkle's 1400 ms fade is one step: the new colours at the tick,
// each cell moving by a colour level or two.
export const FADE_STEP_MS = 1400;

const clampByte = (v: number) => Math.min(255, Math.max(0, Math.round(v)));

export function toImageBytes(colors: readonly Rgba[]): Uint8ClampedArray {
  const bytes = new Uint8ClampedArray(colors.length * 4);
  colors.forEach(([r, g, b, a], i) => {
    bytes[i * 4] = clampByte(r);
    bytes[i * 4 + 1] = clampByte(g);
    bytes[i * 4 + 2] = clampByte(b);
    bytes[i * 4 + 3] = clampByte(a * 255);
  });
  return bytes;
}

export function blend(from: readonly Rgba[], to: readonly Rgba[], k: number): Rgba[] {
  return to.map((c, i) => {
    const f = from[i];
    return [f[0] + (c[0] - f[0]) * k, f[1] + (c[1] - f[1]) * k, f[2] + (c[2] - f[2]) * k, f[3] + (c[3] - f[3]) * k];
  });
}

// One painter per canvas. `show` draws at once without a transition time,
// on the first picture and after the grid changed; otherwise it fades from
// what is on screen, cancelling a fade that still runs. Each step shows the
// fade as it stands at the step's end, the first one at once: the new
// colours are whole a step before the fade's end, so a twinkling field's
// next tick never cuts them off.
export function createPainter(target: ImageTarget | null, deps: FrameDeps, stepMs = FADE_STEP_MS) {
  let shown: Rgba[] | null = null;
  let grid = '';
  let timer: unknown = null;

  const stop = () => {
    if (timer !== null) deps.clearTimeout(timer);
    timer = null;
  };
  const paint = (colors: Rgba[], columns: number, rows: number) => {
    shown = colors;
    target?.put(toImageBytes(colors), columns, rows);
  };

  return {
    show(colors: readonly Rgba[], columns: number, rows: number, transitionMs = 0) {
      if (!target) return;
      stop();
      const key = `${columns}x${rows}`;
      const from = shown;
      const sameGrid = key === grid && from !== null && from.length === colors.length;
      grid = key;
      if (!(transitionMs > 0) || !sameGrid) {
        paint([...colors], columns, rows);
        return;
      }
      const start = deps.now();
      const step = () => {
        const k = Math.min(1, (deps.now() - start + stepMs) / transitionMs);
        paint(k >= 1 ? [...colors] : blend(from, colors, k), columns, rows);
        timer = k >= 1 ? null : deps.setTimeout(step, stepMs);
      };
      step();
    },
    shown: () => shown,
    dispose: stop,
  };
}

export interface TickDeps {
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  isVisible: () => boolean;
}

// Calls onTick every `ms` while the document is visible; returns the stop.
export function startTicker(ms: number, deps: TickDeps, onTick: () => void): () => void {
  const handle = deps.setInterval(() => {
    if (deps.isVisible()) onTick();
  }, ms);
  return () => deps.clearInterval(handle);
}
