// The web view's local and session storage as the front end uses it: a value that cannot be
// read or parsed counts as absent, and a write the storage refuses is ignored. The front end
// never fails because of its storage.

export const STORAGE_KEYS = {
  demo: 'pelinar.ukazka',
  imagesAlways: 'pelinar.obrazky.vzdy',
  imageSenders: 'pelinar.obrazky.odosielatelia',
  aiTone: 'pelinar.ai.ton',
  collapsedAccounts: 'pelinar.collapsed',
  collapsedGroups: 'collapsedGroups',
  columnWidths: 'colW',
  sortBy: 'sortBy',
  composeSize: 'composeSize',
  settingsSize: 'settingsSize',
  calendarView: 'calView',
  reloadedFor: 'reload-fresh',
} as const;

type Area = 'local' | 'session';

function area(which: Area): Storage | undefined {
  try {
    return which === 'local' ? globalThis.localStorage : globalThis.sessionStorage;
  } catch {
    return undefined;
  }
}

export function readText(key: string, which: Area = 'local'): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string, which: Area = 'local'): void {
  try {
    area(which)?.setItem(key, value);
  } catch {
    // refused: ignored
  }
}

export function removeKey(key: string, which: Area = 'local'): void {
  try {
    area(which)?.removeItem(key);
  } catch {
    // refused: ignored
  }
}

// A JSON value, or the fallback when it is absent, unreadable or fails `accept`.
export function readJson<T>(key: string, fallback: T, accept: (v: unknown) => v is T): T {
  const text = readText(key);
  if (text === null) return fallback;
  try {
    const value: unknown = JSON.parse(text);
    return accept(value) ? value : fallback;
  } catch {
    return fallback;
  }
}

export function writeJson(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value));
}

export const isStringList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string');
