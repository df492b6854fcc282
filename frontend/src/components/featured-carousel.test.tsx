// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it } from 'vitest';
import { featuredReleases } from '../catalog/catalog-views';
import type { Release } from '../root/controller';
import { FeaturedCarousel } from './featured-carousel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function mount(releases: Release[]) {
  const host = document.createElement('div');
  const root = createRoot(host);
  await act(async () => root.render(
    <FeaturedCarousel releases={releases} renderAction={(r) => <button type="button" className="probe-action">{r.id}</button>} onBrowse={() => undefined} />,
  ));
  const q = (s: string) => host.querySelector(s);
  const click = (s: string) => act(async () => (q(s) as HTMLButtonElement).click());
  return { host, root, q, click };
}

it('three featured releases in order a, c, b: "Предыдущий мод" on the first shows b at 3 / 3, and wraps back', async () => {
  const rel = (id: string, sortOrder: number): Release => ({ id, title: `Mod ${id}`, game: 'ZARO26', featured: true, sortOrder });
  const view = await mount(featuredReleases([rel('b', 2), rel('c', 1), rel('a', 1)]));
  expect(view.q('.featured-title')?.textContent).toBe('Mod a');
  expect(view.q('.featured-position')?.textContent).toBe('1 / 3');
  expect([...view.host.querySelectorAll('.featured-dot')].map((d) => d.getAttribute('aria-label'))).toEqual(['1. Mod a', '2. Mod c', '3. Mod b']);
  expect(view.q('.featured-hero')?.getAttribute('aria-roledescription')).toBe('Карусель');
  expect(view.q('.featured-copy')?.getAttribute('aria-live')).toBe('polite');
  await view.click('button[aria-label="Предыдущий мод"]');
  expect(view.q('.featured-title')?.textContent).toBe('Mod b');
  expect(view.q('.featured-position')?.textContent).toBe('3 / 3');
  expect(view.q('.featured-dot[aria-pressed="true"]')?.getAttribute('aria-label')).toBe('3. Mod b');
  await view.click('button[aria-label="Следующий мод"]');
  expect(view.q('.probe-action')?.textContent).toBe('a');
  await view.click('.featured-dot[aria-label="2. Mod c"]');
  expect(view.q('.featured-title')?.textContent).toBe('Mod c');
  act(() => view.root.unmount());
});

it('one featured release: no dots, counter, arrows or carousel description', async () => {
  const view = await mount([{ id: 't', title: '26', game: 'ZARO26', description: '', archiveBytes: 1_610_612_736, featured: true }]);
  expect(view.q('.featured-title')?.textContent).toBe('ZARO 26 · 26');
  expect(view.q('.featured-text')?.textContent).toBe('Мод для ZARO 26 · 1536 МБ');
  expect(view.q('.featured-controls')).toBeNull();
  expect(view.q('.featured-hero')?.hasAttribute('aria-roledescription')).toBe(false);
  act(() => view.root.unmount());
});

it('no featured release: the invitation and "Открыть каталог", the ZARO27 palette seeded "featured"', async () => {
  const view = await mount([]);
  expect(view.q('.featured-title')?.textContent).toBe('Ваш футбол. Ваша игра.');
  expect(view.q('.featured-text')?.textContent).toBe('Откройте моды KORVANE. Соберите свою библиотеку и возвращайтесь в игру.');
  expect(view.q('.featured-action .button-primary')?.textContent).toBe('Открыть каталог');
  expect(view.q('.featured-field')?.getAttribute('data-palette')).toBe('ZARO27');
  expect(view.q('.featured-controls')).toBeNull();
  act(() => view.root.unmount());
});
