// "Что нового": one block per catalog build of the project with changes,
// in a scrolling area that takes the keyboard focus.
import { useLanguage } from '../language';
import { OutsideText, Sentence } from '../components/outside-text';
import { changeSections, sinceText } from './release-changes';
import { useModal } from './use-modal';
import './dialogs.css';

interface VersionItem {
  id: string;
  version?: unknown;
  changes?: unknown;
}

export function ModChangesDialog({ title, versions, onClose }: { title: string; versions: readonly VersionItem[]; onClose: () => void }) {
  const { t } = useLanguage();
  const modal = useModal<HTMLButtonElement>(onClose);
  return (
    <dialog ref={modal.dialog} className="remove-mod-dialog mod-changes-dialog" aria-labelledby="mod-changes-title"
      onKeyDown={modal.onKeyDown} onCancel={modal.onCancel} onClose={modal.onClose}>
      <h2 id="mod-changes-title"><Sentence template={t('Что нового · {0}', "What's new · {0}")} values={[title]} /></h2>
      <div className="mod-changes-scroll" tabIndex={0} role="region" aria-label={t('Список изменений', 'List of changes')}>
        {versions.map((r) => {
          const since = sinceText(r.changes);
          return (
            <article key={r.id} className="mod-changes-version">
              <h3>
                v<OutsideText text={r.version} />
                {since && <small><OutsideText text={t(...since)} /></small>}
              </h3>
              {changeSections(r.changes).map((s) => (
                <section key={s.id} className="mod-changes-section" data-section={s.id}>
                  <h4>{t(...s.heading)}</h4>
                  <ul>{s.lines.map((line, i) => <li key={i}><Sentence template={t(...line.template)} values={line.values.map((v) => t(...v))} /></li>)}</ul>
                </section>
              ))}
            </article>
          );
        })}
      </div>
      <div className="dialog-actions">
        <button ref={modal.focus} type="button" className="button button-primary" onClick={onClose}>{t('Закрыть', 'Close')}</button>
      </div>
    </dialog>
  );
}
