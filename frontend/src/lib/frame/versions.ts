// Versions: reload once when the program reports a version other than the front end's own, and
// the start-up check for an update of the program.
import { commandApi } from '../api/commandApi';
import { aktualizacieZAplikacie, checkForUpdate } from '../api/shell';
import { frontendVersion, type AppState } from './appState.svelte';
import { isAndroid, isIos } from './platform';
import { STORAGE_KEYS, readText, writeText } from './storage';

// The session value allows at most one reload per program version while the window is open.
export async function reloadIfNewVersion(): Promise<void> {
  try {
    const version = await commandApi.appVersion();
    if (typeof version !== 'string' || version === '' || version === frontendVersion) return;
    if (readText(STORAGE_KEYS.reloadedFor, 'session') === version) return;
    writeText(STORAGE_KEYS.reloadedFor, version, 'session');
    await commandApi.reloadFresh();
  } catch {
    // the page stays as it is
  }
}

export const UPDATE_CHECK_MS = 15_000;

// Nothing on phones (this desktop build has no release feed of theirs); on the desktop the
// shell's updater is asked when this copy may update itself. Every failure is ignored.
export async function startupUpdateCheck(state: AppState): Promise<void> {
  if (isIos() || isAndroid()) return;
  try {
    if (!(await aktualizacieZAplikacie())) return;
    const offer = await checkForUpdate(UPDATE_CHECK_MS);
    if (offer && typeof offer.version === 'string' && offer.version) state.newVersion = offer.version;
    else state.newestVersion = true;
  } catch {
    // no notice
  }
}
