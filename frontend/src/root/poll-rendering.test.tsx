// @vitest-environment jsdom
// The whole root screen over a stand-in transport (the page's fetch of
// "/__launcher/catalog/<action>"), driven by fake timers: a silent "state"
// poll that brings the same catalog draws no card again; one that changes a
// release leaves the other releases as they were; and what the screen does
// between polls (a notice, install progress) draws only its own part.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

// Every drawing of a card asks for its details line once: the count of
// those calls is the count of card drawings.
const cardDrawings = vi.hoisted(() => ({ count: 0 }));
vi.mock('../catalog/catalog-views', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../catalog/catalog-views')>();
  return {
    ...actual,
    cardDetails: (...args: Parameters<typeof actual.cardDetails>) => {
      cardDrawings.count += 1;
      return actual.cardDetails(...args);
    },
  };
});

import { CatalogApp } from './CatalogApp';
import { STATE_TICK_MS } from './controller';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const release = (i: number, extra: Record<string, unknown> = {}) => ({
  id: `r${i}`, projectId: `p${i}`, buildId: `b${i}`, title: `Mod ${i}`, author: 'Northside', version: '1.0.0',
  game: i % 2 === 0 ? 'ZARO26' : 'ZARO27', category: i % 3 === 2 ? 'addon' : 'main', archiveBytes: 1_048_576 * i,
  titleUpdate: '1.6.6', coverDataUrl: null, ...extra,
});
const RELEASES = 40;

const game = { titleUpdate: '1.6.6', olvoBuildVersion: '1.0.139.20381' };
// A fresh parse of the same reply each time, as a real poll gives it.
function catalogReply(changed: Record<string, unknown> = {}) {
  return {
    cloudEnabled: false, connection: { source: '/catalog', publicKey: 'ab' }, error: null,
    gameVersion: game, gameVersions: { ZARO26: game, ZARO27: game },
    installed: [{ directory: '/mods/releases/r1/b1', release: release(1) }],
    libraryDirectory: '/mods',
    releases: Array.from({ length: RELEASES }, (_, i) => release(i, i === 7 ? changed : {})),
  };
}

let state = () => catalogReply();
let progress: unknown = null;
let pendingInstall: ((v: unknown) => void) | null = null;
const sent: string[] = [];

function reply(action: string): Promise<unknown> {
  if (action === 'state') return Promise.resolve(state());
  if (action === 'games') return Promise.resolve({ candidates: [] });
  if (action === 'account-status') return Promise.resolve({ account: null, platform: null, cloudEnabled: false, error: null });
  if (action === 'progress') return Promise.resolve(progress);
  if (action === 'install') return new Promise((resolve) => { pendingInstall = resolve; });
  return Promise.resolve(null);
}

let host: HTMLDivElement;
let screen: ReturnType<typeof createRoot>;

beforeEach(async () => {
  vi.useFakeTimers();
  cardDrawings.count = 0;
  state = () => catalogReply();
  progress = null;
  sent.length = 0;
  vi.stubGlobal('matchMedia', () => ({ matches: true, addEventListener() {}, removeEventListener() {} }));
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => null);
  vi.stubGlobal('fetch', async (url: string) => {
    const action = String(url).replace(/^.*\/__launcher\/catalog\//, '');
    sent.push(action);
    const body = JSON.stringify(await reply(action));
    return { status: 200, text: async () => body };
  });
  host = document.createElement('div');
  document.body.append(host);
  screen = createRoot(host);
  await act(async () => screen.render(<CatalogApp />));
  await act(() => vi.advanceTimersByTimeAsync(100));
});

afterEach(() => {
  act(() => screen.unmount());
  host.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const cards = () => [...host.querySelectorAll<HTMLElement>('.mod-card')];
const poll = () => act(() => vi.advanceTimersByTimeAsync(STATE_TICK_MS));

it('draws the catalog once and no card again across silent polls that bring the same state', async () => {
  expect(cards()).toHaveLength(RELEASES);
  const before = cards();
  cardDrawings.count = 0;
  // The same text each time is not parsed again.
  const parse = vi.spyOn(JSON, 'parse');
  await poll();
  await poll();
  await poll();
  expect(sent.filter((a) => a === 'state')).toHaveLength(4);
  expect(cardDrawings.count).toBe(0);
  expect(parse.mock.calls.filter(([text]) => typeof text === 'string' && text.includes('"releases"'))).toEqual([]);
  // The very same elements: nothing was put in their place.
  expect(cards().every((card, i) => card === before[i])).toBe(true);
});

it('a poll that changes one release changes that card alone on the page', async () => {
  const before = cards();
  state = () => catalogReply({ title: 'Mod 7, rebuilt' });
  const changed: Node[] = [];
  const observer = new MutationObserver((records) => records.forEach((r) => changed.push(r.target)));
  observer.observe(host.querySelector('.catalog-sections')!, { subtree: true, childList: true, characterData: true, attributes: true });
  await poll();
  observer.disconnect();
  expect(host.querySelector('.mod-card[data-release="r7"] h3')?.textContent).toBe('Mod 7, rebuilt');
  expect(changed.length).toBeGreaterThan(0);
  const seven = host.querySelector('.mod-card[data-release="r7"]')!;
  expect(changed.filter((n) => !seven.contains(n)).map((n) => (n as Element).outerHTML ?? n.textContent)).toEqual([]);
  expect(cards().every((card, i) => card === before[i])).toBe(true);
});

it('typing in the search box and an install\'s progress replies do not draw the cards they leave as they were', async () => {
  const search = host.querySelector<HTMLInputElement>('input[type="search"]')!;
  const type = (text: string) => act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(search, text);
    search.dispatchEvent(new Event('input', { bubbles: true }));
  });
  // The first letter takes the carousel away (the featured cards then show
  // their own badges); the next ones keep every card (each title holds
  // "mod"), and no card is drawn again.
  await type('m');
  cardDrawings.count = 0;
  await type('mo');
  await type('mod');
  expect(cards()).toHaveLength(RELEASES);
  expect(cardDrawings.count).toBe(0);

  // An install starts: every card's button is disabled (one drawing each),
  // then the progress replies reach only the installing card's progress view.
  await act(async () => host.querySelector<HTMLButtonElement>('.mod-card[data-release="r4"] .release-action')!.click());
  expect(cards().every((c) => c.querySelector<HTMLButtonElement>('.release-action')!.disabled)).toBe(true);
  const afterStart = cardDrawings.count;
  for (let i = 1; i <= 5; i++) {
    progress = { releaseId: 'r4', stage: 'download', received: i * 1000, total: 10_000 };
    await act(() => vi.advanceTimersByTimeAsync(650));
  }
  expect(host.querySelector('.mod-card[data-release="r4"] .install-progress strong')?.textContent).toBe('50%');
  expect(cardDrawings.count).toBe(afterStart);
  pendingInstall?.(catalogReply());
  await act(() => vi.advanceTimersByTimeAsync(0));
});
