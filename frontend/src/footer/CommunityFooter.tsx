// The strip at the bottom of the window: the web site and Patreon as
// links, and the channels that are coming soon.
import { ExternalLink, Globe, Heart, MessageCircle, Send } from 'lucide-react';
import type { ReactNode } from 'react';
import { useLanguage } from '../language';
import { isInsideShell } from '../shell';
import { catalogActions, failureText } from '../transport';
import { CHANNELS, clickChannel, type ChannelId } from './channels';
import './footer.css';

// A video platform's mark: a rounded screen with a play triangle.
function VideoMark({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinejoin="round" aria-hidden="true">
      <rect x="2" y="5" width="20" height="14" rx="4" />
      <path d="M10 9.5v5l4.5-2.5z" fill="currentColor" />
    </svg>
  );
}

const ICONS: Record<ChannelId, (size: number) => ReactNode> = {
  website: (s) => <Globe size={s} aria-hidden="true" />,
  patreon: (s) => <Heart size={s} aria-hidden="true" />,
  youtube: (s) => <VideoMark size={s} />,
  telegram: (s) => <Send size={s} aria-hidden="true" />,
  discord: (s) => <MessageCircle size={s} aria-hidden="true" />,
};

export function CommunityFooter({ onError }: { onError: (text: string) => void }) {
  const { t } = useLanguage();
  const deps = { insideShell: isInsideShell, communityLink: catalogActions.communityLink, failureText, onError };
  return (
    <footer className="community-footer" aria-label={t('Сайт и сообщество', 'Website and community')}>
      <span className="community-footer-caption">{t('Сайт и сообщество', 'Website and community')}</span>
      <nav className="community-footer-links" aria-label={t('Наши каналы', 'Our channels')}>
        {CHANNELS.map((c) => c.href !== null ? (
          <a key={c.id} className="community-link" href={c.href} target="_blank" rel="noopener noreferrer" data-channel={c.id}
            onClick={(e) => clickChannel(c, e, deps)}>
            {ICONS[c.id](15)}
            <span>{c.label}</span>
            <ExternalLink size={11} className="community-link-out" aria-hidden="true" />
          </a>
        ) : (
          <button key={c.id} type="button" className="community-link community-soon" disabled data-channel={c.id}>
            {ICONS[c.id](15)}
            <span>{c.label}</span>
            <small>{t('Скоро', 'Soon')}</small>
          </button>
        ))}
      </nav>
    </footer>
  );
}
