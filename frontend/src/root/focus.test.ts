// @vitest-environment jsdom
// Where the focus goes when the control that had it leaves or is disabled.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { canTakeFocus, createFocusHistory, firstControl, focusIsLost, rescueFocus, returnFocusAfterBusy } from './focus';
import { cardAfterRemoval } from './use-focus-keeper';

const page = (html: string) => {
  document.body.innerHTML = html;
  return (selector: string) => document.querySelector<HTMLElement>(selector)!;
};
// The page's changes reach the rescue through a mutation observer.
const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('which control can take the focus', () => {
  it.each([
    ['an enabled button', '<button id="t">x</button>', true],
    ['a disabled button', '<button id="t" disabled>x</button>', false],
    ['a button inside a hidden block', '<div hidden><button id="t">x</button></div>', false],
    ['a button inside an inert block', '<div inert><button id="t">x</button></div>', false],
    ['a button hidden from assistive technology', '<div aria-hidden="true"><button id="t">x</button></div>', false],
  ])('%s: %s', (_what, html, expected) => {
    const $ = page(html);
    expect(canTakeFocus($('#t'))).toBe(expected);
  });

  it('a control that left the page cannot', () => {
    const $ = page('<button id="t">x</button>');
    const b = $('#t');
    b.remove();
    expect(canTakeFocus(b)).toBe(false);
  });

  it('the page\'s first control skips disabled ones', () => {
    const $ = page('<main id="m"><p>text</p><button disabled>refresh</button><a>no address</a><a href="#">link</a><button>b</button></main>');
    expect(firstControl($('#m'))?.textContent).toBe('link');
    expect(firstControl(null)).toBeNull();
  });
});

describe('lost focus', () => {
  it('is on the document, on a removed control or on a disabled one', () => {
    const $ = page('<button id="a">a</button><button id="b">b</button>');
    expect(focusIsLost(document)).toBe(true);
    $('#a').focus();
    expect(focusIsLost(document)).toBe(false);
    $('#a').setAttribute('disabled', '');
    expect(focusIsLost(document)).toBe(true);
    $('#b').focus();
    $('#b').remove();
    expect(focusIsLost(document)).toBe(true);
  });
});

