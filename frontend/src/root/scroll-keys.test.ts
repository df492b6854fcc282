// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { attachScrollKeys, keyScrollTop, LINE_STEP, PAGE_FRACTION, type KeyPress } from './scroll-keys';

const press = (key: string, more: Partial<KeyPress> = {}): KeyPress => ({ key, shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, ...more });

describe('keyScrollTop', () => {
  const view = 600;
  const page = view * PAGE_FRACTION;
  const cases: Array<[string, KeyPress, number, number | null]> = [
    ['Home goes to the top', press('Home'), 5000, 0],
    ['End to the end', press('End'), 5000, 10_000],
    ['PageDown a page on', press('PageDown'), 5000, 5000 + page],
    ['PageUp a page back', press('PageUp'), 5000, 5000 - page],
    ['Space a page on', press(' '), 5000, 5000 + page],
    ['Shift+Space a page back', press(' ', { shiftKey: true }), 5000, 5000 - page],
    ['ArrowDown a line on', press('ArrowDown'), 5000, 5000 + LINE_STEP],
    ['ArrowUp a line back', press('ArrowUp'), 5000, 5000 - LINE_STEP],
    ['never above the top', press('PageUp'), 100, 0],
    ['never past the end', press('PageDown'), 9900, 10_000],
    ['another key scrolls nothing', press('a'), 5000, null],
    ['nor one with Ctrl', press('End', { ctrlKey: true }), 5000, null],
    ['nor Shift with another key than Space', press('PageDown', { shiftKey: true }), 5000, null],
  ];
  it.each(cases)('%s', (_name, key, top, next) => {
    expect(keyScrollTop(key, top, view, 10_000)).toBe(next);
  });
});

describe('attachScrollKeys', () => {
  let area: HTMLDivElement;
  let card: HTMLButtonElement;
  let outside: HTMLButtonElement;
  let detach: () => void;
  beforeEach(() => {
    area = document.createElement('div');
    card = document.createElement('button');
    outside = document.createElement('button');
    area.append(card);
    document.body.append(area, outside);
    Object.defineProperty(area, 'clientHeight', { value: 600 });
    Object.defineProperty(area, 'scrollHeight', { value: 100_000 });
    area.scrollTop = 5000;
    detach = attachScrollKeys(area);
  });
  afterEach(() => {
    detach();
    document.body.replaceChildren();
  });
  const key = (target: Element, k: string) => {
    const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };

  it('End and Home on a control in the area jump at once', () => {
    card.focus();
    expect(key(card, 'End')).toBe(true);
    expect(area.scrollTop).toBe(100_000 - 600);
    expect(key(card, 'Home')).toBe(true);
    expect(area.scrollTop).toBe(0);
  });
  it('the other keys on a control are the engine\'s (Space presses a button)', () => {
    expect(key(card, ' ')).toBe(false);
    expect(key(card, 'PageDown')).toBe(false);
    expect(area.scrollTop).toBe(5000);
  });
  it('with the focus lost every key scrolls the area last pressed in', () => {
    area.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    for (const [k, top] of [['PageDown', 5525], ['ArrowUp', 5485], [' ', 6010], ['End', 99_400], ['Home', 0]] as const) {
      expect(key(document.body, k)).toBe(true);
      expect(area.scrollTop).toBe(top);
    }
  });
  it('nor when the last press or focus was elsewhere, or a field has the keys', () => {
    outside.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(key(document.body, 'PageDown')).toBe(false);
    expect(key(outside, 'End')).toBe(false);
    const field = document.createElement('input');
    area.append(field);
    expect(key(field, 'End')).toBe(false);
    expect(area.scrollTop).toBe(5000);
  });
  it('nor while a modal dialog is open', () => {
    area.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    const dialog = document.createElement('dialog');
    dialog.setAttribute('open', '');
    document.body.append(dialog);
    expect(key(document.body, 'End')).toBe(false);
    expect(area.scrollTop).toBe(5000);
  });
});
