// The root screen's one notice, floating over the content until dismissed,
// never over a control for good: the page scrolls below it (notice-clearance).
import { X } from 'lucide-react';
import { useEffect, useRef, type RefObject } from 'react';
import { useAnnouncement } from '../announce/live-regions';
import { useLanguage } from '../language';
import type { AppNotice as Notice } from '../root/controller';
import { LaunchDiagnostics } from './install-progress';
import { keepClearOfNotice } from './notice-clearance';

export function noticeText(notice: Notice, t: (ru: string, en: string) => string): string {
  return typeof notice.message === 'string' ? notice.message : t(...notice.message);
}

export function AppNotice({ notice, onDismiss, area }: { notice: Notice; onDismiss: () => void; area?: RefObject<HTMLElement | null> }) {
  const { t } = useLanguage();
  const self = useRef<HTMLDivElement>(null);
  // Heard once when it comes (a failure at once), not again in another language.
  useAnnouncement(notice, noticeText(notice, t), notice.success ? 'polite' : 'assertive');
  useEffect(() => {
    const scroll = area?.current;
    if (!self.current || !scroll) return;
    return keepClearOfNotice(self.current, scroll);
  }, [area]);
  return (
    <div className="app-notice" data-success={notice.success ? 'true' : 'false'} ref={self}>
      <div className="notice-content">
        <p lang={typeof notice.message === 'string' ? 'ru' : undefined}>{noticeText(notice, t)}</p>
        {notice.details && <LaunchDiagnostics text={notice.details} />}
      </div>
      <button type="button" className="icon-button notice-dismiss" aria-label={t('Закрыть сообщение', 'Dismiss notification')} onClick={onDismiss}>
        <X size={16} />
      </button>
    </div>
  );
}
