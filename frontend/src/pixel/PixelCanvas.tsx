// A canvas of one pixel per cell, stretched by its caller with
// nearest-neighbour scaling. A canvas without a 2D context draws nothing.
import { useEffect, useRef, type CSSProperties } from 'react';
import { createPainter } from './painter';
import type { Rgba } from './pixel-field';

export interface PixelCanvasProps {
  columns: number;
  rows: number;
  colors: readonly Rgba[];
  transitionMs?: number;
  className?: string;
  style?: CSSProperties;
}

export function PixelCanvas({ columns, rows, colors, transitionMs = 0, className, style }: PixelCanvasProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const painter = useRef<ReturnType<typeof createPainter> | null>(null);
  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext('2d') ?? null;
    const p = createPainter(ctx ? {
      put(bytes, w, h) {
        if (canvas!.width !== w) canvas!.width = w;
        if (canvas!.height !== h) canvas!.height = h;
        ctx.putImageData(new ImageData(bytes as Uint8ClampedArray<ArrayBuffer>, w, h), 0, 0);
      },
    } : null, {
      setTimeout: (fn, ms) => window.setTimeout(fn, ms),
      clearTimeout: (h) => window.clearTimeout(h as number),
      now: () => performance.now(),
    });
    painter.current = p;
    return () => {
      p.dispose();
      painter.current = null;
    };
  }, []);
  useEffect(() => {
    painter.current?.show(colors, columns, rows, transitionMs);
  }, [colors, columns, rows, transitionMs]);
  return <canvas ref={ref} className={['pixel-canvas', className].filter(Boolean).join(' ')} style={style} aria-hidden="true" width={columns} height={rows} />;
}
