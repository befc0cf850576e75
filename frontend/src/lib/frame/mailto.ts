// The mailto gate: links that arrive before the first account load stay in the back end's
// queue; the first load opens the gate and drains them, later "pelinar://mailto" events drain
// again. Each link goes to the composer's mailto: opener; while the composer is not there the
// queue is left alone, so no link is lost.
import { commandApi } from '../api/commandApi';
import type { FrameSlots } from './slots';

export class MailtoGate {
  #open = false;
  constructor(private readonly slots: FrameSlots) {}

  get isOpen(): boolean {
    return this.#open;
  }

  open(): void {
    this.#open = true;
  }

  async drain(): Promise<void> {
    const opener = this.slots.openMailto;
    if (!this.#open || !opener) return;
    let urls: string[];
    try {
      urls = await commandApi.mailtoCakajuce();
    } catch {
      return;
    }
    for (const url of urls) if (typeof url === 'string') opener(url);
  }
}
