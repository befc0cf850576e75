// Spam and not spam, optionally with a rule for the sender or the sender's domain that every
// device of the profile applies; deleting for good.
import { commandApi } from '../api/commandApi';
import type { Profile } from '../api/types';
import { showToast } from '../frame/toast';
import { actionRows, expandThreads, runBulk } from './bulk';
import { deletePhrase } from './phrases';
import type { MailWindow } from './mailWindow';
import { openFolder } from './navigation';

export interface SpamRule {
  id: string;
  druh: 'blok' | 'povol' | 'slovo';
  hodnota: string;
  ucet: string;
  vytvorene: string;
}

export interface SpamVerdict {
  skore: number;
  prah: number;
  dovody: string[];
}

// The reader explains a verdict that has reasons: always in the junk folder, elsewhere only
// when the score reached the threshold.
export const showsSpamBanner = (spam: SpamVerdict | null | undefined, folderRole: string): boolean =>
  !!spam && (spam.dovody?.length ?? 0) > 0 && (folderRole === 'Junk' || spam.skore >= spam.prah);

const newId = () => (typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : String(Date.now()));

// A copy of the profile with the rule in place of any older rule for the same value (word
// rules stay); the other spam settings are kept.
export function withSpamRule(profile: Profile, druh: 'blok' | 'povol', value: string, now = new Date()): Profile {
  const copy = structuredClone(profile) as Profile & { spam?: { pravidla?: SpamRule[]; [k: string]: unknown } };
  const v = value.trim().toLowerCase();
  const spam = (copy.spam ??= {});
  const kept = (spam.pravidla ?? []).filter((p) => !(p.hodnota === v && p.druh !== 'slovo'));
  spam.pravidla = [...kept, { id: newId(), druh, hodnota: v, ucet: '', vytvorene: now.toISOString() }];
  return copy;
}

export async function addSpamRule(w: MailWindow, druh: 'blok' | 'povol', value: string): Promise<void> {
  const profile = w.app.profile;
  if (!profile) return;
  // a plain copy: the shared state is a proxy
  const copy = withSpamRule(JSON.parse(JSON.stringify(profile)) as Profile, druh, value);
  await commandApi.setProfile(copy);
  w.app.profile = copy;
}

export function markSpam(w: MailWindow, withRule: boolean, value = ''): void {
  w.reader.spamMenuOpen = false;
  const rows = actionRows(w);
  if (rows.length === 0) return;
  if (!withRule) {
    void runBulk(w, 'junk', rows);
    return;
  }
  w.list.confirm = {
    title: 'Do spamu aj všetko budúce?',
    text:
      `Správa pôjde do Spamu a každá ďalšia nová správa od ${value} sa na všetkých tvojich zariadeniach presunie do Spamu ` +
      'hneď po stiahnutí (aj tie, čo už sú v doručených). Pravidlo zrušíš v Nastavenia → Pravidlá.',
    danger: 'Do spamu aj budúce',
    run: async () => {
      try {
        await addSpamRule(w, 'blok', value);
      } catch (e) {
        showToast(String(e), w.app);
        return;
      }
      await runBulk(w, 'junk', rows);
      try {
        const n = await commandApi.spamUplatnitTeraz();
        if (n > 0) {
          showToast(`Do spamu presunuté aj ďalšie: ${n}`, w.app);
          if (w.app.currentView) void openFolder(w, w.app.currentView);
        }
      } catch (e) {
        showToast(String(e), w.app);
      }
    },
  };
}

export async function markNotSpam(w: MailWindow, withRule: boolean): Promise<void> {
  w.reader.spamMenuOpen = false;
  const rows = actionRows(w);
  if (rows.length === 0) return;
  const sender = w.app.openRow?.from_email;
  if (withRule && sender) await addSpamRule(w, 'povol', sender).catch((e) => showToast(String(e), w.app));
  await runBulk(w, 'inbox', rows);
}

export function deleteForever(w: MailWindow): void {
  const rows = actionRows(w);
  if (rows.length === 0) return;
  const n = expandThreads(rows).length;
  w.list.confirm = {
    title: 'Vymazať navždy?',
    text: `${n} ${deletePhrase(n)} zo servera bez možnosti obnovy.`,
    danger: 'Vymazať navždy',
    run: () => runBulk(w, 'delete', rows),
  };
}
