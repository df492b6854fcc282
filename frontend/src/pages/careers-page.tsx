// The careers page: the list of career saves and the details of one save.
// Loading order rules live in careers/loaders.ts and every cell's rule in
// careers/career.ts; this only draws them.
import {
  ArrowLeft, ArrowRight, BookOpen, CalendarDays, FolderOpen, LoaderCircle, RefreshCw, Save, TriangleAlert, Trophy,
} from 'lucide-react';
import { useEffect, useState } from 'react';
import '../careers/careers.css';
import {
  cardSubtitle, cardTitle, detailsLine, firstLeague, isErrorItem, leagueOption, resultStat, rowNumber, seasonChip,
  seasonOfCareer, seasonOrdinal, seasonTrophies, shownChampions, tableNote, teamName, transferLines,
} from '../careers/career';
import { clubInitials, formatGameDate, formatNumber, formatSavedAt, goalDifference, seasonLabel } from '../careers/format';
import { createFreshLoader, createKeepingLoader } from '../careers/loaders';
import { careersCall, useLoader } from '../careers/use-loader';
import { asArray, asNumber, asObject, asText, num, type Dict } from '../careers/read';
import { careerTexts } from '../careers/texts';
import { useLanguage } from '../language';
import { CareerJournalSection } from './career-journal-section';
import { EuropeanPlacesSection } from './european-places-section';
import { TableRegion } from './table-region';


export function CareerBadge({ club, large = false }: { club: unknown; large?: boolean }) {
  return <span className={`career-badge${large ? ' career-badge-large' : ''}`} aria-hidden="true">{clubInitials(club)}</span>;
}

function CareerList({ onOpen }: { onOpen: (id: string) => void }) {
  const { t, language, locale } = useLanguage();
  const [list] = useState(() => createKeepingLoader(careersCall, 'careers'));
  const { data, error, loading } = useLoader(list);
  useEffect(() => {
    void list.load();
    return list.close;
  }, [list]);
  const items = asArray(data?.careers).map(asObject);
  return (
    <div className="inner-page careers-page">
      <div className="section-heading career-list-heading">
        {data && (
          <span className="career-directory" title={asText(data.directory) ?? ''}>
            <FolderOpen size={14} /><span>{asText(data.directory) ?? ''}</span>
          </span>
        )}
        <button type="button" className="button button-secondary" disabled={loading} onClick={() => void list.load()}>
          <RefreshCw size={14} className={loading ? 'spin' : undefined} />{t('Обновить', 'Refresh')}
        </button>
      </div>
      {error !== null && (
        <div className="catalog-error" role="alert">
          <strong>{t('Не удалось прочитать сохранения', 'Could not read the saves')}</strong>
          <p lang="ru">{error}</p>
        </div>
      )}
      {loading && !data && <p className="muted career-status">{t('Читаем сохранения карьеры…', 'Reading career saves…')}</p>}
      {data && items.length === 0 && (
        <div className="empty-state">
          <Save size={32} />
          <h2>{t('Сохранений карьеры нет', 'No career saves yet')}</h2>
          <p>{t(...careerTexts.emptySaves)}</p>
        </div>
      )}
      {items.length > 0 && (
        <div className="career-list">
          {items.map((item) => {
            const failed = isErrorItem(item);
            const ordinal = seasonOrdinal(item, language);
            // Two careers of one club must not sound alike: the name carries the
            // season, the in-game date and when the save was written.
            const heardName = failed ? String(cardTitle(item)) : [cardTitle(item), seasonLabel(item.seasonStartYear, item.seasonNumber, language),
              formatGameDate(item.date, locale), `${t('сохранено', 'saved')} ${formatSavedAt(item.modifiedAt, locale)}`]
              .filter((part) => typeof part === 'string' && part !== '').join(', ');
            return (
              <article key={String(item.id)} className={`career-card${failed ? ' career-card-failed' : ''}`} data-id={String(item.id)} aria-label={heardName}>
                <div className="career-card-club">
                  <CareerBadge club={item.club} />
                  <div className="career-card-title">
                    <h3>{cardTitle(item)}</h3>
                    <p className="muted">{cardSubtitle(item)}</p>
                  </div>
                  {item.journal !== null && item.journal !== undefined && !failed && (
                    <span className="career-journal-badge" title={t('Игра ведёт дневник этой карьеры', 'The game keeps a journal of this career')}>
                      <BookOpen size={12} />{t('Дневник', 'Journal')}
                    </span>
                  )}
                </div>
                {failed ? (
                  <p className="career-card-error"><TriangleAlert size={14} /><span>{String(item.error)}</span></p>
                ) : (
                  <dl className="career-facts">
                    <div><dt>{t('Сохранение', 'Save')}</dt><dd title={asText(item.name) ?? ''}>{asText(item.name) ?? '—'}</dd></div>
                    <div><dt>{t('Сезон', 'Season')}</dt><dd>{seasonLabel(item.seasonStartYear, item.seasonNumber, language)}{ordinal && <small>{ordinal}</small>}</dd></div>
                    <div><dt>{t('Дата в игре', 'In-game date')}</dt><dd>{formatGameDate(item.date, locale) ?? '—'}</dd></div>
                    <div><dt>{t('Сохранено', 'Saved')}</dt><dd>{formatSavedAt(item.modifiedAt, locale)}</dd></div>
                  </dl>
                )}
                <button type="button" className="button button-primary" disabled={failed} aria-label={`${t('Открыть карьеру', 'Open career')}: ${heardName}`} onClick={() => onOpen(String(item.id))}>
                  {t('Открыть карьеру', 'Open career')}<ArrowRight size={16} />
                </button>
              </article>
            );
          })}
        </div>
      )}
    </div>
  );
}

