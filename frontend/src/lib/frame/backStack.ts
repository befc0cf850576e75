// On narrow windows every overlay that opens gets a history entry, so the system's back
// gesture closes the topmost one; closing an overlay in the interface takes its entry back.

export interface HistoryLike {
  readonly state: unknown;
  pushState(data: unknown, unused: string): void;
  back(): void;
}

export class BackStack {
  #entries: Array<{ n: number; id: string; close: () => void }> = [];
  #next = 1;
  // history steps back that this stack made itself (their popstate is not the user's)
  #ownSteps = 0;

  constructor(private history: HistoryLike, private narrow: () => boolean) {}

  get size(): number {
    return this.#entries.length;
  }

  opened(id: string, close: () => void): void {
    if (!this.narrow()) return;
    const n = this.#next++;
    this.#entries.push({ n, id, close });
    try {
      this.history.pushState({ vb: n }, '');
    } catch {
      // no history entry: it closes only through the interface
    }
  }

  closed(id: string): void {
    if (!this.narrow()) return;
    const i = this.#entries.findIndex((e) => e.id === id);
    if (i < 0) return;
    const top = i === this.#entries.length - 1;
    this.#entries.splice(i, 1);
    const state = this.history.state as { vb?: unknown } | null;
    if (top && state && state.vb !== undefined) {
      this.#ownSteps++;
      try {
        this.history.back();
      } catch {
        this.#ownSteps--;
      }
    }
  }

  popstate(): void {
    if (this.#ownSteps > 0) {
      this.#ownSteps--;
      return;
    }
    const top = this.#entries.pop();
    top?.close();
  }
}

export function narrowMode(): boolean {
  return /Android/i.test(globalThis.navigator?.userAgent ?? '') || !!globalThis.matchMedia?.('(max-width: 760px)').matches;
}
