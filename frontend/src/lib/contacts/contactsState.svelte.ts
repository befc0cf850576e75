// The contacts view's state, kept while the window lives: the rows of the last search, the search
// text, the source filter, the contact whose card is open and the preset of an open new-contact
// form. Every keystroke searches; only the answer of the newest search fills the list.
import { commandApi } from '../api/commandApi';
import type { ContactRow } from '../api/types';
import type { SourceFilter } from './contactGroups';
import type { NewContactPreset } from './contactForms';

export const CONTACTS_LIMIT = 2000;

export class ContactsState {
  // Up to 2,000 rows, replaced whole by each search.
  rows = $state.raw<ContactRow[]>([]);
  search = $state('');
  filter = $state<SourceFilter>('all');
  selected = $state<ContactRow | null>(null);
  newPreset = $state<NewContactPreset | null>(null);
  #round = 0;

  async load(): Promise<void> {
    const round = ++this.#round;
    const rows = await commandApi.searchContacts(this.search, CONTACTS_LIMIT, true).catch(() => [] as ContactRow[]);
    if (round === this.#round) this.rows = rows;
  }

  // Whether the list last loaded holds this address (case aside).
  holdsAddress(address: string): boolean {
    const wanted = address.toLowerCase();
    return this.rows.some((r) => r.email.toLowerCase() === wanted);
  }
}

export const contacts = new ContactsState();
