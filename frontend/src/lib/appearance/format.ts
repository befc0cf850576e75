// The small formats the views share: list dates, sizes and initials for avatars.

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// Today: the time; this year: day and month; otherwise day, month and year. Not a date: as is.
export function formatListDate(value: string | null | undefined, now: Date = new Date()): string {
  if (!value) return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return value;
  if (sameDay(d, now)) return d.toLocaleTimeString('sk-SK', { hour: '2-digit', minute: '2-digit' });
  if (d.getFullYear() === now.getFullYear()) return d.toLocaleDateString('sk-SK', { day: 'numeric', month: 'numeric' });
  return d.toLocaleDateString('sk-SK', { day: 'numeric', month: 'numeric', year: 'numeric' });
}

// 1,023 → "1023 B"; 1,536 → "2 kB"; 1,048,576 → "1.0 MB" (a decimal point, not a comma).
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} kB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// Two letters for an avatar: from the name, else the address, else "?".
export function initials(name: string | null | undefined, email: string | null | undefined): string {
  const source = (name || email || '?').trim();
  const parts = source.split(/[\s.@_-]+/).filter(Boolean);
  const letters = parts.length >= 2 ? [...parts[0]][0] + [...parts[1]][0] : [...source].slice(0, 2).join('');
  return letters.toUpperCase();
}
