// The link under the pointer or focus, the link whose sheet is open, and the moment until
// which link clicks are ignored (after a long press): one of each for the whole window.
import type { LinkInfo } from './linkAnalysis';

class LinkState {
  hovered = $state<LinkInfo | null>(null);
  sheet = $state<LinkInfo | null>(null);
  suppressClicksUntil = 0;
}

export const linkState = new LinkState();
