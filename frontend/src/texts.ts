// Texts of the base screens as (Russian, English) pairs, picked with `t` or
// pickText at their place of use.
export type TextPair = readonly [ru: string, en: string];

export const texts = {
  catalogState: ['Состояние каталога', 'Catalog state'],
  loading: ['Загрузка…', 'Loading…'],
  refresh: ['Обновить', 'Refresh'],
  failed: ['Не удалось получить состояние каталога', 'Could not read the catalog state'],
  minimize: ['Свернуть', 'Minimize'],
  maximize: ['Развернуть', 'Maximize'],
  restore: ['Восстановить', 'Restore'],
  close: ['Закрыть', 'Close'],
  language: ['Язык интерфейса', 'Interface language'],
  version: ['Версия', 'Version'],
} as const satisfies Record<string, TextPair>;
