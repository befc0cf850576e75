// How an answer of the model is laid out: which findings are alerts, where its links stand in
// the text (they are shown, never opened), the footer, and the answer as editor paragraphs.
import type { AiNalez, AiOdkaz, AiVysledok } from './types';

export const ALERT_KINDS = new Set([
  'skryty_text',
  'html_komentar',
  'neviditelne_znaky',
  'pokyn_pre_ai',
  'odkaz_navyse',
  'adresa_navyse',
  'vystup_pokyn',
]);

export type TextPart = { text: string } | { text: string; odkaz: AiOdkaz };

// The text cut into plain runs and links: from each position, the link whose URL occurs first.
export function markLinks(text: string, odkazy: AiOdkaz[]): TextPart[] {
  const parts: TextPart[] = [];
  let pos = 0;
  for (;;) {
    let best: { at: number; odkaz: AiOdkaz } | null = null;
    for (const odkaz of odkazy) {
      if (!odkaz.url) continue;
      const at = text.indexOf(odkaz.url, pos);
      if (at >= 0 && (!best || at < best.at)) best = { at, odkaz };
    }
    if (!best) break;
    if (best.at > pos) parts.push({ text: text.slice(pos, best.at) });
    parts.push({ text: best.odkaz.url, odkaz: best.odkaz });
    pos = best.at + best.odkaz.url.length;
  }
  if (pos < text.length) parts.push({ text: text.slice(pos) });
  return parts;
}

export function linkTooltip(odkaz: AiOdkaz): string {
  return 'Odkaz z AI sa neotvára. Skutočný cieľ: ' + (odkaz.host || odkaz.url);
}

export function footerText(v: AiVysledok, others: AiNalez[]): string {
  const where = v.mimo_zariadenia ? `Ollama mimo zariadenia (${v.model})` : `Ollama v zariadení (${v.model})`;
  return [where, ...others.map((n) => n.popis), 'AI nič neodošle ani neotvorí, je to len návrh'].join(' · ');
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// The model's text as editor HTML: paragraphs at blank lines, line breaks kept.
export function answerParagraphs(text: string): string {
  return (text ?? '')
    .trim()
    .split(/\n{2,}/)
    .map((part) => `<p>${escapeHtml(part).replace(/\n/g, '<br>')}</p>`)
    .join('');
}
