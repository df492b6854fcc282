// The pixel background: measures its container, colours the cells with
// the seeded blobs of a palette and twinkles every 1400 ms while animated,
// visible and not under reduced motion.
import { useEffect, useMemo, useRef, useState } from 'react';
import { startTicker } from './painter';
import { DEFAULT_CELL_SIZE, gridSize, pixelColors, TICK_MS, type Rgb } from './pixel-field';
import { PixelCanvas } from './PixelCanvas';
import './pixel.css';

export interface PixelFieldProps {
  palette: readonly Rgb[];
  weights?: readonly number[];
  seed?: string;
  cellSize?: number;
  intensity?: number;
  animate?: boolean;
  className?: string;
}

const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(() => typeof matchMedia === 'function' && matchMedia(REDUCED_MOTION).matches);
  useEffect(() => {
    if (typeof matchMedia !== 'function') return;
    const query = matchMedia(REDUCED_MOTION);
    const follow = () => setReduced(query.matches);
    follow();
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, []);
  return reduced;
}

export function PixelField({ palette, weights, seed = '', cellSize = DEFAULT_CELL_SIZE, intensity = 1, animate = true, className }: PixelFieldProps) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [tick, setTick] = useState(0);
  const reduced = useReducedMotion();
  const twinkles = animate && !reduced;

  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver((entries) => {
      const r = entries[entries.length - 1]?.contentRect;
      if (r) setSize((s) => (s.width === r.width && s.height === r.height ? s : { width: r.width, height: r.height }));
    });
    observer.observe(el, { box: 'content-box' });
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!twinkles) return;
    return startTicker(TICK_MS, {
      setInterval: (fn, ms) => window.setInterval(fn, ms),
      clearInterval: (h) => window.clearInterval(h as number),
      isVisible: () => document.visibilityState === 'visible',
    }, () => setTick((t) => t + 1));
  }, [twinkles]);

  const grid = gridSize(size.width, size.height, cellSize);
  const paletteKey = JSON.stringify(palette);
  const weightsKey = JSON.stringify(weights ?? null);
  const colors = useMemo(
    () => (grid ? pixelColors({ columns: grid.columns, rows: grid.rows, palette, weights, seed, intensity, tick }) : []),
    // Palette and weights by value: callers pass fresh arrays of the same colours.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [grid?.columns, grid?.rows, paletteKey, weightsKey, seed, intensity, tick],
  );

  return (
    <div ref={box} className={['pixel-field', className].filter(Boolean).join(' ')} aria-hidden="true">
      {grid && (
        <PixelCanvas columns={grid.columns} rows={grid.rows} colors={colors} transitionMs={twinkles ? TICK_MS : 0}
          style={{ width: grid.columns * cellSize, height: grid.rows * cellSize }} />
      )}
    </div>
  );
}
