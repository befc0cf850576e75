// Calls that go straight to the shell's command call, past `callCommand` and so never answered
// by demo mode: the opener, the window's badge, event subscriptions, the updater and the
// question whether this copy may update itself. The opener's and the updater's failures carry
// GIO's and libcurl's words: their common cases are said in Slovak (libraryText).
import { invoke, listen, type Args, type EventHandler, type Unlisten } from '../ipc';
import { failureText } from './libraryText';

export { listen };
export type { EventHandler, Unlisten };

function plugin<T = unknown>(cmd: string, args?: Args): Promise<T> {
  return invoke<T>(cmd, args).catch((e: unknown) => {
    throw failureText(e);
  });
}

export function openUrl(url: string, withApp?: string): Promise<unknown> {
  return plugin('plugin:opener|open_url', { url, with: withApp });
}

export function openPath(path: string, withApp?: string): Promise<unknown> {
  return plugin('plugin:opener|open_path', { path, with: withApp });
}

export function revealInFolder(paths: string | string[]): Promise<unknown> {
  return plugin('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] });
}

// The unread count on the program's launcher entry; nothing clears it.
export function setBadgeCount(count: number | undefined): Promise<unknown> {
  return invoke('plugin:window|set_badge_count', { label: 'main', value: count });
}

let updatesAllowed: Promise<boolean> | undefined;

// Asked once per page life; true only when the answer is exactly true.
export function aktualizacieZAplikacie(): Promise<boolean> {
  updatesAllowed ??= invoke<unknown>('aktualizacie_z_aplikacie').then(
    (a) => a === true,
    () => false,
  );
  return updatesAllowed;
}

export interface UpdateOffer {
  version: string;
  currentVersion?: string;
  [key: string]: unknown;
}

// The updater's check: an offer, or null when this version is the newest.
export function checkForUpdate(timeoutMs: number): Promise<UpdateOffer | null> {
  return plugin<UpdateOffer | null>('plugin:updater|check', { timeout: timeoutMs });
}

// Downloads the offer the last check answered (`rid`), verifies and installs it.
export function installUpdate(rid: number): Promise<unknown> {
  return plugin('plugin:updater|download_and_install', { rid });
}

// Starts the program anew (after an installed update).
export function restartApp(): Promise<unknown> {
  return invoke('plugin:process|restart');
}

// The back end's in-app preview of a saved attachment (phone and tablet builds); true when it
// showed the file. Past demo mode, straight to the shell.
export function nahladPrilohy(cesta: string, voPelinari?: boolean): Promise<unknown> {
  return invoke('nahlad_prilohy', voPelinari ? { cesta, voPelinari: true } : { cesta });
}