function Stat({ label, main, line }: { label: string; main: string; line: string | null }) {
  return (
    <div className="career-stat">
      <span className="career-stat-label">{label}</span>
      <strong>{main}</strong>
      {line !== null && <small>{line}</small>}
    </div>
  );
}

function CareerResultStat({ label, result }: { label: string; result: unknown }) {
  const { language, locale } = useLanguage();
  const { main, line } = resultStat(result, language, locale);
  return <Stat label={label} main={main} line={line} />;
}

function LeagueTableView({ table, clubId }: { table: Dict; clubId: number | null }) {
  const { t, language, locale } = useLanguage();
  const note = tableNote(table, language, locale);
  const rows = asArray(table.rows).map(asObject);
  return (
    <>
      {note && <p className="career-note">{note}</p>}
      <TableRegion label={t(...careerTexts.regionLeagueTable)}>
        <table className="career-table">
          <thead>
            <tr>
              <th>#</th><th className="career-table-club">{t('Клуб', 'Club')}</th>
              <th title={t('Игры', 'Played')}>{t('И', 'P')}</th><th title={t('Победы', 'Won')}>{t('В', 'W')}</th>
              <th title={t('Ничьи', 'Drawn')}>{t('Н', 'D')}</th><th title={t('Поражения', 'Lost')}>{t('П', 'L')}</th>
              <th>{t('Мячи', 'Goals')}</th><th>+/-</th><th>{t('О', 'Pts')}</th>
              <th title={t('Место в прошлом сезоне', 'Last season')}>{t('Прошлый', 'Last')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row, i) => (
              <tr key={i} className={clubId !== null && row.teamId === clubId ? 'career-live' : undefined}>
                <td>{rowNumber(table, row, i)}</td>
                <td className="career-table-club">
                  {teamName(row.team, row.teamId)}
                  {row.champion === true && (
                    <Trophy size={12} className="career-champion" aria-label={t('Чемпион прошлого сезона', "Last season's champion")} role="img" />
                  )}
                </td>
                <td>{num(row.played)}</td><td>{num(row.wins)}</td><td>{num(row.draws)}</td><td>{num(row.losses)}</td>
                <td>{num(row.goalsFor)}:{num(row.goalsAgainst)}</td><td>{goalDifference(row)}</td>
                <td><strong>{num(row.points)}</strong></td><td>{num(row.previous) > 0 ? num(row.previous) : '—'}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </TableRegion>
    </>
  );
}

function CareerDetails({ id, onBack }: { id: string; onBack: () => void }) {
  const { t, language, locale } = useLanguage();
  const [career] = useState(() => createFreshLoader(careersCall, 'career'));
  const { data, error } = useLoader(career);
  const [selectedLeague, setSelectedLeague] = useState<number | null>(null);
  const [showAllChampions, setShowAllChampions] = useState(false);
  useEffect(() => {
    void career.load({ id });
    return career.close;
  }, [career, id]);
  // Each successful load starts at the first table.
  useEffect(() => {
    if (data) setSelectedLeague(firstLeague(data));
  }, [data]);

  const back = (
    <button type="button" className="button button-secondary career-back" onClick={onBack}>
      <ArrowLeft size={15} />{t('Все карьеры', 'All careers')}
    </button>
  );
  if (error !== null)
    return (
      <div className="inner-page career-page">
        {back}
        <div className="catalog-error" role="alert">
          <strong>{t('Не удалось открыть карьеру', 'Could not open the career')}</strong>
          <p lang="ru">{error}</p>
        </div>
      </div>
    );
  if (!data)
    return (
      <div className="inner-page career-page">
        {back}
        <p className="muted career-status"><LoaderCircle size={15} className="spin" />{t('Читаем сохранение…', 'Reading the save…')}</p>
      </div>
    );
  const record = asObject(data.record);
  const clubId = asNumber(data.clubId);
  const seasons = asArray(data.seasons).map(asObject);
  const tables = asArray(data.tables).map(asObject);
  const journal = asObject(data.journal);
  const hasJournal = data.journal !== null && typeof data.journal === 'object' && asArray(journal.seasons).length > 0;
  const table = tables.find((x) => x.leagueId === selectedLeague) ?? null;
  const careerSeason = seasonOfCareer(data, language);
  const earnings = data.earnings !== undefined && data.earnings !== null ? asObject(data.earnings) : null;
  const champions = shownChampions(data, showAllChampions);
  return (
    <div className="inner-page career-page">
      {back}
      <header className="career-hero">
        <CareerBadge club={data.club} large />
        <div className="career-hero-copy">
          <h2>{asText(data.club) ?? t('Клуб не найден', 'Club not found')}</h2>
          <p className="muted">{detailsLine(data)}</p>
          <div className="career-chips">
            <span><CalendarDays size={13} />{seasonChip(data, language, locale)}</span>
            {careerSeason && <span>{careerSeason}</span>}
            <span><Save size={13} />{t('Сохранено', 'Saved')} {formatSavedAt(data.modifiedAt, locale)}</span>
          </div>
        </div>
      </header>
      <div className="career-stats">
        <Stat label={t('Матчи', 'Matches')} main={String(num(record.played))}
          line={language === 'ru' ? `${num(record.wins)} В · ${num(record.draws)} Н · ${num(record.losses)} П` : `${num(record.wins)} W · ${num(record.draws)} D · ${num(record.losses)} L`} />
        <Stat label={t('Мячи', 'Goals')} main={`${num(record.goalsFor)}:${num(record.goalsAgainst)}`} line={`${t('разница', 'difference')} ${goalDifference(record)}`} />
        <Stat label={t('Трофеи', 'Trophies')} main={String(num(record.trophies))} line={t('чемпионаты, кубки и еврокубки', 'leagues, cups and European trophies')} />
        <CareerResultStat label={t('Крупнейшая победа', 'Biggest win')} result={data.biggestWin} />
        <CareerResultStat label={t('Крупнейшее поражение', 'Biggest defeat')} result={data.biggestLoss} />
        {earnings && (
          <Stat label={t('Зарплата тренера', 'Manager wage')} main={formatNumber(earnings.wage, locale)}
            line={`${t('заработано всего', 'earned in total')} ${formatNumber(earnings.total, locale)}`} />
        )}
      </div>
      {hasJournal ? (
        <CareerJournalSection journal={journal} clubId={clubId} date={asText(data.date)} />
      ) : (
        <section className="career-section">
          <div className="section-heading"><h2>{t('Дневник карьеры', 'Career journal')}</h2></div>
          <p className="career-note">{t(...careerTexts.journalNote1)} {t(...careerTexts.journalNote2)}</p>
        </section>
      )}
      <EuropeanPlacesSection clubId={clubId} />
      <section className="career-section">
        <div className="section-heading"><h2>{t('Сезоны тренера', 'Manager seasons')}</h2><span className="counter">{seasons.length}</span></div>
        {seasons.length === 0 ? <p className="muted">{t(...careerTexts.noSeasons)}</p> : (
          <TableRegion label={t(...careerTexts.regionSeasons)}>
            <table className="career-table career-seasons">
              <thead>
                <tr>
                  <th>{t('Сезон', 'Season')}</th><th className="career-table-club">{t('Клуб и лига', 'Club and league')}</th>
                  <th>{t('И', 'P')}</th><th>{t('В', 'W')}</th><th>{t('Н', 'D')}</th><th>{t('П', 'L')}</th>
                  <th>{t('Мячи', 'Goals')}</th><th>{t('О', 'Pts')}</th><th>{t('Место', 'Pos')}</th>
                  <th>{t('Трофеи', 'Trophies')}</th><th>{t('Главные трансферы', 'Key transfers')}</th>
                </tr>
              </thead>
              <tbody>
                {seasons.map((s, i) => {
                  const trophies = seasonTrophies(s);
                  const transfers = transferLines(s, language, locale);
                  return (
                    <tr key={i} className={s.current === true ? 'career-live' : undefined}>
                      <td>{seasonLabel(s.startYear, s.number, language)}{s.current === true && <small className="career-now">{t('идёт', 'now')}</small>}</td>
                      <td className="career-table-club">{asText(s.club) ?? '—'}{asText(s.league) && <small>{asText(s.league)}</small>}</td>
                      <td>{num(s.played)}</td><td>{num(s.wins)}</td><td>{num(s.draws)}</td><td>{num(s.losses)}</td>
                      <td>{num(s.goalsFor)}:{num(s.goalsAgainst)}</td><td><strong>{num(s.points)}</strong></td>
                      <td>{num(s.position) > 0 ? num(s.position) : '—'}</td>
                      <td>{trophies > 0 ? <span className="career-trophies"><Trophy size={12} />{trophies}</span> : '—'}</td>
                      <td>{transfers.length === 0 ? '—' : transfers.map((line) => <small key={line}>{line}</small>)}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </TableRegion>
        )}
      </section>
      <section className="career-section">
        <div className="section-heading">
          <h2>{t('Турнирная таблица', 'League table')}</h2>
          {tables.length > 0 && (
            <label className="career-select">
              <span>{t('Лига', 'League')}</span>
              <select value={selectedLeague ?? ''} onChange={(e) => setSelectedLeague(Number(e.target.value))}>
                {tables.map((x) => <option key={String(x.leagueId)} value={String(x.leagueId)}>{leagueOption(x, language)}</option>)}
              </select>
            </label>
          )}
        </div>
        {table ? <LeagueTableView table={table} clubId={clubId} /> : <p className="muted">{t(...careerTexts.noTables)}</p>}
      </section>
      <section className="career-section">
        <div className="section-heading">
          <h2>{t('Действующие чемпионы', 'Reigning champions')}</h2>
          <button type="button" className="button button-secondary" onClick={() => setShowAllChampions(!showAllChampions)}>
            {showAllChampions ? t('Только высшие лиги', 'Top leagues only') : t('Все лиги', 'All leagues')}
          </button>
        </div>
        <div className="career-champions">
          {champions.map((c, i) => (
            <div key={i} className={`career-champion-card kind-${asText(c.kind) ?? 'other'}${clubId !== null && c.teamId === clubId ? ' mine' : ''}`}>
              <Trophy size={16} />
              <div><small>{asText(c.name) ?? ''}</small><strong>{teamName(c.team, c.teamId)}</strong></div>
            </div>
          ))}
        </div>
      </section>
    </div>
  );
}

export function CareersPage({ careerId, onOpen, onBack }: { careerId: string | null; onOpen: (id: string) => void; onBack: () => void }) {
  return careerId === null ? <CareerList onOpen={onOpen} /> : <CareerDetails key={careerId} id={careerId} onBack={onBack} />;
}
