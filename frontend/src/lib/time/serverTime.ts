// Times as the companion server writes them: "2026-12-17 08:05:09" means UTC, a text with a zone
// of its own ("Z", "+01:00", "-05:00") keeps it.

const HAS_ZONE = /(?:Z|[+-]\d{2}(?::?\d{2})?)$/i;

// The instant of such a text; null for a text that is no time.
export function serverInstant(text: string): Date | null {
  let iso = text.replace(' ', 'T');
  // A time without a zone is UTC; a date alone is read as UTC midnight by itself.
  if (/T\d/.test(iso) && !HAS_ZONE.test(iso)) iso += 'Z';
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d;
}

// "17. 12. 2026 9:05" in the Slovak short styles; a text that is no time stays as it came.
export function serverTimeShort(text: string): string {
  return serverInstant(text)?.toLocaleString('sk-SK', { dateStyle: 'short', timeStyle: 'short' }) ?? text;
}
