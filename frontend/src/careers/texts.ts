// The longer texts of the careers page and its two sections.
import type { TextPair } from '../texts';

export const careerTexts = {
  journalNote1: [
    'Календарь, результаты всех матчей, таблицы турниров и статистику игроков записывает дневник карьеры, пока идёт игра.',
    'Fixtures, every result, competition tables and player statistics are recorded by the career journal while you play.',
  ],
  journalNote2: [
    'Дневник ведётся в модах KORVANE с Live Editor: запустите мод из лаунчера, загрузите эту карьеру и сохраните её — после этого дневник появится здесь.',
    'The journal runs in KORVANE mods with Live Editor: launch the mod from the launcher, load this career and save it, and the journal is shown here.',
  ],
  emptySaves: ['Начните карьеру в ZARO 26 и сохраните её — она появится здесь.', 'Start a career in ZARO 26 and save it; it will appear here.'],
  noSeasons: ['Игра ещё не записала ни одного сезона.', 'The game has not recorded a season yet.'],
  noTables: ['В сохранении нет таблиц лиг.', 'The save has no league tables.'],
  noFixtures: ['Матчей по этому фильтру нет.', 'No fixtures match this filter.'],
  noJournalTables: ['Таблиц по этому фильтру нет: у кубковых пар таблиц не бывает.', 'No tables match this filter: knockout ties have none.'],
  statsNote: [
    'Игра ведёт статистику только в турнирах вашего клуба, еврокубках и турнирах сборных; в остальных лигах её нет.',
    "The game keeps statistics only for your club's competitions, European and international competitions; other leagues have none.",
  ],
  noStats: [
    'Статистики по этому фильтру нет. Игра обнуляет её в начале сезона и начинает заново с первым матчем.',
    'No statistics for this filter. The game resets them when a season starts and counts again from the first match.',
  ],
  placesNotWritten: [
    'Игра ещё не записала места. Их пишет Live Editor в модах KORVANE с включённой страницей «Места в еврокубках»: запустите мод из лаунчера, загрузите карьеру и откройте вкладку KORVANE в офисе (или просто сохраните игру).',
    'The game has not written the places yet. Live Editor writes them in KORVANE mods with the European places page on: launch the mod from the launcher, load the career and open the KORVANE tab in the office (or just save the game).',
  ],
  nothingMatches: ['Под эти фильтры ничего не подходит.', 'Nothing matches these filters.'],
  otherClub: ['Записано для другого клуба, не для этой карьеры.', 'Recorded for another club, not for this career.'],
  // The names of the tables' scroll areas, announced when the keyboard reaches them.
  regionLeagueTable: ['Турнирная таблица', 'League table'],
  regionSeasons: ['Сезоны тренера', 'Manager seasons'],
  regionFixtures: ['Календарь и результаты', 'Fixtures and results'],
  regionJournalTable: ['Таблица', 'Table'],
  regionPlayers: ['Статистика игроков', 'Player stats'],
  regionPlaces: ['Места в еврокубках', 'European places'],
  regionRanking: ['Рейтинг ассоциаций', 'Association ranking'],
} satisfies Record<string, TextPair>;
