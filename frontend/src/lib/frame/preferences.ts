// The view preferences the frame reads at set-up from local storage.
import { DEFAULT_COLUMN_WIDTHS, SORT_ORDERS, type AppState, type ColumnWidths, type SortOrder } from './appState.svelte';
import { STORAGE_KEYS, isStringList, readJson, readText } from './storage';

const isWidths = (v: unknown): v is ColumnWidths =>
  !!v &&
  typeof v === 'object' &&
  Number.isFinite((v as ColumnWidths).side) &&
  Number.isFinite((v as ColumnWidths).list) &&
  (v as ColumnWidths).side > 0 &&
  (v as ColumnWidths).list > 0;

export function readColumnWidths(): ColumnWidths {
  const w = readJson(STORAGE_KEYS.columnWidths, DEFAULT_COLUMN_WIDTHS, isWidths);
  return { side: w.side, list: w.list };
}

export function readSortOrder(): SortOrder {
  const v = readText(STORAGE_KEYS.sortBy);
  return (SORT_ORDERS as readonly string[]).includes(v ?? '') ? (v as SortOrder) : 'date_desc';
}

export function readPreferences(state: AppState): void {
  state.columnWidths = readColumnWidths();
  state.collapsedAccounts = readJson(STORAGE_KEYS.collapsedAccounts, [], isStringList);
  state.collapsedGroups = readJson(STORAGE_KEYS.collapsedGroups, [], isStringList);
  state.sortBy = readSortOrder();
}
