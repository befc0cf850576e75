// The scheduler's events and what the main window does on each. A failed subscription is
// ignored; payloads arrive parsed as data.
import { commandApi } from '../api/commandApi';
import { listen } from '../api/shell';
import type { OutboxSendEvent, SnoozeReturnEvent } from '../api/types';
import { refreshOutbox } from './accounts';
import type { AppState } from './appState.svelte';
import type { FrameSlots } from './slots';
import { showToast } from './toast';

const LIST_FOLLOWS_SCHEDULER = new Set(['__all__', 'INBOX', '__group__']);

const text = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));

export function sentLaterToast(p: Partial<OutboxSendEvent> | null): string {
  return p?.ok === true ? `Odoslané: ${text(p.subject)}` : `Odoslanie zlyhalo: ${text(p?.error)}`;
}

export function snoozeReturnedToast(p: Partial<SnoozeReturnEvent> | null): string {
  return `Vrátené do doručených: ${text(p?.subject) || text(p?.from)}`;
}

export function listenBackendEvents(state: AppState, slots: FrameSlots): Promise<unknown>[] {
  const ignore = () => undefined;
  return [
    listen('pelinar://planovac', () => {
      void refreshOutbox(state);
      commandApi.getProfile().then((p) => (state.profile = p), ignore);
      if (state.currentView && LIST_FOLLOWS_SCHEDULER.has(state.currentView.folder)) void slots.refreshList?.();
    }).catch(ignore),
    listen<OutboxSendEvent>('pelinar://odoslane-neskor', (e) => showToast(sentLaterToast(e.payload), state)).catch(ignore),
    listen<SnoozeReturnEvent>('pelinar://odlozene-vratene', (e) => showToast(snoozeReturnedToast(e.payload), state)).catch(
      ignore,
    ),
  ];
}
