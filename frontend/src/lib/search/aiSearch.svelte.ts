// The AI search: the local AI turns the typed question into a search filter, the back end runs
// it over the cached mail and, on request, on the mail servers. The view open when the first
// search of a series began comes back when the search is cancelled.
import { commandApi } from '../api/commandApi';
import type { AiFilter } from '../api/types';
import type { ListView } from '../frame/appState.svelte';
import { showToast } from '../frame/toast';
import type { MailWindow } from '../list/mailWindow';
import { openFolder } from '../list/navigation';
import { closeReader } from '../reader/readerState.svelte';

export class AiSearch {
  filter = $state.raw<AiFilter | null>(null);
  note = $state('');
  serverSearched = $state(false);
  origin = $state.raw<ListView | null>(null);
  running = $state(false);
  serverRunning = $state(false);
  // the text of the last failure, shown by the AI notice
  error = $state('');
}

export const aiSearch = new AiSearch();

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function runAiSearch(w: MailWindow, a: AiSearch = aiSearch): Promise<void> {
  const text = w.list.search.trim();
  if (!text || a.running) return;
  a.running = true;
  a.error = '';
  a.note = '';
  a.serverSearched = false;
  try {
    const filter = await commandApi.aiHladanie(text);
    const [rows, note] = await commandApi.hladajFiltrom(filter);
    if (!a.origin && w.app.currentView) a.origin = { ...w.app.currentView };
    a.filter = filter;
    a.note = note;
    w.app.listRows = rows;
    closeReader(w.app);
    w.list.search = '';
  } catch (e) {
    a.error = errorText(e);
    showToast(`AI hľadanie: ${a.error}`, w.app);
  } finally {
    a.running = false;
  }
}

export async function serverSearch(w: MailWindow, a: AiSearch = aiSearch): Promise<void> {
  if (!a.filter || a.serverRunning) return;
  a.serverRunning = true;
  a.error = '';
  try {
    const [rows, note] = await commandApi.hladajNaServeri(a.filter, null);
    a.note = note;
    a.serverSearched = true;
    if (rows.length > 0) {
      w.app.listRows = rows;
      closeReader(w.app);
    }
  } catch (e) {
    a.error = errorText(e);
    showToast(`Archív na serveri: ${a.error}`, w.app);
  } finally {
    a.serverRunning = false;
  }
}

export function clearAiSearch(w: MailWindow, a: AiSearch = aiSearch): void {
  a.filter = null;
  a.note = '';
  a.serverSearched = false;
  const origin = a.origin;
  if (origin) {
    a.origin = null;
    void openFolder(w, origin);
  }
}
