// The European places section of one career: the game's places file with
// its three pages and the filters of careers/places.ts.
import { LoaderCircle, RefreshCw, TriangleAlert, Trophy } from 'lucide-react';
import { useEffect, useState } from 'react';
import { formatGameDate, gameDateText } from '../careers/format';
import { createKeepingLoader } from '../careers/loaders';
import {
  filterPlaces, filterRanking, isGroupRow, isMyAssociation, NO_FILTERS, otherClub, pageOf, PLACES_PAGES, placeIsCurrent,
  positionPrefix, rankingCells, referenceClub, withoutYou, type Certainty, type Competition, type PlacesFilters, type PlacesPage,
} from '../careers/places';
import { asArray, asObject, asText, type Dict } from '../careers/read';
import { careerTexts } from '../careers/texts';
import { useLanguage } from '../language';
import { careersCall, useLoader } from '../careers/use-loader';
import { TableRegion } from './table-region';

function Dot({ dot }: { dot: unknown }) {
  const { t } = useLanguage();
  const title = dot === 'green' ? t('Клуб там наверняка', 'The club is in for sure') : dot === 'yellow' ? t('Может измениться', 'Can still change') : undefined;
  const tone = dot === 'green' || dot === 'yellow' ? dot : 'grey';
  return <span className={`places-dot places-dot-${tone}`} title={title} role={title ? 'img' : undefined} aria-label={title} />;
}

function PlacesTable({ items, club }: { items: Dict[]; club: number | null }) {
  const { t } = useLanguage();
  return (
    <TableRegion label={t(...careerTexts.regionPlaces)}>
      <table className="career-table places-table">
        <thead>
          <tr><th aria-label="" /><th>{t('Раунд', 'Round')}</th><th>{t('Место', 'Qualified as')}</th><th className="career-table-club">{t('Клуб', 'Club')}</th><th>{t('Итог в лиге', 'League finish')}</th></tr>
        </thead>
        <tbody>
          {items.filter((g) => !g.heading).flatMap((group, k) => [
            <tr key={`g${k}`} className="places-group">
              <td colSpan={5}>
                <strong className={isMyAssociation(group) ? 'places-mine' : undefined}>{positionPrefix(group.position)}{withoutYou(group.name)}</strong>
                {asText(group.note) && <small>{asText(group.note)}</small>}
              </td>
            </tr>,
            ...asArray(group.places).map(asObject).map((p, i) => (
              <tr key={`p${k}-${i}`} className={placeIsCurrent(p, club) ? 'career-live' : undefined}>
                <td><Dot dot={p.dot} /></td>
                <td>{asText(p.competition) && <span className="places-badge">{asText(p.competition)}</span>} {asText(p.round) ?? ''}</td>
                <td>{asText(p.place) ?? ''}</td>
                <td className="career-table-club">{asText(p.club) ?? ''}</td>
                <td>{asText(p.finish) ?? '—'}</td>
              </tr>
            )),
          ])}
        </tbody>
      </table>
    </TableRegion>
  );
}

