// The one confirm question of the window. Only one request is ever pending: a new request
// answers the pending one false first, so a second request silently cancels the first.

export interface ConfirmRequest {
  nadpis: string;
  text?: string;
  riadky?: Array<{ popis: string; hodnota: string }>;
  ano: string;
  // absent: "Zrušiť"; the empty text: no cancel button at all
  nie?: string;
  nebezpecne?: boolean;
}

export class ConfirmQueue {
  pending = $state<ConfirmRequest | null>(null);
  #resolve: ((v: boolean) => void) | null = null;

  ask(request: ConfirmRequest): Promise<boolean> {
    this.answer(false);
    this.pending = request;
    return new Promise((resolve) => {
      this.#resolve = resolve;
    });
  }

  answer(value: boolean): void {
    const resolve = this.#resolve;
    if (!resolve) return;
    this.#resolve = null;
    this.pending = null;
    resolve(value);
  }
}

export const confirmQueue = new ConfirmQueue();

export function askConfirm(request: ConfirmRequest): Promise<boolean> {
  return confirmQueue.ask(request);
}

export function answerConfirm(value: boolean): void {
  confirmQueue.answer(value);
}
