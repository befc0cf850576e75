// The tone and length a reply proposal was last written in, remembered per recipient and per
// account in the page's local storage, so the next proposal for them starts the same way.
export interface TonVolba {
  ton: string;
  dlzka: string;
}

export const TONY: [string, string][] = [
  ['neutralny', 'Neutrálne'],
  ['formalny', 'Formálne'],
  ['priatelsky', 'Priateľsky'],
];

export const DLZKY: [string, string][] = [
  ['strucna', 'Stručne'],
  ['stredna', 'Stredne'],
  ['podrobna', 'Podrobne'],
];

export const DEFAULT_TON: TonVolba = { ton: 'neutralny', dlzka: 'stredna' };

export const TON_STORAGE_KEY = 'pelinar.ai.ton';
const SENDER_LIMIT = 300;

const TON_TEXT: Record<string, string> = {
  formalny: 'tón formálny a profesionálny, vykanie',
  priatelsky: 'tón priateľský, ľudský a srdečný',
};
const DLZKA_TEXT: Record<string, string> = {
  strucna: 'veľmi stručne, najviac 2–3 krátke vety',
  podrobna: 'podrobnejšie, 6–10 viet, odpovedz na všetky body',
};

type Memory = Record<string, TonVolba>;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function load(): Memory {
  try {
    const parsed: unknown = JSON.parse(storage()?.getItem(TON_STORAGE_KEY) ?? '{}');
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Memory) : {};
  } catch {
    return {};
  }
}

// "Jana <Jana@Firma.sk>, Peter <p@x.sk>" → "jana@firma.sk"
export function tonAddress(text: string): string {
  const t = text ?? '';
  const angle = /<([^>]*)>/.exec(t);
  return (angle ? angle[1] : t).split(',')[0].trim().toLowerCase();
}

function valid(v: unknown): v is TonVolba {
  const c = v as TonVolba;
  return (
    !!c &&
    typeof c === 'object' &&
    TONY.some(([id]) => id === c.ton) &&
    DLZKY.some(([id]) => id === c.dlzka)
  );
}

export function tonFor(sender: string, accountId: string | number | null | undefined): TonVolba {
  const memory = load();
  const address = tonAddress(sender);
  const found = (address && memory['od:' + address]) || (accountId != null && accountId !== '' ? memory['ucet:' + accountId] : undefined);
  if (!found) return { ...DEFAULT_TON };
  return valid(found) ? { ton: found.ton, dlzka: found.dlzka } : { ...DEFAULT_TON };
}

export function rememberTon(choice: TonVolba, recipient: string, accountId: string | number | null | undefined): void {
  try {
    const memory = load();
    const address = tonAddress(recipient);
    const value = { ton: choice.ton, dlzka: choice.dlzka };
    if (address) {
      delete memory['od:' + address];
      memory['od:' + address] = value;
    }
    if (accountId != null && accountId !== '') memory['ucet:' + accountId] = value;
    const senders = Object.keys(memory).filter((k) => k.startsWith('od:'));
    for (const old of senders.slice(0, Math.max(0, senders.length - SENDER_LIMIT))) delete memory[old];
    storage()?.setItem(TON_STORAGE_KEY, JSON.stringify(memory));
  } catch {
    // A storage that cannot be written only forgets the choice.
  }
}

export function tonInstruction(choice: TonVolba): string {
  return [TON_TEXT[choice.ton] ?? '', DLZKA_TEXT[choice.dlzka] ?? ''].filter((p) => p !== '').join('; ');
}

export function tonLabel(choice: TonVolba): string {
  const label = (list: [string, string][], id: string) => list.find(([k]) => k === id)?.[1] ?? id;
  return `${label(TONY, choice.ton)} · ${label(DLZKY, choice.dlzka)}`;
}
