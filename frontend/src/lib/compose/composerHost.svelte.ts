// The main window's side of the composer: the sender picked in the composer, the forward being
// prepared and the mailto: links waiting for the open composer to close.
import type { ParsedMailto } from '../mail/mailto';

export class ComposerHost {
  // the account picked in the composer's From chooser, until that composer closes
  fromOverride = $state<string | null>(null);
  // a forward is being prepared (its attachments are fetched)
  forwarding = $state(false);
  // links that arrived while a composer was open, oldest first
  pendingMailto: ParsedMailto[] = [];
}

export const composerHost = new ComposerHost();
