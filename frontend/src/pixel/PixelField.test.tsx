// @vitest-environment jsdom
// The twinkling field as the hero mounts it, over virtual time: how many
// pictures it writes into its canvas. Each one repaints the whole field,
// on the processor where there is no GPU, so a field at rest must write a
// few a second, not one per display frame.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { editionPalette } from './pixel-field';
import { PixelField } from './PixelField';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let puts = 0;
let reduced = false;

beforeEach(() => {
  puts = 0;
  reduced = false;
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'Date'] });
  // jsdom has no 2D context and no layout: a context that counts the
  // pictures, a size observer that reports the hero's box, plain ImageData.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ({ putImageData: () => { puts += 1; } }) as never);
  vi.stubGlobal('ImageData', class { constructor(public data: Uint8ClampedArray, public width: number, public height: number) {} });
  vi.stubGlobal('ResizeObserver', class {
    constructor(private fn: ResizeObserverCallback) {}
    observe() { this.fn([{ contentRect: { width: 880, height: 350 } } as ResizeObserverEntry], this as never); }
    disconnect() {}
  });
  vi.stubGlobal('matchMedia', () => ({ matches: reduced, addEventListener() {}, removeEventListener() {} }));
  vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function twinkleFor(ms: number) {
  const host = document.createElement('div');
  const root = createRoot(host);
  await act(async () => root.render(<PixelField palette={editionPalette('ZARO27')} seed="featured" cellSize={16} intensity={0.9} animate />));
  const first = puts;
  // In steps, each in act of its own, so every tick renders as it comes.
  for (let t = 0; t < ms; t += 50) await act(async () => { await vi.advanceTimersByTimeAsync(50); });
  act(() => root.unmount());
  return { first, later: puts - first };
}

it('a twinkling field writes a few pictures a second, not one per display frame', async () => {
  const { first, later } = await twinkleFor(20_000);
  expect(first).toBe(1);
  // 14 ticks in 20 s, a picture each (the fade is one step), never one per display frame.
  expect(later).toBeGreaterThanOrEqual(14);
  expect(later).toBeLessThanOrEqual(80);
});

it('under reduced motion it writes its first picture and nothing more', async () => {
  reduced = true;
  const { first, later } = await twinkleFor(20_000);
  expect(first).toBe(1);
  expect(later).toBe(0);
});