describe('rescue', () => {
  it('puts a lost focus on the first candidate that can take it', () => {
    const $ = page('<button id="gone">x</button><button id="off" disabled>off</button><button id="next">next</button>');
    $('#gone').focus();
    $('#gone').remove();
    rescueFocus(document, () => [null, $('#off'), $('#next')]);
    expect(document.activeElement).toBe($('#next'));
  });

  it('leaves a focus that is not lost where it is', () => {
    const $ = page('<button id="mine">mine</button><button id="other">other</button>');
    $('#mine').focus();
    rescueFocus(document, () => [$('#other')]);
    expect(document.activeElement).toBe($('#mine'));
  });

  // After a confirmed removal the engine may have put the focus on a later
  // control already (WebKitGTK: the footer's) when the rescue starts.
  it('taking over, moves a focus the engine put elsewhere; a later move of the user\'s own stays', async () => {
    const $ = page('<main id="m"><button id="next">next</button></main><footer><a id="site" href="#">site</a></footer>');
    $('#site').focus();
    rescueFocus(document, () => [$('#next')], { takeOver: true });
    expect(document.activeElement).toBe($('#next'));

    const later = page('<main id="m"></main><footer><a id="site" href="#">site</a><button id="user">user</button></footer>');
    later('#site').focus();
    rescueFocus(document, () => [firstControl(later('#m'))], { takeOver: true });
    later('#user').focus();
    later('#m').innerHTML = '<button id="late">late</button>';
    await settle();
    expect(document.activeElement).toBe(later('#user'));
  });

  it('the card after a removal: the next, else the last, the removed one not counted while still drawn', () => {
    const card = (id: string) => `<article class="mod-card" data-library="true" data-release="${id}"><button class="release-action" id="play-${id}">play</button></article>`;
    const $ = page(`<main id="m">${card('a')}${card('b')}${card('c')}</main>`);
    expect(cardAfterRemoval($('#m'), ['a', 'b', 'c'], 'a')).toBe($('#play-b'));
    expect(cardAfterRemoval($('#m'), ['a', 'b', 'c'], 'c')).toBe($('#play-b'));
    $('#m').querySelector('[data-release="b"]')!.remove();
    expect(cardAfterRemoval($('#m'), ['a', 'b', 'c'], 'b')).toBe($('#play-c'));
  });

  it('waits for a candidate that the page brings later, and for one to be enabled', async () => {
    const $ = page('<main id="m"><button id="refresh" disabled>refresh</button></main>');
    rescueFocus(document, () => [firstControl($('#m'))]);
    expect(document.activeElement).toBe(document.body);
    $('#refresh').removeAttribute('disabled');
    await settle();
    expect(document.activeElement).toBe($('#refresh'));
  });

  it('stops when the user puts the focus elsewhere meanwhile', async () => {
    const $ = page('<main id="m"></main><button id="user">user</button>');
    rescueFocus(document, () => [firstControl($('#m'))]);
    $('#user').focus();
    $('#user').blur();
    $('#m').innerHTML = '<button id="late">late</button>';
    await settle();
    expect(document.activeElement).toBe(document.body);
  });

  it('stops at its time bound and when cancelled', async () => {
    vi.useFakeTimers();
    const $ = page('<main id="m"></main><main id="n"></main>');
    rescueFocus(document, () => [firstControl($('#m'))], { timeoutMs: 1000 });
    vi.advanceTimersByTime(1000);
    vi.useRealTimers();
    $('#m').innerHTML = '<button>late</button>';
    await settle();
    expect(document.activeElement).toBe(document.body);
    const cancel = rescueFocus(document, () => [firstControl($('#n'))]);
    cancel();
    $('#n').innerHTML = '<button>late</button>';
    await settle();
    expect(document.activeElement).toBe(document.body);
  });
});

describe('focus history', () => {
  it('gives the newest control that can still take the focus', () => {
    const $ = page('<button id="a">a</button><div class="notice"><button id="n">n</button></div><button id="b">b</button>');
    const history = createFocusHistory(document);
    $('#a').focus();
    $('#b').focus();
    $('#n').focus();
    expect(history.last()).toBe($('#n'));
    expect(history.recent((el) => !el.closest('.notice'))).toBe($('#b'));
    const b = $('#b');
    b.remove();
    expect(history.recent((el) => !el.closest('.notice'))).toBe($('#a'));
    $('#a').focus();
    expect(history.last()).toBe($('#a'));
    history.dispose();
  });
});

describe('a control busy for a while', () => {
  // The browser drops the focus of a control that is disabled under it
  // (jsdom does not, and will not blur a disabled one).
  const disable = (el: HTMLElement) => {
    el.blur();
    el.setAttribute('disabled', '');
  };

  it('gets the focus back when it is enabled again', async () => {
    const $ = page('<button id="refresh">refresh</button><button id="other">other</button>');
    const history = createFocusHistory(document);
    const stop = returnFocusAfterBusy(document, history);
    $('#refresh').focus();
    disable($('#refresh'));
    await settle();
    expect(document.activeElement).toBe(document.body);
    $('#refresh').removeAttribute('disabled');
    await settle();
    expect(document.activeElement).toBe($('#refresh'));
    stop();
    history.dispose();
  });

  it('does not when the focus went elsewhere meanwhile, or it never had it', async () => {
    const $ = page('<button id="refresh">refresh</button><button id="other">other</button>');
    const history = createFocusHistory(document);
    const stop = returnFocusAfterBusy(document, history);
    $('#refresh').focus();
    disable($('#refresh'));
    await settle();
    $('#other').focus();
    $('#other').blur();
    $('#refresh').removeAttribute('disabled');
    await settle();
    expect(document.activeElement).toBe(document.body);
    $('#other').focus();
    disable($('#refresh'));
    await settle();
    $('#refresh').removeAttribute('disabled');
    await settle();
    expect(document.activeElement).toBe($('#other'));
    stop();
    history.dispose();
  });
});
