// The root screen's one notice, floating over the content until dismissed.
import { X } from 'lucide-react';
import { useLanguage } from '../language';
import type { AppNotice as Notice } from '../root/controller';
import { LaunchDiagnostics } from './install-progress';

export function noticeText(notice: Notice, t: (ru: string, en: string) => string): string {
  return typeof notice.message === 'string' ? notice.message : t(...notice.message);
}

export function AppNotice({ notice, onDismiss }: { notice: Notice; onDismiss: () => void }) {
  const { t } = useLanguage();
  return (
    <div className="app-notice" role="status" data-success={notice.success ? 'true' : 'false'}>
      <div className="notice-content">
        <p>{noticeText(notice, t)}</p>
        {notice.details && <LaunchDiagnostics text={notice.details} />}
      </div>
      <button type="button" className="icon-button notice-dismiss" aria-label={t('Закрыть сообщение', 'Dismiss notification')} onClick={onDismiss}>
        <X size={16} />
      </button>
    </div>
  );
}
