// What the list's and the reader's actions work on: the shared state, the list's and the
// reader's own state, and the frame's loaders. The page has one; tests build their own.
import { loadFolders, refreshOutbox } from '../frame/accounts';
import { app, type AppState } from '../frame/appState.svelte';
import { reader, type ReaderState } from '../reader/readerState.svelte';
import { list, type ListState } from './listState.svelte';
import { visibleRows, type ShownRow } from './visibleRows';
import { accountGroupOf } from './folders';
import { accountById } from '../frame/appState.svelte';
import { calendar, CalendarState, loadCalendar } from '../calendar/calendarState.svelte';
import { contacts, ContactsState } from '../contacts/contactsState.svelte';
import { notices, NoticeState } from '../notifications/noticeState.svelte';
import { companionMail, CompanionMailState, loadCompanionThreads } from '../companionMail/mailView.svelte';

export interface MailWindow {
  app: AppState;
  list: ListState;
  reader: ReaderState;
  calendar: CalendarState;
  contacts: ContactsState;
  notices: NoticeState;
  companionMail: CompanionMailState;
  loadFolders(accountId: string): Promise<void>;
  refreshOutbox(): Promise<void>;
  loadCalendar(): Promise<void>;
  loadCompanionThreads(): Promise<void>;
}

export function makeMailWindow(
  state: AppState,
  l: ListState,
  r: ReaderState,
  cal: CalendarState = new CalendarState(),
  people: ContactsState = new ContactsState(),
  bell: NoticeState = new NoticeState(),
  cm: CompanionMailState = new CompanionMailState(),
): MailWindow {
  const w: MailWindow = {
    app: state,
    list: l,
    reader: r,
    calendar: cal,
    contacts: people,
    notices: bell,
    companionMail: cm,
    loadFolders: (id) => loadFolders(state, id),
    refreshOutbox: () => refreshOutbox(state),
    loadCalendar: () => loadCalendar(cal, state.profile),
    loadCompanionThreads: () => loadCompanionThreads(w),
  };
  return w;
}

export const mailWindow = makeMailWindow(app, list, reader, calendar, contacts, notices, companionMail);

// The shown rows of the window's list, from its current inputs.
export function shownRows(w: MailWindow, now?: Date): ShownRow[] {
  const { app: s, list: l } = w;
  const view = s.currentView;
  return visibleRows({
    rows: s.listRows,
    view,
    inGroup: (id) => {
      const a = accountById(id, s);
      return !!a && !!view && accountGroupOf(a, s.profile) === view.accountId;
    },
    search: l.search,
    time: l.time,
    from: l.customFrom,
    to: l.customTo,
    sort: s.sortBy,
    threads: s.profile?.appearance?.threads !== false,
    now,
  });
}
