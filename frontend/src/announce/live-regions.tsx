// The live regions announcements are added to (announcer.ts): a polite one
// and an assertive one, present from the start of their screen or dialog
// and empty until something is told; not drawn, only read.
import { useEffect, useState } from 'react';
import { announcer, keepRecent, searchCountDelayMs, searchCountText, type Announcement, type Politeness } from './announcer';

export function LiveRegions() {
  const [items, setItems] = useState<Announcement[]>([]);
  useEffect(() => announcer.attach((a) => setItems((xs) => {
    const all = [...xs, a];
    return [...keepRecent(all, 'polite'), ...keepRecent(all, 'assertive')];
  })), []);
  const of = (p: Politeness) => items.filter((a) => a.politeness === p);
  return (
    <div className="live-regions">
      <div role="status" aria-live="polite" aria-atomic="false">
        {of('polite').map((a) => <p key={a.id}>{a.text}</p>)}
      </div>
      <div role="alert" aria-live="assertive" aria-atomic="false">
        {of('assertive').map((a) => <p key={a.id}>{a.text}</p>)}
      </div>
    </div>
  );
}

// Tells `text` whenever `key` changes to a value that is not null: a stage
// or a notice that is new, not a text redrawn in another language.
export function useAnnouncement(key: unknown, text: string, politeness: Politeness = 'polite') {
  useEffect(() => {
    if (key === null || key === undefined) return;
    announcer.announce(text, politeness);
    // The text is read when the key changes, not followed on its own.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
}

// Tells how many releases a search shows, once its text has rested; an
// empty search tells nothing.
export function useSearchCountAnnouncement(search: string, count: number, t: (ru: string, en: string) => string) {
  useEffect(() => {
    if (search.trim() === '') return;
    const timer = setTimeout(() => announcer.announce(t(...searchCountText(count)), 'polite'), searchCountDelayMs);
    return () => clearTimeout(timer);
    // Told for a new search text, with the count it then has.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [search, count]);
}
