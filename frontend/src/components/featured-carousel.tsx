// The home page's hero: one featured release at a time over its animated
// pixel field, with its main button; the user moves it, never a timer.
// Without featured releases it invites to the catalog.
import { ArrowRight, ChevronLeft, ChevronRight } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import {
  carouselIndex, carouselStep, coverSource, featuredText, featuredTitle, featuredTitleUpdate,
} from '../catalog/catalog-views';
import { useCatalogSlots } from '../catalog/slots';
import { useLanguage } from '../language';
import type { Release } from '../root/controller';
import { GameLogo } from './game-logo';
import { OutsideText } from './outside-text';
import { paletteKey } from './mod-cover';

interface Props {
  releases: Release[];
  renderAction: (release: Release) => ReactNode;
  onBrowse: () => void;
}

// One release's text and button. The hero draws every featured release's
// slide in one grid cell, the others invisible and inert, so its height is
// that of the tallest and stays put from slide to slide.
function Slide({ release, renderAction, onBrowse, current }: {
  release: Release | null;
  renderAction: (release: Release) => ReactNode;
  onBrowse: () => void;
  current: boolean;
}) {
  const { t, language } = useLanguage();
  const title = featuredTitle(release);
  const tu = release ? featuredTitleUpdate(release) : null;
  const game = release && typeof release.game === 'string' ? release.game : '';
  return (
    <div className={current ? 'featured-slide' : 'featured-slide featured-slide-sizer'}
      {...(current ? {} : { 'aria-hidden': true, inert: true })}>
      <div className="featured-copy" aria-live={current ? 'polite' : undefined}>
        {release && (
          <div className="featured-edition">
            {game !== '' && <GameLogo game={game} />}
            {tu && <span className="featured-tu"><OutsideText text={tu} /></span>}
          </div>
        )}
        <h2 className="featured-title">{title !== '' ? <OutsideText text={title} /> : t('Ваш футбол. Ваша игра.', 'Your football. Your game.')}</h2>
        <p className="featured-text">
          {release ? <OutsideText text={featuredText(release, language)} />
            : t('Откройте моды KORVANE. Соберите свою библиотеку и возвращайтесь в игру.', 'Discover KORVANE mods. Build your library and get back to the game.')}
        </p>
      </div>
      <div className="featured-action">
        {release ? renderAction(release) : (
          <button type="button" className="button button-primary" onClick={onBrowse}>
            {t('Открыть каталог', 'Explore catalog')}<ArrowRight size={16} aria-hidden="true" />
          </button>
        )}
      </div>
    </div>
  );
}

export function FeaturedCarousel({ releases, renderAction, onBrowse }: Props) {
  const { t } = useLanguage();
  const { PixelField } = useCatalogSlots();
  const [selected, setSelected] = useState<string | null>(null);
  const index = carouselIndex(releases, selected);
  const current: Release | null = releases[index] ?? null;
  const many = releases.length > 1;
  const move = (delta: number) => setSelected(releases[carouselStep(releases.length, index, delta)].id);
  const art = current ? coverSource(current.coverDataUrl) : null;
  return (
    <section className="featured-hero" aria-label={t('Главные моды', 'Featured mods')}
      aria-roledescription={many ? t('Карусель', 'Carousel') : undefined}>
      <PixelField className="featured-field" palette={current ? paletteKey(current.game) || 'ZARO27' : 'ZARO27'}
        seed={current?.id ?? 'featured'} cellSize={16} animate intensity={0.9} />
      {art && <img className={`featured-art${art.includes('launcher-stadium-hero') ? ' featured-art-stadium' : ''}`} src={art} alt="" />}
      <div className="featured-stage">
        <Slide release={current} renderAction={renderAction} onBrowse={onBrowse} current />
        {many && releases.map((r) => <Slide key={r.id} release={r} renderAction={renderAction} onBrowse={onBrowse} current={false} />)}
      </div>
      {many && (
        <div className="featured-controls">
          <div className="featured-dots" role="group" aria-label={t('Выбрать главный мод', 'Choose featured mod')}>
            {releases.map((r, i) => (
              <button key={r.id} type="button" className="featured-dot" aria-label={`${i + 1}. ${featuredTitle(r)}`}
                aria-pressed={i === index} onClick={() => setSelected(r.id)} />
            ))}
          </div>
          <span className="featured-position">{index + 1} / {releases.length}</span>
          <button type="button" className="icon-button" aria-label={t('Предыдущий мод', 'Previous mod')} title={t('Предыдущий мод', 'Previous mod')} onClick={() => move(-1)}>
            <ChevronLeft size={16} aria-hidden="true" />
          </button>
          <button type="button" className="icon-button" aria-label={t('Следующий мод', 'Next mod')} title={t('Следующий мод', 'Next mod')} onClick={() => move(1)}>
            <ChevronRight size={16} aria-hidden="true" />
          </button>
        </div>
      )}
    </section>
  );
}
