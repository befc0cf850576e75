// Where a reply goes when the message asks for replies elsewhere (Reply-To): the sender's
// remembered choice, else the user's answer to a question that warns about another domain.
import type { FullMessage, Profile } from '../api/types';

export type ReplyChoice = 'from' | 'reply_to';

export interface ReplyTarget {
  to: string;
  inam: boolean;
  zPamate: boolean;
  inaDomena: boolean;
}

export interface ReplyQuestion {
  replyTo: string;
  from: string;
  odosielatel: string;
  inaDomena: boolean;
}

// The text inside the first pair of angle brackets, else the whole text; trimmed, lower case.
export function addressKey(text: string): string {
  const m = /<([^>]*)>/.exec(text);
  return (m ? m[1] : text).trim().toLowerCase();
}

const SECOND_LEVEL = new Set(['co', 'com', 'net', 'org', 'gov', 'ac', 'edu']);

export function registrableDomain(address: string): string {
  const at = address.indexOf('@');
  const labels = address
    .slice(at + 1)
    .toLowerCase()
    .split('.')
    .filter(Boolean);
  if (labels.length <= 2) return labels.join('.');
  const last = labels[labels.length - 1];
  const take = SECOND_LEVEL.has(labels[labels.length - 2]) && last.length === 2 ? 3 : 2;
  return labels.slice(-take).join('.');
}

// The part after the "@" of an address text.
export function domainOf(text: string): string {
  const a = addressKey(text);
  return a.slice(a.indexOf('@') + 1);
}

export interface ReplyTargetDeps {
  profile: Profile | null;
  ask(q: ReplyQuestion): Promise<{ choice: ReplyChoice; remember: boolean } | null>;
  saveProfile(p: Profile): Promise<void>;
  toast(text: string): void;
}

export async function replyTarget(mail: FullMessage, d: ReplyTargetDeps): Promise<ReplyTarget | null> {
  const replyTo = (mail.reply_to ?? '').trim();
  const sender = addressKey(mail.from);
  if (!replyTo || addressKey(replyTo) === sender) return { to: mail.from, inam: false, zPamate: false, inaDomena: false };
  const inaDomena = registrableDomain(addressKey(replyTo)) !== registrableDomain(sender);
  const remembered = (d.profile?.odpoved_na as Record<string, string> | undefined)?.[sender];
  if (remembered !== undefined) {
    const toFrom = remembered === 'from';
    return { to: toFrom ? mail.from : replyTo, inam: !toFrom, zPamate: true, inaDomena };
  }
  const answer = await d.ask({ replyTo, from: mail.from, odosielatel: sender, inaDomena });
  if (!answer) return null;
  if (answer.remember && d.profile) {
    const copy = JSON.parse(JSON.stringify(d.profile)) as Profile;
    copy.odpoved_na = { ...((copy.odpoved_na as Record<string, string>) ?? {}), [sender]: answer.choice };
    await d.saveProfile(copy).catch((e) => d.toast(String(e)));
  }
  const toFrom = answer.choice === 'from';
  return { to: toFrom ? mail.from : replyTo, inam: !toFrom, zPamate: false, inaDomena };
}

// The question "Komu odpovedať?" as the reader shows it: the dialog answers through
// `answerReply`; a new question answers an open one with none first.
export function askReplyQuestion(
  r: { replyQuestion: ReplyQuestion | null; answerReply: ((a: { choice: ReplyChoice; remember: boolean } | null) => void) | null },
  q: ReplyQuestion,
): Promise<{ choice: ReplyChoice; remember: boolean } | null> {
  r.answerReply?.(null);
  return new Promise((resolve) => {
    r.replyQuestion = q;
    r.answerReply = (a) => {
      r.replyQuestion = null;
      r.answerReply = null;
      resolve(a);
    };
  });
}
