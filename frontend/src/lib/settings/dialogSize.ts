// The settings dialog's size the user dragged it to: kept under "settingsSize", limited to at
// least 640 × 360 px and at most 96 % of the window; a double click forgets it.
import { STORAGE_KEYS, readJson, removeKey, writeJson } from '../frame/storage';

export interface DialogSize {
  w: number;
  h: number;
}

export const MIN_SIZE: DialogSize = { w: 640, h: 360 };
export const EDGES = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'] as const;
export type Edge = (typeof EDGES)[number];

const isSize = (v: unknown): v is DialogSize =>
  typeof v === 'object' && v !== null && Number.isFinite((v as DialogSize).w) && Number.isFinite((v as DialogSize).h);

export const readSize = (): DialogSize | null => readJson<DialogSize | null>(STORAGE_KEYS.settingsSize, null, isSize);
export const forgetSize = (): void => removeKey(STORAGE_KEYS.settingsSize);

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// The size after moving the mouse by (dx, dy) from a drag that started at `start` on `edge`.
export function dragSize(edge: Edge, start: DialogSize, dx: number, dy: number, view: DialogSize): DialogSize {
  let w = start.w;
  let h = start.h;
  if (edge.includes('e')) w += dx;
  if (edge.includes('w')) w -= dx;
  if (edge.includes('s')) h += dy;
  if (edge.includes('n')) h -= dy;
  return { w: Math.round(clamp(w, MIN_SIZE.w, view.w * 0.96)), h: Math.round(clamp(h, MIN_SIZE.h, view.h * 0.96)) };
}

// Handles that follow the mouse over the whole window while a button is held.
export function resizeHandles(rect: () => { width: number; height: number }, set: (s: DialogSize) => void) {
  return {
    edges: EDGES,
    start(edge: Edge, e: MouseEvent): void {
      e.preventDefault();
      const r = rect();
      const start = { w: r.width, h: r.height };
      const x = e.clientX;
      const y = e.clientY;
      let last = start;
      const move = (m: MouseEvent) => {
        last = dragSize(edge, start, m.clientX - x, m.clientY - y, { w: window.innerWidth, h: window.innerHeight });
        set(last);
      };
      const up = () => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
        writeJson(STORAGE_KEYS.settingsSize, last);
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
    },
  };
}
