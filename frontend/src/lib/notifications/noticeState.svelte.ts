// The notification detail: the chosen notification and the work item it points to. Item requests
// may overlap (another notification or related item chosen before the answer came); only the
// answer of the latest request fills the detail.
import { commandApi } from '../api/commandApi';
import type { ZorveloNotifikacia, ZorveloPolozka } from '../api/types';
import { errorText as companionErrorText } from '../zorvelo/zorveloView';
import { itemFromLink } from './notifications';

export class NoticeState {
  selected = $state<ZorveloNotifikacia | null>(null);
  item = $state<ZorveloPolozka | null>(null);
  itemError = $state('');
  itemLoading = $state(false);
  #request = 0;

  open(n: ZorveloNotifikacia): Promise<void> {
    this.selected = n;
    this.#forgetItem();
    const target = itemFromLink(n);
    return target ? this.loadItem(target.kind, target.id, n.partner_id ?? 0) : Promise.resolve();
  }

  async loadItem(kind: string, id: number, partner = 0): Promise<void> {
    const request = ++this.#request;
    this.item = null;
    this.itemError = '';
    this.itemLoading = true;
    try {
      const item = await commandApi.zorveloPolozka(kind, id, partner);
      if (request === this.#request) this.item = item;
    } catch (e) {
      if (request === this.#request) this.itemError = companionErrorText(e);
    } finally {
      if (request === this.#request) this.itemLoading = false;
    }
  }

  // Any view change and the reader's back action.
  clear(): void {
    this.selected = null;
    this.#forgetItem();
  }

  #forgetItem(): void {
    this.#request++;
    this.item = null;
    this.itemError = '';
    this.itemLoading = false;
  }
}

export const notices = new NoticeState();