function RankingTable({ rows }: { rows: Dict[] }) {
  const { t } = useLanguage();
  return (
    <TableRegion label={t(...careerTexts.regionRanking)}>
      <table className="career-table places-ranking">
        <thead>
          <tr>
            <th>#</th><th className="career-table-club">{t('Ассоциация', 'Association')}</th>
            <th title={t('Место в рейтинге после этого сезона против нынешнего', 'Rank after this season against now')}>+/-</th>
            <th title={t('Очки этого сезона на сейчас', 'This season so far')}>{t('Сезон', 'Live')}</th>
            <th title={t('Гонка за два места «за результат»', 'Race for the two performance spots')}>EPS</th>
            <th>UCL</th><th>UEL</th><th>UECL</th><th>{t('Точно', 'Sure')}</th><th>{t('Открыто', 'Open')}</th>
            <th>{t('Из чего места', 'What the places are made of')}</th>
          </tr>
        </thead>
        <tbody>
          {rows.filter((r) => !r.heading).map((row, i) => {
            if (isGroupRow(row))
              return (
                <tr key={i} className="places-group">
                  <td colSpan={11}><strong>{positionPrefix(row.position)}{asText(row.name) ?? ''}</strong>{asText(row.note) && <small>{asText(row.note)}</small>}</td>
                </tr>
              );
            const c = rankingCells(row);
            return (
              <tr key={i} className={isMyAssociation(row) ? 'career-live' : undefined}>
                <td>{typeof row.position === 'number' || typeof row.position === 'string' ? String(row.position) : ''}</td>
                <td className="career-table-club">{withoutYou(row.name)}</td>
                <td>{c.move && <span className={c.move.tone === 'up' ? 'places-up' : 'places-down'}>{c.move.text}</span>}</td>
                <td>{c.live}</td><td>{c.race}</td><td>{c.ucl}</td><td>{c.uel}</td><td>{c.uecl}</td>
                <td className="places-up">{c.sure}</td><td className="places-down">{c.open}</td><td>{asText(row.reason) ?? ''}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </TableRegion>
  );
}

export function EuropeanPlacesSection({ clubId }: { clubId: number | null }) {
  const { t, locale } = useLanguage();
  const [loader] = useState(() => createKeepingLoader(careersCall, 'european-places'));
  const { data: doc, error, loading } = useLoader(loader);
  const [page, setPage] = useState<PlacesPage>('next');
  const [filters, setFilters] = useState<PlacesFilters>(NO_FILTERS);
  useEffect(() => {
    void loader.load();
    return loader.close;
  }, [loader]);
  const set = (patch: Partial<PlacesFilters>) => setFilters({ ...filters, ...patch });
  const club = referenceClub(doc, clubId);
  const available = doc !== null && doc.available !== false;
  const current = available ? pageOf(doc, page) : null;
  const docClub = doc && typeof doc.club === 'object' && doc.club !== null ? asObject(doc.club) : null;

  return (
    <section className="career-section european-places">
      <div className="section-heading">
        <h2><Trophy size={18} />{t('Места в еврокубках', 'European places')}</h2>
        <button type="button" className="button button-secondary" disabled={loading} onClick={() => void loader.load()}>
          <RefreshCw size={14} className={loading ? 'spin' : undefined} />{t('Обновить', 'Refresh')}
        </button>
      </div>
      {error !== null && (
        <div className="catalog-error" role="alert"><strong>{t('Не удалось прочитать места в еврокубках', 'Could not read the European places')}</strong><p lang="ru">{error}</p></div>
      )}
      {loading && !doc && <p className="muted career-status"><LoaderCircle size={15} className="spin" />{t('Читаем данные игры…', 'Reading the game data…')}</p>}
      {doc && !available && <p className="career-note">{t(...careerTexts.placesNotWritten)}</p>}
      {doc && available && (
        <>
          <div className="career-note places-date">
            <span>{t('Данные игры на', 'Game data of')} {formatGameDate(gameDateText(doc.gameDate), locale) ?? '—'}</span>
            {otherClub(doc, clubId) && <span className="places-warning"><TriangleAlert size={14} />{t(...careerTexts.otherClub)}</span>}
          </div>
          {docClub && (
            <div className="places-club">
              <strong>{asText(docClub.name) ?? ''}</strong>
              {(asText(docClub.line) || asText(docClub.league)) && <span className="muted">{asText(docClub.line) || asText(docClub.league)}</span>}
            </div>
          )}
          <div className="career-controls">
            <div className="career-tabs" role="tablist">
              {PLACES_PAGES.map((id) => (
                <button key={id} type="button" role="tab" className="career-tab" aria-selected={page === id} onClick={() => setPage(id)}>
                  {asText(pageOf(doc, id)?.title) ?? '—'}
                </button>
              ))}
            </div>
            <label className="career-select">
              <span>{t('Поиск', 'Search')}</span>
              <input type="search" value={filters.search} placeholder={t('Страна или клуб', 'Country or club')} onChange={(e) => set({ search: e.target.value })} />
            </label>
            <label className="career-select">
              <span>{t('Турнир', 'Competition')}</span>
              <select value={filters.competition} onChange={(e) => set({ competition: e.target.value as Competition })}>
                <option value="all">{t('Все турниры', 'All competitions')}</option>
                <option value="UCL">UCL</option><option value="UEL">UEL</option><option value="UECL">UECL</option>
              </select>
            </label>
            <label className="career-select">
              <span>{t('Уверенность', 'Certainty')}</span>
              <select value={filters.certainty} onChange={(e) => set({ certainty: e.target.value as Certainty })}>
                <option value="all">{t('Любые места', 'Any place')}</option>
                <option value="sure">{t('Только наверняка', 'Sure only')}</option>
                <option value="open">{t('Только открытые', 'Open only')}</option>
              </select>
            </label>
            <label className="career-check">
              <input type="checkbox" checked={filters.myAssociation} onChange={(e) => set({ myAssociation: e.target.checked })} />
              {t('Только моя ассоциация', 'My association only')}
            </label>
          </div>
          {current && (
            <p className="career-note places-status">{asText(current.updated) ?? ''}<br />{asText(current.status) ?? ''}</p>
          )}
          <PlacesBody page={page} current={current} filters={filters} club={club} />
        </>
      )}
    </section>
  );
}

function PlacesBody({ page, current, filters, club }: { page: PlacesPage; current: Dict | null; filters: PlacesFilters; club: number | null }) {
  const { t } = useLanguage();
  const list = page === 'overview' ? filterRanking(current?.rows, filters) : filterPlaces(current?.items, filters, club);
  if (list.length === 0) return <p className="muted places-empty">{t(...careerTexts.nothingMatches)}</p>;
  return page === 'overview' ? <RankingTable rows={list} /> : <PlacesTable items={list} club={club} />;
}
