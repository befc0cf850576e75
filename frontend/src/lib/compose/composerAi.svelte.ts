// The composer's AI help: a reply proposal in a remembered tone and length, rewrites of the text
// written so far, and the undo of the last change. The model's answer replaces the editor's
// text; the text before it is kept for "Vrátiť".
import { commandApi } from '../api/commandApi';
import { rememberTon, tonInstruction, type TonVolba } from '../ai/aiTon';
import { answerParagraphs } from '../ai/answerView';
import { errorText } from '../ai/errors';
import { scanHiddenText } from '../ai/hiddenText';
import { mergeNalezy } from '../ai/mailText';
import { isLocalAiUrl } from '../ai/settingsView';
import type { AiNalez, AiNastavenie, AiVysledok } from '../ai/types';
import { count } from '../text/plural';

export const REWRITES: [string, string][] = [
  ['strucnejsie', 'Stručnejšie'],
  ['formalnejsie', 'Formálnejšie'],
  ['priatelskejsie', 'Priateľskejšie'],
  ['oprav', 'Opraviť gramatiku'],
  ['preloz_en', 'Preložiť do angličtiny'],
  ['preloz_sk', 'Preložiť do slovenčiny'],
];

export interface AiTaskInput {
  task: string;
  // the editor's HTML, or for a reply proposal the quoted message being answered
  html: string;
  extra?: string;
  ton?: TonVolba;
  recipient: string;
  accountId: string;
  // the account's Sent folder when the style samples may be used
  sentFolder: string | null;
}

// What the model's text came with, shown under the editor.
export interface AiNote {
  v: AiVysledok;
  nalezy: AiNalez[];
}

function plainLength(html: string): number {
  return html.replace(/<[^>]*>/g, '').trim().length;
}

export function whereNote(ai: AiNastavenie | undefined): string {
  const remote = ai?.suhlas_mimo_zariadenia === true && !isLocalAiUrl(ai?.ollama_url);
  return (remote ? 'Pozor: AI beží na inom počítači (Nastavenia → AI) — text tam odíde.' : 'Beží v zariadení, text nikam neodchádza.') + ' AI len navrhne text, odosielaš ty.';
}

export function styleNote(v: AiVysledok): string {
  const n = v.styl_ukazok ?? 0;
  const style = n > 0 ? ` v tvojom štýle (${count(n, 'ukazka')} z Odoslaných)` : '';
  return `Text navrhla AI${style} — prečítaj ho a skontroluj príjemcov. Nič sa neodošle, kým neklikneš Odoslať.`;
}

export class ComposerAi {
  busy = $state(false);
  message = $state('');
  // the text before the last AI change, for "Vrátiť"
  undo = $state<string | null>(null);
  note = $state.raw<AiNote | null>(null);

  constructor(initial: AiNote | null = null) {
    this.note = initial;
  }

  // Runs one task; answers the editor's new HTML, or null when nothing changed.
  async run(input: AiTaskInput, currentBody: string): Promise<string | null> {
    if (this.busy) return null;
    const reply = input.task === 'odpoved';
    const source = reply ? scanHiddenText(input.html, false) : { text: input.html, nalezy: [] };
    if (plainLength(source.text) < 2) {
      this.message = reply ? 'Nie je na čo odpovedať.' : 'Najprv niečo napíš.';
      return null;
    }
    let extra = input.extra ?? '';
    let styl: unknown = null;
    if (reply && input.ton) {
      rememberTon(input.ton, input.recipient, input.accountId);
      extra = [tonInstruction(input.ton), extra].filter((p) => p !== '').join('; ');
      if (input.sentFolder) styl = { account_id: input.accountId, folder: input.sentFolder };
    }
    this.busy = true;
    this.message = '';
    try {
      const lang = input.task === 'preloz_en' ? 'en' : 'sk';
      const v = (await commandApi.aiRun(input.task, source.text, extra, lang, styl)) as unknown as AiVysledok;
      this.undo = currentBody;
      this.note = { v, nalezy: mergeNalezy(source.nalezy, v.nalezy) };
      return answerParagraphs(v.text);
    } catch (e) {
      this.message = errorText(e);
      return null;
    } finally {
      this.busy = false;
    }
  }

  takeUndo(): string | null {
    const previous = this.undo;
    this.undo = null;
    return previous;
  }
}

// A reply proposed in the reader arrives with the answer and all findings.
export function noteOfProposal(zAi: unknown): AiNote | null {
  const v = zAi as (AiVysledok & { vsetkyNalezy?: AiNalez[] }) | null | undefined;
  if (!v || typeof v.text !== 'string') return null;
  return { v, nalezy: v.vsetkyNalezy ?? v.nalezy ?? [] };
}
