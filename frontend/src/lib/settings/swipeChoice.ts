// The swipe controls of the appearance section: each writes the direction's text form through
// parseSwipe/encodeSwipe, read with that direction's own default.
import { encodeSwipe, parseSwipe, type ActionId, type SwipeSetting } from '../keys/swipe';

const dedupe = (ids: ActionId[]): ActionId[] => ids.filter((id, i) => id && ids.indexOf(id) === i);
const firstOr = (s: SwipeSetting): ActionId => (s.akcie[0] && s.akcie[0] !== 'nic' ? s.akcie[0] : 'kos');

// "Jedna akcia": the current first action (kôš when there is none).
export function oneActionMode(text: string | undefined, fallback: SwipeSetting): string {
  const s = parseSwipe(text, fallback);
  return encodeSwipe({ rezim: 'akcia', akcie: [s.akcie[0] ?? 'kos'], plne: 'prva' });
}

// "Ponuka tlačidiel": the current actions when there are several, else the first and the star.
export function menuMode(text: string | undefined, fallback: SwipeSetting): string {
  const s = parseSwipe(text, fallback);
  const akcie = s.akcie.length > 1 ? s.akcie : dedupe([firstOr(s), 'hviezdicka']);
  return encodeSwipe({ rezim: 'ponuka', akcie, plne: s.plne });
}

export function oneAction(id: ActionId): string {
  return encodeSwipe({ rezim: 'akcia', akcie: [id], plne: 'prva' });
}

// A menu slot: the action at that position, or none ("" = "— bez tretieho —"); empty entries
// and later repeats go.
export function menuSlot(text: string | undefined, fallback: SwipeSetting, position: number, id: ActionId | ''): string {
  const s = parseSwipe(text, fallback);
  const akcie = [...s.akcie] as Array<ActionId | ''>;
  akcie[position] = id;
  return encodeSwipe({ ...s, rezim: 'ponuka', akcie: dedupe(akcie.filter((a): a is ActionId => !!a)) });
}

export function menuFull(text: string | undefined, fallback: SwipeSetting, full: boolean): string {
  const s = parseSwipe(text, fallback);
  return encodeSwipe({ ...s, plne: full ? 'prva' : 'nic' });
}
