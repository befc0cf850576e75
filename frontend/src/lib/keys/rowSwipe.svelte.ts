// Swiping a row by touch or by a two-finger trackpad: at most one row is swiped; a short pull
// closes again, a longer one leaves the row open with its buttons, a pull past the mark runs the
// direction's first action once the row has moved out (or back).
import { BUTTON_WIDTH, fullSwipeAction, swipeButtons, type ActionId, type SwipeSetting } from './swipe';

export const AXIS_SLOP_PX = 8;
export const AXIS_RATIO = 1.2;
export const FULL_MARK = 0.55;
export const OPEN_PX = 56;
export const LEAVE_MS = 200;
export const BACK_MS = 160;
export const CLOSE_MS = 220;
export const WHEEL_END_MS = 140;
export const DEFAULT_WIDTH = 320;
// Actions after which the row leaves the list.
const LEAVING = new Set<ActionId>(['archiv', 'kos', 'presunut', 'odlozit']);

export interface SwipeHooks {
  settings(): { right: SwipeSetting; left: SwipeSetting };
  haptika(druh: 0 | 1): void;
  fire(id: ActionId, key: string): void;
}

interface Drag {
  key: string;
  x: number;
  y: number;
  start: number;
  width: number;
  axis: 'undecided' | 'horizontal' | 'vertical';
}

export class RowSwipe {
  key = $state<string | null>(null);
  offset = $state(0);
  animating = $state(false);
  marked = $state(false);
  #drag: Drag | null = null;
  #wheelTimer: ReturnType<typeof setTimeout> | undefined;
  #wheelOffset = 0;

  constructor(private hooks: SwipeHooks) {}

  setting(offset: number): SwipeSetting {
    const s = this.hooks.settings();
    return offset >= 0 ? s.right : s.left;
  }

  openWidth(offset: number): number {
    return BUTTON_WIDTH * swipeButtons(this.setting(offset)).length;
  }

  start(key: string, x: number, y: number, width: number): void {
    if (this.key !== null && this.key !== key) this.close();
    this.#drag = { key, x, y, width: width > 0 ? width : DEFAULT_WIDTH, start: this.key === key ? this.offset : 0, axis: 'undecided' };
  }

  // A move of the finger; answers true when it is taken as a horizontal swipe (the caller then
  // prevents the default).
  move(x: number, y: number): boolean {
    const d = this.#drag;
    if (!d) return false;
    const dx = x - d.x;
    const dy = y - d.y;
    if (d.axis === 'undecided') {
      if (Math.abs(dx) < AXIS_SLOP_PX && Math.abs(dy) < AXIS_SLOP_PX) return false;
      d.axis = Math.abs(dx) > AXIS_RATIO * Math.abs(dy) ? 'horizontal' : 'vertical';
    }
    if (d.axis === 'vertical') {
      this.#drag = null;
      return false;
    }
    this.drag(dx);
    return true;
  }

  drag(dx: number): void {
    const d = this.#drag;
    if (!d) return;
    let offset = d.start + dx;
    if (swipeButtons(this.setting(offset)).length === 0) offset = 0;
    offset = Math.max(-d.width, Math.min(d.width, offset));
    const marked = fullSwipeAction(this.setting(offset)) !== null && Math.abs(offset) > FULL_MARK * d.width;
    if (marked !== this.marked) this.hooks.haptika(0);
    this.key = d.key;
    this.marked = marked;
    this.animating = false;
    this.offset = offset;
  }

  // Touch end or cancel.
  end(): void {
    const d = this.#drag;
    this.#drag = null;
    if (!d || d.axis !== 'horizontal') return;
    this.#finish(d);
  }

  #finish(d: Drag): void {
    if (this.marked) {
      const id = fullSwipeAction(this.setting(this.offset))!;
      const leaves = LEAVING.has(id);
      this.animating = true;
      this.offset = leaves ? Math.sign(this.offset) * d.width : 0;
      this.hooks.haptika(1);
      setTimeout(
        () => {
          this.key = null;
          this.offset = 0;
          this.marked = false;
          this.hooks.fire(id, d.key);
        },
        leaves ? LEAVE_MS : BACK_MS,
      );
    } else if (Math.abs(this.offset) > OPEN_PX) {
      this.animating = true;
      this.offset = Math.sign(this.offset) * this.openWidth(this.offset);
    } else this.close();
  }

  // Shows a row open with the buttons of one side (the demo's scenes).
  show(key: string, side: 'left' | 'right'): void {
    const sign = side === 'right' ? 1 : -1;
    this.key = key;
    this.animating = true;
    this.marked = false;
    this.offset = sign * this.openWidth(sign);
  }

  close(): void {
    this.animating = true;
    this.offset = 0;
    this.marked = false;
    setTimeout(() => {
      if (this.offset === 0) this.key = null;
    }, CLOSE_MS);
  }

  // A wheel event on a row: answers true when it belongs to a swipe (the caller then prevents
  // the default).
  wheel(key: string, deltaX: number, deltaY: number, width: number): boolean {
    if (!this.#drag && Math.abs(deltaY) >= Math.abs(deltaX)) return false;
    if (!this.#drag || this.#drag.key !== key) {
      this.start(key, 0, 0, width);
      this.#wheelOffset = 0;
    }
    this.#drag!.axis = 'horizontal';
    this.#wheelOffset -= deltaX;
    this.drag(this.#wheelOffset);
    clearTimeout(this.#wheelTimer);
    this.#wheelTimer = setTimeout(() => this.end(), WHEEL_END_MS);
    return true;
  }
}
