// The root component's wiring: set-up, the start-up sequence, every timer and window listener,
// and the switches of demo mode. The algorithms live in their own files; this one says when
// each runs.
import { commandApi } from '../api/commandApi';
import { listen } from '../api/shell';
import { readDemoRequest, runDemoScene } from '../demo/scene';
import { ukazkaOn, ukazkaStart, ukazkaStop } from '../demo/flag';
import { loadAccounts, loadFolders, refreshOutbox, type AccountLoader } from './accounts';
import { app, type AppState } from './appState.svelte';
import { listenBackendEvents } from './backendEvents';
import { BadgeWatch } from './badge';
import { companionImport, loadCompanionMailboxes, pollNotifikacie } from './companion';
import { MailtoGate } from './mailto';
import { NewMailCheck } from './newMail';
import { readPreferences } from './preferences';
import { profileSyncPull } from './profileSync';
import { slots as registeredSlots, type FrameSlots } from './slots';
import { reloadIfNewVersion, startupUpdateCheck } from './versions';

// When each timer of the root component first runs and how often it repeats (ms).
export const TIMERS = {
  flight: 600,
  notificationPoll: { first: 2_000, every: 60_000 },
  newMail: { first: 8_000, every: 180_000 },
  attachmentNames: 20_000,
  profileSync: { first: 300_000, every: 300_000 },
  companionImport: { first: 1_800_000, every: 1_800_000 },
  updateCheck: 4_000,
} as const;

export class Frame implements AccountLoader {
  readonly gate: MailtoGate;
  readonly newMail: NewMailCheck;
  readonly badge = new BadgeWatch();
  #firstLoadDone = false;
  #stops: Array<() => void> = [];

  constructor(
    readonly state: AppState = app,
    readonly slots: FrameSlots = registeredSlots,
  ) {
    this.gate = new MailtoGate(slots);
    this.newMail = new NewMailCheck(state);
  }

  loadAccounts = (): Promise<void> => loadAccounts(this);
  loadFolders = (accountId: string): Promise<void> => loadFolders(this.state, accountId);
  refreshOutbox = (): Promise<void> => refreshOutbox(this.state);

  firstLoad(): void {
    if (this.#firstLoadDone) return;
    this.#firstLoadDone = true;
    this.gate.open();
    void this.gate.drain();
  }

  // Before the root component is attached to the page.
  setUp(location: { search: string } = globalThis.location): void {
    readPreferences(this.state);
    this.state.demoOn = ukazkaOn();
    const flush = () => void this.slots.flushPendingUndo?.();
    this.#on(document, 'visibilitychange', () => document.visibilityState === 'hidden' && flush());
    this.#on(window, 'pagehide', flush);
    if (new URLSearchParams(location.search).get('flight') === '1') this.#after(TIMERS.flight, () => (this.state.flightOn = true));
  }

  // When the root component is attached: everything starts at once, in this order.
  start(): void {
    void reloadIfNewVersion();
    void this.refreshOutbox();
    listenBackendEvents(this.state, this.slots);
    listen('pelinar://mailto', () => void this.gate.drain()).catch(() => undefined);
    void this.#startChain();
    this.#startTimers();
  }

  stop(): void {
    for (const stop of this.#stops.splice(0)) stop();
  }

  async #startChain(): Promise<void> {
    let scene = '';
    try {
      scene = await readDemoRequest(this.state);
    } catch {
      // no demo request
    }
    try {
      await this.loadAccounts();
    } catch {
      return;
    }
    void runDemoScene(scene, this.state, this.slots);
    void profileSyncPull(this.state, this.loadAccounts, true);
    void companionImport(this.state);
    void loadCompanionMailboxes(this.state);
    this.#after(TIMERS.updateCheck, () => void startupUpdateCheck(this.state));
  }

  #startTimers(): void {
    const s = this.state;
    this.#every(TIMERS.notificationPoll, () => void pollNotifikacie(s));
    this.#every(TIMERS.newMail, () => void this.newMail.run());
    this.#after(TIMERS.attachmentNames, () => void commandApi.doplnitNazvyPriloh(60).catch(() => undefined));
    this.#every(TIMERS.profileSync, () => void profileSyncPull(s, this.loadAccounts, false));
    this.#every(TIMERS.companionImport, () => void companionImport(s));
    this.#on(window, 'focus', () => void pollNotifikacie(s, true));
    this.#on(window, 'keydown', (e) => void this.slots.shortcuts?.(e as KeyboardEvent));
    this.#on(window, 'popstate', (e) => void this.slots.backStep?.(e as PopStateEvent));
  }

  // ------------------------------------------------------------ demo mode and new accounts
  startDemo = async (): Promise<void> => {
    ukazkaStart();
    this.state.demoOn = true;
    this.#clearMailState();
    await this.loadAccounts().catch(() => undefined);
  };

  stopDemo = async (): Promise<void> => {
    ukazkaStop();
    this.state.demoOn = false;
    this.state.openRow = null;
    this.state.openMail = null;
    this.#clearMailState();
    await this.loadAccounts().catch(() => undefined);
  };

  // The account dialog added an account (which ends demo mode on its way).
  accountAdded = async (): Promise<void> => {
    this.state.addAccountOpen = false;
    this.state.demoOn = ukazkaOn();
    this.#clearMailState();
    await this.loadAccounts().catch(() => undefined);
  };

  #clearMailState(): void {
    this.state.currentView = null;
    this.state.listRows = [];
    this.state.foldersByAccount = {};
  }

  // ------------------------------------------------------------ timers and listeners
  #after(ms: number, fn: () => void): void {
    const t = setTimeout(fn, ms);
    this.#stops.push(() => clearTimeout(t));
  }

  #every(t: { first: number; every: number }, fn: () => void): void {
    let interval: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      fn();
      interval = setInterval(fn, t.every);
    }, t.first);
    this.#stops.push(() => {
      clearTimeout(first);
      if (interval !== undefined) clearInterval(interval);
    });
  }

  #on(target: EventTarget, type: string, fn: (e: Event) => void): void {
    target.addEventListener(type, fn);
    this.#stops.push(() => target.removeEventListener(type, fn));
  }
}
