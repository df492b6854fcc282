// The one-line Title Update badge of a release, with "Что делать?" on a
// mismatch; the help dialog itself is opened by the root.
import { useLanguage } from '../language';
import { checkTitleUpdateCompatibility, describeTitleUpdateCheck, gameVersionForRelease, type TitleUpdateCheck } from './title-update';
import './title-update.css';

interface BadgeRelease {
  title?: unknown;
  game?: unknown;
  titleUpdate?: unknown;
}

// "TU" and its number never part at a line end.
function keepTitleUpdatesWhole(text: string) {
  return text.split(/(TU [0-9][0-9.]*[0-9]|TU [0-9])/).map((part, i) =>
    i % 2 === 1 ? <span key={i} className="tu-number">{part}</span> : part);
}

export function TitleUpdateBadge({ release, state, onHelp }: {
  release: BadgeRelease;
  // The last "state" reply, or none before the first.
  state: unknown;
  onHelp: (title: string, check: TitleUpdateCheck) => void;
}) {
  const { language, t } = useLanguage();
  const check = checkTitleUpdateCompatibility(release, gameVersionForRelease(release, state));
  const shown = describeTitleUpdateCheck(check, language);
  if (!shown) return null;
  return (
    <p className="tu-check" data-tone={shown.tone} data-status={check.status} role={shown.tone === 'error' ? 'alert' : undefined}>
      <span>{keepTitleUpdatesWhole(shown.text)}</span>
      {check.status === 'mismatch' && (
        <>
          {' '}
          <button type="button" className="tu-help-link" aria-describedby="opens-dialog-hint"
            onClick={() => onHelp(typeof release.title === 'string' ? release.title : '', check)}>
            {t('Что делать?', 'What can I do?')}
          </button>
        </>
      )}
    </p>
  );
}
