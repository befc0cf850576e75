// Text of received mail for the model: quotes of earlier mails cut off, one message or a thread,
// and the findings of several checks merged for display.
import type { FullMessage } from '../api/types';
import { scanHiddenText } from './hiddenText';
import { stripQuotedText } from './quoted';
import type { AiNalez, AiText } from './types';

export { stripQuotedText };

type MailBody = Pick<FullMessage, 'html' | 'text'>;

export function mailToAiText(mail: MailBody, bezCitacii: boolean): AiText {
  const plain = mail.text ?? '';
  if (mail.html) {
    const scan = scanHiddenText(mail.html, bezCitacii);
    if (scan.text !== '' || plain === '') return scan;
  }
  return { text: bezCitacii ? stripQuotedText(plain) : plain, nalezy: [] };
}

export interface ThreadMail {
  od: string;
  datum: string;
  telo: MailBody;
}

export const THREAD_MAIL_LIMIT = 2500;

function slovakDateTime(datum: string): string {
  const d = new Date(datum);
  return Number.isNaN(d.getTime()) ? datum : d.toLocaleString('sk-SK');
}

export function threadToAiText(mails: ThreadMail[]): AiText {
  const parts: string[] = [];
  const nalezy: AiNalez[] = [];
  const kinds = new Set<string>();
  for (const mail of mails) {
    const one = mailToAiText(mail.telo, true);
    const text = one.text.length > THREAD_MAIL_LIMIT ? one.text.slice(0, THREAD_MAIL_LIMIT) + ' […]' : one.text;
    parts.push(`--- Od: ${mail.od} · ${slovakDateTime(mail.datum)}\n${text}`);
    for (const n of one.nalezy) {
      if (kinds.has(n.druh)) continue;
      kinds.add(n.druh);
      nalezy.push(n);
    }
  }
  return { text: parts.join('\n\n'), nalezy };
}

export function mergeNalezy(...lists: (AiNalez[] | null | undefined)[]): AiNalez[] {
  const out: AiNalez[] = [];
  const seen = new Set<string>();
  for (const list of lists)
    for (const n of list ?? []) {
      const key = `${n.druh}\u0000${n.popis}`;
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(n);
    }
  return out;
}
