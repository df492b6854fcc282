// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { attachScrollShield, SHIELD_REST_MS } from './scroll-shield';

let area: HTMLDivElement;
let cover: HTMLDivElement;
let detach: () => void;

beforeEach(() => {
  vi.useFakeTimers();
  area = document.createElement('div');
  cover = document.createElement('div');
  area.append(cover);
  document.body.append(area);
  Object.defineProperty(area, 'clientHeight', { value: 688 });
  detach = attachScrollShield(area, cover, { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as number) });
});

afterEach(() => {
  detach();
  area.remove();
  vi.useRealTimers();
});

const on = () => cover.classList.contains('on');
const wheel = () => area.dispatchEvent(new WheelEvent('wheel', { deltaY: 100 }));
const scroll = () => area.dispatchEvent(new Event('scroll'));
const pointer = (type: string, movement = 0) => {
  const e = new MouseEvent(type, { bubbles: true });
  Object.defineProperty(e, 'movementX', { value: movement });
  Object.defineProperty(e, 'movementY', { value: 0 });
  cover.dispatchEvent(e);
};

it('is up from the first wheel turn, as tall as the visible area, while wheel and scroll events go on, and goes at rest', () => {
  expect(on()).toBe(false);
  wheel();
  expect(on()).toBe(true);
  expect(cover.style.height).toBe('688px');
  // The scroll the wheel started goes on after its last turn.
  for (let i = 0; i < 5; i++) {
    vi.advanceTimersByTime(SHIELD_REST_MS - 10);
    scroll();
  }
  expect(on()).toBe(true);
  vi.advanceTimersByTime(SHIELD_REST_MS);
  expect(on()).toBe(false);
});

it('a scroll the wheel did not start (keyboard, script) raises nothing', () => {
  scroll();
  scroll();
  expect(on()).toBe(false);
});

it.each([
  ['the pointer moves', () => pointer('pointermove', 3)],
  ['the pointer presses', () => pointer('pointerdown')],
])('goes at once when %s; a move event without movement keeps it', (_, act) => {
  wheel();
  pointer('pointermove', 0);
  expect(on()).toBe(true);
  act();
  expect(on()).toBe(false);
  // Its timer went with it: nothing comes back later.
  vi.advanceTimersByTime(SHIELD_REST_MS * 2);
  expect(on()).toBe(false);
  wheel();
  expect(on()).toBe(true);
});

it('detached, it listens no more', () => {
  detach();
  wheel();
  expect(on()).toBe(false);
});
