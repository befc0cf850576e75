// The user's permission to load remote content in mail: always, or for listed senders. Read
// from local storage once at start; changed only through the functions below.
import { STORAGE_KEYS, readText, writeJson, writeText } from '../frame/storage';

function readSenders(): string[] {
  try {
    const v: unknown = JSON.parse(readText(STORAGE_KEYS.imageSenders) ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

class ImagePermission {
  vzdy = $state(readText(STORAGE_KEYS.imagesAlways) === '1');
  odosielatelia = $state<string[]>(readSenders());
}

export const imagePermission = new ImagePermission();

export function setObrazkyVzdy(on: boolean): void {
  imagePermission.vzdy = on;
  writeText(STORAGE_KEYS.imagesAlways, on ? '1' : '0');
}

export function allowObrazkyFrom(address: string): void {
  const a = address.trim().toLowerCase();
  if (!a || imagePermission.odosielatelia.includes(a)) return;
  imagePermission.odosielatelia = [...imagePermission.odosielatelia, a].sort();
  writeJson(STORAGE_KEYS.imageSenders, imagePermission.odosielatelia);
}

export function removeObrazkyFrom(entry: string): void {
  imagePermission.odosielatelia = imagePermission.odosielatelia.filter((x) => x !== entry);
  writeJson(STORAGE_KEYS.imageSenders, imagePermission.odosielatelia);
}

export function obrazkyAllowed(address: string): boolean {
  if (imagePermission.vzdy) return true;
  const a = address.trim().toLowerCase();
  return a !== '' && imagePermission.odosielatelia.includes(a);
}
