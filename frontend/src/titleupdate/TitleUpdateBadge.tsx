// The one-line Title Update badge of a release, with "Что делать?" on a
// mismatch; the help dialog itself is opened by the root. An error line is
// an alert only when it comes up on a drawn line because its check changed
// (`announcesLine`); drawn anew (a row scrolled into view, a page shown) it
// is a plain line, or a long list would alert at every row it draws.
import { useLayoutEffect, useRef } from 'react';
import { useLanguage } from '../language';
import {
  announcesLine, checkTitleUpdateCompatibility, describeTitleUpdateCheck, gameVersionForRelease, type LineShown, type TitleUpdateCheck,
} from './title-update';
import './title-update.css';

interface BadgeRelease {
  id?: unknown;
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
  const line: LineShown = { release: typeof release.id === 'string' ? release.id : String(release.title ?? ''), check };
  // The last drawing's line; an announced line keeps its alert while its
  // check holds, and each announcement is a node of its own (inserted anew).
  const last = useRef<{ line: LineShown; alert: number | null; count: number } | null>(null);
  const before = last.current;
  const held = before !== null && before.line.release === line.release && JSON.stringify(before.line.check) === JSON.stringify(check);
  const count = before?.count ?? 0;
  const alert = announcesLine(before?.line ?? null, line, language) ? count + 1 : held ? before.alert : null;
  useLayoutEffect(() => {
    last.current = { line, alert, count: Math.max(count, alert ?? 0) };
  });
  if (!shown) return null;
  return (
    <p key={alert === null ? 'line' : `alert-${alert}`} className="tu-check" data-tone={shown.tone} data-status={check.status}
      role={alert !== null ? 'alert' : undefined}>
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
