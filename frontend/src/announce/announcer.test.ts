import { describe, expect, it } from 'vitest';
import { announcementText, createAnnouncer, joinedAnnouncement, keepRecent, type Announcement } from './announcer';

describe('announcer', () => {
  it('hands each announcement to the newest region, and back to the one before when it leaves', () => {
    const a = createAnnouncer();
    const root: Announcement[] = [];
    const dialog: Announcement[] = [];
    a.attach((x) => root.push(x));
    const close = a.attach((x) => dialog.push(x));
    a.announce('Удаляем…');
    close();
    a.announce('«Stadium Lights» удалён с ПК.', 'polite');
    expect(dialog.map((x) => x.text)).toEqual(['Удаляем…']);
    expect(root.map((x) => x.text)).toEqual(['«Stadium Lights» удалён с ПК.']);
  });

  it('gives the same text told twice two nodes, and tells nothing empty or without a region', () => {
    const a = createAnnouncer();
    expect(a.announce('lost')).toBeNull();
    const got: Announcement[] = [];
    a.attach((x) => got.push(x));
    a.announce('Игра запущена');
    a.announce('Игра запущена');
    a.announce('  \n ');
    expect(got).toHaveLength(2);
    expect(got[0].id).not.toBe(got[1].id);
  });

  it('keeps a few nodes per politeness and collapses blanks', () => {
    const items = [1, 2, 3, 4, 5].map((id) => ({ id, text: String(id), politeness: id === 2 ? 'assertive' as const : 'polite' as const }));
    expect(keepRecent(items, 'polite').map((x) => x.id)).toEqual([3, 4, 5]);
    expect(keepRecent(items, 'assertive').map((x) => x.id)).toEqual([2]);
    expect(announcementText(' Live Editor\n открыт ')).toBe('Live Editor открыт');
  });

  it('joins a caption and its line as one sentence', () => {
    expect(joinedAnnouncement('Live Editor открыт', 'Нажмите Run Game в его окне.')).toBe('Live Editor открыт. Нажмите Run Game в его окне.');
    expect(joinedAnnouncement('Ожидаем готовности Live Editor…', 'Если включено предупреждение…')).toBe('Ожидаем готовности Live Editor… Если включено предупреждение…');
    expect(joinedAnnouncement('Игра запущена', null)).toBe('Игра запущена');
  });
});
