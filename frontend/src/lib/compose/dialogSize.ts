// The composer dialog's size: the limits a drag is held to and the size the user last dragged
// it to, kept in local storage.
import { readJson, STORAGE_KEYS } from '../frame/storage';

export interface DialogSize {
  w: number;
  h: number;
}

export const MIN_SIZE: DialogSize = { w: 560, h: 420 };

// At most 96 % of the window, at least the minimum (which wins in a smaller window).
export function clampSize(size: DialogSize, windowWidth: number, windowHeight: number): DialogSize {
  return {
    w: Math.max(MIN_SIZE.w, Math.min(size.w, windowWidth * 0.96)),
    h: Math.max(MIN_SIZE.h, Math.min(size.h, windowHeight * 0.96)),
  };
}

const isSize = (v: unknown): v is DialogSize =>
  !!v && typeof v === 'object' && Number.isFinite((v as DialogSize).w) && Number.isFinite((v as DialogSize).h);

export function readStoredSize(): DialogSize | null {
  return readJson<DialogSize | null>(STORAGE_KEYS.composeSize, null, (v): v is DialogSize | null => isSize(v));
}
