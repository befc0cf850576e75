// The message list's own state: how many rows are asked for, the search row's filters, the
// selection with its range anchor, and the dialogs the list opens.
import type { MessageRow } from '../api/types';
import { rowKey } from '../frame/appState.svelte';
import type { ShownRow, TimeFilter } from './visibleRows';

export const FIRST_LIMIT = 100;
export const OLDER_STEP = 200;

export type SheetMode = 'akcie' | 'presun' | 'odloz';

export interface ListConfirmRequest {
  title: string;
  text: string;
  danger: string;
  run: () => unknown;
}

export interface PendingUndo {
  text: string;
  run: () => unknown;
  timer: ReturnType<typeof setTimeout>;
  before: MessageRow[];
}

export class ListState {
  limit = $state(FIRST_LIMIT);
  search = $state('');
  time = $state<TimeFilter>('all');
  customFrom = $state('');
  customTo = $state('');
  filterBarOpen = $state(false);
  menuOpen = $state(false);
  drawerOpen = $state(false);
  // row keys; replaced whole on change
  selection = $state.raw<ReadonlySet<string>>(new Set());
  anchor = $state<string | null>(null);
  pending = $state.raw<PendingUndo | null>(null);
  sheet = $state.raw<{ row: ShownRow; mode: SheetMode } | null>(null);
  confirm = $state.raw<ListConfirmRequest | null>(null);

  clearSelection(): void {
    this.selection = new Set();
    this.anchor = null;
  }

  isSelected(row: MessageRow): boolean {
    return this.selection.has(rowKey(row));
  }

  // A click on a row's pick area: Shift with an anchor adds the range, else the row toggles.
  toggleSelect(row: MessageRow, shift: boolean, visible: MessageRow[]): void {
    const key = rowKey(row);
    const next = new Set(this.selection);
    const from = this.anchor === null ? -1 : visible.findIndex((r) => rowKey(r) === this.anchor);
    const to = visible.findIndex((r) => rowKey(r) === key);
    if (shift && from >= 0 && to >= 0) {
      for (let i = Math.min(from, to); i <= Math.max(from, to); i++) next.add(rowKey(visible[i]));
    } else if (next.has(key)) next.delete(key);
    else next.add(key);
    this.selection = next;
    this.anchor = key;
  }

  selectAll(visible: MessageRow[]): void {
    this.selection = this.selection.size === visible.length ? new Set() : new Set(visible.map(rowKey));
  }

  // The selected rows that are shown, in list order.
  selectedVisible<T extends MessageRow>(visible: T[]): T[] {
    return this.selection.size === 0 ? [] : visible.filter((r) => this.selection.has(rowKey(r)));
  }
}

export const list = new ListState();
