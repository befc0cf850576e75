// Links and addresses that come from servers (companion items, calendar events, notifications)
// open only when they are web addresses: nothing else from a server reaches the opener.
import { openUrl } from '../api/shell';

export const SERVER_LINK_REFUSED = 'Odkaz zo servera sa otvára, len ak je to webová adresa (http alebo https).';

export function isWebAddress(text: string): boolean {
  try {
    const u = new URL(text.trim());
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}

export async function openServerLink(url: string, hlaska: (t: string) => void): Promise<void> {
  if (!isWebAddress(url)) {
    hlaska(SERVER_LINK_REFUSED);
    return;
  }
  await openUrl(url.trim()).catch((e) => hlaska(`Prehliadač sa nepodarilo otvoriť: ${String(e)}`));
}
