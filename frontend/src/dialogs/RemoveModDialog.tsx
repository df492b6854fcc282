// The confirmation before an installed release is removed from this PC.
// While the removal runs both buttons are disabled and Escape does
// nothing; a refusal is shown inside the dialog and the user may try again.
import { LoaderCircle, Trash2 } from 'lucide-react';
import { LiveRegions, useAnnouncement } from '../announce/live-regions';
import { Sentence } from '../components/outside-text';
import { useLanguage } from '../language';
import { useModal } from './use-modal';
import './dialogs.css';

// The release's own edition ("ZARO 27"); ZARO 26 when it names none.
export function removedEdition(game: unknown): string {
  const code = typeof game === 'string' ? game.replace(/\s+/g, '').toUpperCase() : '';
  return /^ZARO\d+$/.test(code) ? code.replace(/^ZARO/, 'ZARO ') : 'ZARO 26';
}

export function RemoveModDialog({ release, directory, busy, error, onCancel, onConfirm }: {
  release: { title?: unknown; game?: unknown };
  directory: string;
  busy: boolean;
  error: string | null;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const { t } = useLanguage();
  const modal = useModal<HTMLButtonElement>(() => {
    if (!busy) onCancel();
  });
  const title = typeof release.title === 'string' ? release.title : '';
  const edition = removedEdition(release.game);
  // A refusal is told as an alert from the dialog's own region: what lies
  // outside a modal dialog is hidden from assistive technology.
  useAnnouncement(error === '' ? null : error, error ?? '', 'assertive');
  return (
    <dialog ref={modal.dialog} className="remove-mod-dialog" aria-labelledby="remove-mod-title" aria-describedby="remove-mod-text"
      aria-busy={busy || undefined} onKeyDown={modal.onKeyDown} onCancel={modal.onCancel} onClose={modal.onClose}>
      <LiveRegions />
      <h2 id="remove-mod-title"><Sentence template={t('Удалить «{0}» с компьютера?', 'Remove “{0}” from this PC?')} values={[title]} /></h2>
      <p id="remove-mod-text">{t(`Будет удалена выбранная установленная версия и её подготовленные файлы. Сама ${edition}, сохранения вне папки мода и другие моды останутся на месте.`,
        `The selected installed version and its prepared files will be removed. ${edition}, saves outside the mod folder and other mods are kept.`)}</p>
      <p className="remove-mod-hint">{t('Повторное скачивание возможно, пока у вашего аккаунта есть доступ. Подписка Patreon не отменяется.',
        'You can download it again while your account has access. This does not cancel your Patreon subscription.')}</p>
      <p className="remove-mod-path">{directory}</p>
      {error !== null && error !== '' && <p className="inline-alert remove-mod-error" lang="ru">{error}</p>}
      <div className="dialog-actions">
        <button ref={modal.focus} type="button" className="button button-secondary" disabled={busy} onClick={onCancel}>
          {t('Оставить мод', 'Keep mod')}
        </button>
        <button type="button" className="button button-danger" disabled={busy} onClick={onConfirm}>
          {busy ? <LoaderCircle size={16} className="spin" /> : <Trash2 size={16} />}
          {busy ? t('Удаляем…', 'Removing…') : t('Удалить с ПК', 'Remove from PC')}
        </button>
      </div>
    </dialog>
  );
}
