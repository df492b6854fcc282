// What the page tells a screen reader of its own accord: an install's stage
// and end, each launch stage, a notice, a failure, a search's count.
//
// A text changed in place inside a live region, or a region inserted
// already holding its text, is not told by every engine (WebKitGTK tells
// neither), but each engine tells a new node added to a live region that
// was already there. So each announcement is a new node in a region that
// stays: the root screen's, or while a modal dialog is open the dialog's
// own, since everything outside a modal dialog is hidden from assistive
// technology. The newest region attached takes the announcements.
//
//   const stop = announcer.attach((a) => setItems((xs) => keepRecent([...xs, a])));
//   announcer.announce('Мод установлен', 'polite');
export type Politeness = 'polite' | 'assertive';

export interface Announcement {
  id: number;
  text: string;
  politeness: Politeness;
}

export type Region = (announcement: Announcement) => void;

// Nodes told long ago are of no use to anyone: a region keeps a few.
export const keptAnnouncements = 3;

export function keepRecent(items: Announcement[], politeness?: Politeness): Announcement[] {
  const same = politeness === undefined ? items : items.filter((a) => a.politeness === politeness);
  return same.slice(-keptAnnouncements);
}

// Blanks collapsed: a text with line breaks is still one utterance.
export function announcementText(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

export function createAnnouncer() {
  const regions: Region[] = [];
  let next = 1;
  return {
    attach(region: Region): () => void {
      regions.push(region);
      return () => {
        const at = regions.lastIndexOf(region);
        if (at >= 0) regions.splice(at, 1);
      };
    },
    announce(text: string, politeness: Politeness = 'polite'): Announcement | null {
      const clean = announcementText(text);
      const region = regions.at(-1);
      if (clean === '' || !region) return null;
      const a = { id: next++, text: clean, politeness };
      region(a);
      return a;
    },
  };
}

export type Announcer = ReturnType<typeof createAnnouncer>;

export const announcer = createAnnouncer();

// A stage caption and the line under it, told as one sentence.
export function joinedAnnouncement(caption: string, line: string | null): string {
  if (line === null || line.trim() === '') return caption;
  return /[.…!?:]$/.test(caption.trim()) ? `${caption} ${line}` : `${caption}. ${line}`;
}

// What a search found, told once the typing has paused.
export const searchCountDelayMs = 700;
export function searchCountText(count: number): readonly [string, string] {
  return [`Найдено модов: ${count}`, `Mods found: ${count}`];
}
