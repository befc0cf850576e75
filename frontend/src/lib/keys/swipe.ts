// The swipe actions of a row, the text form in which the profile keeps each direction's
// choice, and the buttons a swiped row reveals.
import type { SwipeId } from '../list/rowActions';

export type ActionId = Exclude<SwipeId, 'viac'>;

export interface SwipeAction {
  nazov: string;
  kratko: string;
  ikona: string;
  farba: string;
}

export const swipeActionTable: Record<ActionId, SwipeAction> = {
  prepnut_citanie: { nazov: 'Prečítané / neprečítané', kratko: 'Prečítané', ikona: 'unread', farba: '#0040DD' },
  precitane: { nazov: 'Označiť ako prečítané', kratko: 'Prečítané', ikona: 'check', farba: '#0040DD' },
  neprecitane: { nazov: 'Označiť ako neprečítané', kratko: 'Neprečítané', ikona: 'unread', farba: '#0040DD' },
  archiv: { nazov: 'Archivovať', kratko: 'Archív', ikona: 'archive', farba: '#8944AB' },
  kos: { nazov: 'Do koša', kratko: 'Kôš', ikona: 'trash', farba: '#D70015' },
  hviezdicka: { nazov: 'Hviezdička', kratko: 'Hviezdička', ikona: 'star', farba: '#B25000' },
  presunut: { nazov: 'Presunúť do priečinka', kratko: 'Presunúť', ikona: 'folder', farba: '#3634A3' },
  odlozit: { nazov: 'Odložiť', kratko: 'Odložiť', ikona: 'clock', farba: '#007D8F' },
  nic: { nazov: 'Nič (vypnuté)', kratko: '', ikona: 'none', farba: 'transparent' },
};
export const MORE_BUTTON: SwipeAction = { nazov: 'Viac', kratko: 'Viac', ikona: 'menu', farba: '#636366' };
export const SETTINGS_ORDER: ActionId[] = ['prepnut_citanie', 'neprecitane', 'precitane', 'archiv', 'kos', 'hviezdicka', 'presunut', 'odlozit', 'nic'];

export interface SwipeSetting {
  rezim: 'akcia' | 'ponuka';
  akcie: ActionId[];
  plne: 'prva' | 'nic';
}

export const DEFAULT_RIGHT: SwipeSetting = { rezim: 'akcia', akcie: ['prepnut_citanie'], plne: 'prva' };
export const DEFAULT_LEFT: SwipeSetting = { rezim: 'ponuka', akcie: ['kos', 'hviezdicka'], plne: 'prva' };

const isAction = (id: string): id is ActionId => Object.hasOwn(swipeActionTable, id);
const copy = (s: SwipeSetting): SwipeSetting => ({ ...s, akcie: [...s.akcie] });

export function parseSwipe(text: string | null | undefined, fallback: SwipeSetting): SwipeSetting {
  if (!text) return copy(fallback);
  if (text.startsWith('ponuka:')) {
    const [ids, full] = text.slice('ponuka:'.length).split('|');
    const akcie = ids.split(',').filter((id): id is ActionId => isAction(id) && id !== 'nic').slice(0, 3);
    if (akcie.length === 0) return copy(fallback);
    return { rezim: 'ponuka', akcie, plne: full === 'nic' ? 'nic' : 'prva' };
  }
  if (isAction(text)) return { rezim: 'akcia', akcie: [text], plne: 'prva' };
  return copy(fallback);
}

export function encodeSwipe(s: SwipeSetting): string {
  const ids = s.akcie.filter((id) => id !== 'nic');
  if (s.rezim === 'ponuka' && ids.length > 0) return `ponuka:${ids.slice(0, 3).join(',')}|${s.plne}`;
  return s.akcie[0] ?? 'nic';
}

export type ButtonId = ActionId | 'viac';

export function swipeButtons(s: SwipeSetting): ButtonId[] {
  if (s.akcie.length === 0 || s.akcie[0] === 'nic') return [];
  return s.rezim === 'ponuka' ? [...s.akcie, 'viac'] : [s.akcie[0]];
}

export function fullSwipeAction(s: SwipeSetting): ActionId | null {
  if (s.rezim === 'ponuka' && s.plne === 'nic') return null;
  const first = s.akcie[0];
  return first && first !== 'nic' ? first : null;
}

export const BUTTON_WIDTH = 76;
export const swipeSettings = (appearance: { swipe_right?: string; swipe_left?: string } | undefined) => ({
  right: parseSwipe(appearance?.swipe_right, DEFAULT_RIGHT),
  left: parseSwipe(appearance?.swipe_left, DEFAULT_LEFT),
});
