// The career journal section of one career: a season document at a time,
// with the fixtures, tables and player statistics computed in
// careers/journal.ts.
import { BookOpen, LoaderCircle } from 'lucide-react';
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { formatGameDate, seasonLabel } from '../careers/format';
import {
  competitionChoices, filteredFixtures, fixtureDays, formatRating, initialSeason, journalTables, moreCount, PAGE_SIZE,
  playerRows, sortedSeasons, type JournalFilter, type JournalTab, type PlayerOrder,
} from '../careers/journal';
import { createFreshLoader } from '../careers/loaders';
import { asText, type Dict } from '../careers/read';
import { careerTexts } from '../careers/texts';
import { useLanguage } from '../language';
import { careersCall, useLoader } from '../careers/use-loader';
import { TableRegion } from './table-region';

function MoreButton({ length, shown, onMore }: { length: number; shown: number; onMore: () => void }) {
  const { t } = useLanguage();
  const n = moreCount(length, shown);
  if (n === null) return null;
  return <button type="button" className="button button-secondary career-more" onClick={onMore}>{t(`Показать ещё (${n})`, `Show more (${n})`)}</button>;
}

export function CareerJournalSection({ journal, clubId, date }: { journal: Dict; clubId: number | null; date: string | null }) {
  const { t, language, locale } = useLanguage();
  const journalId = asText(journal.id) ?? '';
  const seasons = sortedSeasons(journal.seasons);
  // Chosen once, when the section is first shown.
  const [season, setSeason] = useState<number | null>(() => initialSeason(journal.seasons, date));
  const [loader] = useState(() => createFreshLoader(careersCall, 'career-journal'));
  const { data: doc, error } = useLoader(loader);
  const [tab, setTab] = useState<JournalTab>('fixtures');
  const [competition, setCompetition] = useState<number | null>(null);
  const [myClubOnly, setMyClubOnly] = useState(true);
  const [order, setOrder] = useState<PlayerOrder>('goals');
  const [shown, setShown] = useState(PAGE_SIZE);

  useEffect(() => {
    if (season !== null) void loader.load({ journal: journalId, season });
    return loader.close;
  }, [loader, journalId, season]);
  useEffect(() => setShown(PAGE_SIZE), [season, tab, competition, myClubOnly]);

  const filter: JournalFilter = { competition, myClubOnly, club: clubId };
  const choices = useMemo(() => (doc ? competitionChoices(doc, locale) : []), [doc, locale]);
  const last = formatGameDate(journal.last, locale);
  const tabs: [JournalTab, string][] = [
    ['fixtures', t('Календарь и результаты', 'Fixtures and results')], ['tables', t('Таблицы', 'Tables')], ['players', t('Статистика игроков', 'Player stats')],
  ];

  let body: ReactNode;
  if (error !== null)
    body = (
      <div className="catalog-error" role="alert"><strong>{t('Не удалось прочитать дневник', 'Could not read the journal')}</strong><p lang="ru">{error}</p></div>
    );
  else if (!doc) body = <p className="muted career-status"><LoaderCircle size={15} className="spin" />{t('Читаем дневник…', 'Reading the journal…')}</p>;
  else if (tab === 'fixtures') {
    const list = filteredFixtures(doc, filter);
    const days = fixtureDays(doc, list, shown, clubId, language, locale);
    body = list.length === 0 ? <p className="muted">{t(...careerTexts.noFixtures)}</p> : (
      <>
        <TableRegion label={t(...careerTexts.regionFixtures)}>
          <table className="career-table career-fixtures">
            {/* Read, not drawn: what each column holds; a day heads its own rows. */}
            <thead className="career-fixtures-columns">
              <tr>
                <th scope="col">{t('Турнир', 'Competition')}</th><th scope="col">{t('Хозяева', 'Home')}</th>
                <th scope="col">{t('Счёт', 'Score')}</th><th scope="col">{t('Гости', 'Away')}</th>
              </tr>
            </thead>
            {days.map((day, k) => (
              <tbody key={k}>
                <tr className="career-day"><th colSpan={4} scope="rowgroup">{day.day}</th></tr>
                {day.rows.map((row, i) => (
                  <tr key={i} className={row.mine ? 'career-live' : undefined}>
                    <td className="career-fixture-competition">{row.competition}{row.stage && <small>{row.stage}</small>}</td>
                    <td className="career-fixture-home">{row.home}</td>
                    <td className="career-fixture-score"><strong>{row.score}</strong>{row.pens && <small>{row.pens}</small>}</td>
                    <td>{row.away}</td>
                  </tr>
                ))}
              </tbody>
            ))}
          </table>
        </TableRegion>
        <MoreButton length={list.length} shown={shown} onMore={() => setShown(shown + PAGE_SIZE)} />
      </>
    );
  } else if (tab === 'tables') {
    const tables = journalTables(doc, filter, language);
    body = tables.length === 0 ? <p className="muted">{t(...careerTexts.noJournalTables)}</p> : (
      <div className="career-journal-tables">
        {tables.map((table) => (
          <div key={table.id} className="career-journal-table">
            <h3>{table.heading}</h3>
            <TableRegion label={`${t(...careerTexts.regionJournalTable)}: ${table.heading}`}>
              <table className="career-table">
                <thead>
                  <tr>
                    <th>#</th><th className="career-table-club">{t('Клуб', 'Club')}</th><th>{t('И', 'P')}</th><th>{t('В', 'W')}</th>
                    <th>{t('Н', 'D')}</th><th>{t('П', 'L')}</th><th>{t('Мячи', 'Goals')}</th><th>+/-</th><th>{t('О', 'Pts')}</th>
                  </tr>
                </thead>
                <tbody>
                  {table.rows.map((r) => (
                    <tr key={r.place} className={r.mine ? 'career-live' : undefined}>
                      <td>{r.place}</td><td className="career-table-club">{r.team}</td><td>{r.played}</td><td>{r.w}</td><td>{r.d}</td>
                      <td>{r.l}</td><td>{r.goals}</td><td>{r.difference}</td><td><strong>{r.points}</strong></td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </TableRegion>
          </div>
        ))}
      </div>
    );
  } else {
    const players = playerRows(doc, filter, order, language);
    const known = clubId !== null && clubId !== 0;
    const orders: [PlayerOrder, string][] = [['goals', t('Голы', 'Goals')], ['assists', t('Передачи', 'Assists')], ['apps', t('Матчи', 'Apps')], ['rating', t('Оценка', 'Rating')]];
    body = players.length === 0 ? <p className="muted">{t(...careerTexts.noStats)}</p> : (
      <>
        <div className="career-orders" role="group">
          {orders.map(([id, label]) => (
            <button key={id} type="button" className="button button-secondary" aria-pressed={order === id} onClick={() => setOrder(id)}>{label}</button>
          ))}
        </div>
        <TableRegion label={t(...careerTexts.regionPlayers)}>
          <table className="career-table career-players">
            <thead>
              <tr>
                <th>#</th><th className="career-table-club">{t('Игрок', 'Player')}</th><th className="career-table-club">{t('Клуб', 'Club')}</th>
                <th title={t('Матчи', 'Appearances')}>{t('И', 'Apps')}</th><th>{t('Голы', 'Goals')}</th>
                <th title={t('Голевые передачи', 'Assists')}>{t('Пас', 'Ast')}</th><th title={t('Жёлтые карточки', 'Yellow cards')}>{t('ЖК', 'YC')}</th>
                <th title={t('Красные карточки', 'Red cards')}>{t('КК', 'RC')}</th><th title={t('Матчи без пропущенных', 'Clean sheets')}>{t('Сух.', 'CS')}</th>
                <th>{t('Оценка', 'Rating')}</th><th title={t('Игрок матча', 'Player of the match')}>MOTM</th>
              </tr>
            </thead>
            <tbody>
              {players.slice(0, shown).map((p, i) => (
                <tr key={p.player} className={!myClubOnly && known && p.team === clubId ? 'career-live' : undefined}>
                  <td>{i + 1}</td><td className="career-table-club">{p.name}</td><td className="career-table-club">{p.club}</td><td>{p.app}</td>
                  <td><strong>{p.g}</strong></td><td>{p.a}</td><td>{p.y}</td><td>{p.r}</td><td>{p.cs}</td><td>{formatRating(p.rating)}</td><td>{p.motm}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </TableRegion>
        <MoreButton length={players.length} shown={shown} onMore={() => setShown(shown + PAGE_SIZE)} />
        <p className="career-note">{t(...careerTexts.statsNote)}</p>
      </>
    );
  }

  return (
    <section className="career-section career-journal">
      <div className="section-heading">
        <h2><BookOpen size={18} />{t('Дневник карьеры', 'Career journal')}</h2>
        {last && <span className="muted">{t('записан по ', 'recorded to ')}{last}</span>}
      </div>
      <div className="career-controls">
        <label className="career-select">
          <span>{t('Сезон', 'Season')}</span>
          <select value={season ?? ''} onChange={(e) => setSeason(Number(e.target.value))}>
            {seasons.map((s) => <option key={s} value={s}>{seasonLabel(s, null, language)}</option>)}
          </select>
        </label>
        <div className="career-tabs" role="tablist">
          {tabs.map(([id, label]) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} className="career-tab" onClick={() => setTab(id)}>{label}</button>
          ))}
        </div>
        <label className="career-select">
          <span>{t('Турнир', 'Competition')}</span>
          <select value={competition ?? ''} onChange={(e) => setCompetition(e.target.value === '' ? null : Number(e.target.value))}>
            <option value="">{t('Все турниры', 'All competitions')}</option>
            {choices.map((c) => <option key={c.id} value={c.id}>{c.label}</option>)}
            {competition !== null && !choices.some((c) => c.id === competition) && <option value={competition}>#{competition}</option>}
          </select>
        </label>
        <label className="career-check">
          <input type="checkbox" checked={myClubOnly} onChange={(e) => setMyClubOnly(e.target.checked)} />
          {t('Только мой клуб', 'My club only')}
        </label>
      </div>
      {body}
    </section>
  );
}
