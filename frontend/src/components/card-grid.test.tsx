// @vitest-environment jsdom
// The grid's rows as elements: a row that stays drawn keeps its element when
// the list before it changes (an install or a removal puts every card one
// place on), so a screen reader is told only of the cards that moved rows.
// Without a layout every row is drawn; the columns come from the style.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, expect, it } from 'vitest';
import { CardGrid } from './card-grid';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const style = document.createElement('style');
style.textContent = '.mod-grid-probe { grid-template-columns: 10px 10px 10px; }';
document.head.append(style);
afterEach(() => document.body.replaceChildren());

async function mount(items: string[]) {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  const draw = (list: string[]) => act(async () => root.render(
    <CardGrid items={list} keyOf={(x) => x} label={`Моды ${list.length}`} render={(x) => <article className="mod-card" data-id={x}>{x}</article>} />,
  ));
  await draw(items);
  return { host, draw };
}

const ids = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `r${i + from}`);

it('a list one card shorter at its start keeps every row element; only a card per row moves', async () => {
  const view = await mount(ids(12));
  const rows = () => [...view.host.querySelectorAll('.mod-grid-row:not(.mod-grid-probe)')];
  const cards = () => new Map([...view.host.querySelectorAll<HTMLElement>('.mod-card')].map((c) => [c.dataset.id, c]));
  expect(rows().map((r) => r.children.length)).toEqual([3, 3, 3, 3]);
  const rowsBefore = rows();
  const cardsBefore = cards();
  await view.draw(ids(11, 1));
  expect(rows().map((r) => [...r.querySelectorAll<HTMLElement>('.mod-card')].map((c) => c.dataset.id))).toEqual([
    ['r1', 'r2', 'r3'], ['r4', 'r5', 'r6'], ['r7', 'r8', 'r9'], ['r10', 'r11'],
  ]);
  expect(rows().every((r, i) => r === rowsBefore[i])).toBe(true);
  const anew = [...cards()].filter(([id, c]) => cardsBefore.get(id) !== c).map(([id]) => id);
  expect(anew).toEqual(['r3', 'r6', 'r9']);
});

it('is a list named as given, its items placed in the whole list', async () => {
  const view = await mount(ids(5));
  const list = view.host.querySelector('.mod-grid');
  expect(list?.getAttribute('role')).toBe('list');
  expect(list?.getAttribute('aria-label')).toBe('Моды 5');
  const items = [...view.host.querySelectorAll('.mod-grid-item')];
  expect(items.map((i) => [i.getAttribute('role'), i.getAttribute('aria-posinset'), i.getAttribute('aria-setsize')]))
    .toEqual(ids(5).map((_, n) => ['listitem', String(n + 1), '5']));
  expect([...view.host.querySelectorAll('.mod-grid-row:not(.mod-grid-probe)')].every((r) => r.getAttribute('role') === 'none')).toBe(true);
});
