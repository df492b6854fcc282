// The small formatting functions of the careers page, shared with the
// journal and European places sections. Game dates are calendar dates and
// are written in UTC, so the day never shifts with the computer's zone.
import type { Language } from '../language';
import { asNumber } from './read';

export function seasonLabel(startYear: unknown, seasonNumber: unknown, language: Language): string {
  const year = asNumber(startYear);
  if (year !== null && year !== 0) return `${year}/${String((year + 1) % 100).padStart(2, '0')}`;
  const n = asNumber(seasonNumber);
  if (n !== null && n !== 0) return language === 'ru' ? `Сезон ${n}` : `Season ${n}`;
  return '—';
}

const longDates = new Map<string, Intl.DateTimeFormat>();

export function formatGameDate(text: unknown, locale: string): string | null {
  if (typeof text !== 'string') return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(2000, mo - 1, d));
  date.setUTCFullYear(y);
  // Only a real calendar day: 2025-02-31 does not roll into March.
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== mo - 1 || date.getUTCDate() !== d) return null;
  let format = longDates.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' });
    longDates.set(locale, format);
  }
  return format.format(date);
}

export function formatNumber(value: unknown, locale: string): string {
  const n = asNumber(value);
  return n === null ? '—' : new Intl.NumberFormat(locale).format(n);
}

export function signed(n: number): string {
  return n > 0 ? `+${n}` : String(n);
}

export function goalDifference(row: { goalsFor?: unknown; goalsAgainst?: unknown }): string {
  return signed((asNumber(row.goalsFor) ?? 0) - (asNumber(row.goalsAgainst) ?? 0));
}

const ABBREVIATIONS = new Set(['cf', 'fk', 'sc', 'ac', 'as', 'sk', 'nk', 'ks', 'cd', 'ud', 'sv', 'vfb', 'vfl', '1.', 'fc']);

export function clubInitials(name: unknown): string {
  if (typeof name !== 'string') return '?';
  const words = name.split(/\s+/).filter((w) => w !== '' && !ABBREVIATIONS.has(w.toLowerCase()));
  if (words.length === 0) return '?';
  const chars = (w: string) => Array.from(w);
  const initials = words.length >= 2 ? chars(words[0])[0] + chars(words[1])[0] : chars(words[0]).slice(0, 2).join('');
  return initials.toUpperCase();
}

export function formatSavedAt(millis: unknown, locale: string): string {
  const n = asNumber(millis);
  if (n === null) return '—';
  return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(n));
}

// A game date stored as the number YYYYMMDD, as a YYYY-MM-DD text when it
// is plausible (year 1990 to 2200, month 1 to 12, day 1 to 31).
export function gameDateText(value: unknown): string | null {
  const n = asNumber(value);
  if (n === null || !Number.isInteger(n) || n <= 0) return null;
  const y = Math.floor(n / 10000), m = Math.floor(n / 100) % 100, d = n % 100;
  if (y < 1990 || y > 2200 || m < 1 || m > 12 || d < 1 || d > 31) return null;
  return `${y}-${String(m).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
}
