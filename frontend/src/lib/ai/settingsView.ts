// The AI settings tab's fixed tables and the small computations behind what it shows.
import type { AiNastavenie } from './types';

export const DEFAULT_OLLAMA_URL = 'http://127.0.0.1:11434';

export const AI_DEFAULTS: Required<Pick<AiNastavenie, 'enabled' | 'provider' | 'ollama_model' | 'ollama_url' | 'ollama_autostart'>> = {
  enabled: true,
  provider: 'auto',
  ollama_model: '',
  ollama_url: DEFAULT_OLLAMA_URL,
  ollama_autostart: true,
};

export const MODEL_SIZES: Record<string, string> = {
  'gemma3:1b': '0,8 GB',
  'gemma3:4b': '3,3 GB',
  'gemma3:12b': '8,1 GB',
  'qwen3:4b': '2,6 GB',
  'llama3.1:8b': '4,9 GB',
};

const PULL_STATUS: Record<string, string> = {
  'pulling manifest': 'Zisťujem, čo treba stiahnuť…',
  'verifying sha256 digest': 'Overujem stiahnuté dáta…',
  'writing manifest': 'Zapisujem…',
  'removing any unused layers': 'Upratujem…',
  success: 'Hotovo',
  hotovo: 'Hotovo',
};

export interface AiPullProgress {
  model: string;
  status: string;
  percent: number;
  hotovo_mb: number;
  spolu_mb: number;
}

export function recommendedModel(ramGb: number): string {
  if (ramGb >= 32) return 'gemma3:12b';
  if (ramGb >= 12) return 'gemma3:4b';
  return 'gemma3:1b';
}

const LOCAL_URL = /^https?:\/\/(127\.|localhost|\[::1\])/i;

export function isLocalAiUrl(url: string | null | undefined): boolean {
  return LOCAL_URL.test(url || 'http://127.0.0.1');
}

export function progressText(p: AiPullProgress | null): string {
  if (!p) return 'Pripájam sa k Ollame…';
  if (p.status.startsWith('pulling ') && p.spolu_mb > 0)
    return `Sťahujem ${Math.round(p.hotovo_mb)} / ${Math.round(p.spolu_mb)} MB`;
  return PULL_STATUS[p.status] ?? p.status;
}

// "42 %" above zero; the bar is indeterminate otherwise.
export function progressPercent(p: AiPullProgress | null): string {
  return p && p.percent > 0 ? `${Math.round(p.percent)} %` : '';
}

function versionParts(v: string): number[] {
  return (v ?? '')
    .split('.')
    .slice(0, 3)
    .map((part) => (/^\d+$/.test(part.trim()) ? Number(part) : 0));
}

export function isNewerVersion(newest: string, installed: string): boolean {
  const a = versionParts(newest);
  const b = versionParts(installed);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

const GB = new Intl.NumberFormat('sk-SK', { maximumFractionDigits: 1 });

export function formatGb(bytes: number | null | undefined): string {
  if (!bytes) return '?';
  return GB.format(bytes / 1e9) + ' GB';
}

// The answers of the status and update commands that the tab reads.
export interface AiPoskytovatel {
  id: string;
  nazov: string;
  ok: boolean;
  dovod: string;
  modely: string[];
  nainstalovana: boolean;
}

export interface AiStav {
  enabled: boolean;
  aktivny: string;
  model: string;
  poskytovatelia: AiPoskytovatel[];
  mimo_zariadenia: boolean;
}

export interface AiModelAktualizacia {
  nazov: string;
  velkost: number;
  velkost_nova: number;
  novsia: boolean;
  chyba: string;
}

export interface AiOdporucanyModel {
  nazov: string;
  popis: string;
  velkost: number;
  stiahnuty: boolean;
  odporucany: boolean;
}

export interface AiAktualizacie {
  ollama_bezi: boolean;
  ollama_verzia: string;
  ollama_najnovsia: string;
  ollama_instalacia: string;
  modely: AiModelAktualizacia[];
  odporucane: AiOdporucanyModel[];
  ram_gb: number;
  apple?: unknown;
}

export const OLLAMA_DOWNLOAD_PAGE = 'https://ollama.com/download';

// How an installation of this kind gets a newer version.
export function updateHint(kind: string): string {
  if (kind === 'app') return 'Aplikácia Ollama sa aktualizuje sama, stačí ju reštartovať.';
  if (kind === 'brew') return 'Inštalácia cez Homebrew sa aktualizuje príkazom brew upgrade ollama.';
  return 'Novú verziu stiahni znova zo stránky projektu Ollama.';
}

// A short business message the sample test summarises.
export const SAMPLE_MAIL =
  'Dobrý deň, v prílohe posielame faktúru za september. Splatnosť je 30 dní od vystavenia. Prosíme, potvrďte nám jej prijatie do piatku. Ďakujeme, s pozdravom Jana Kováčová, účtovníctvo';

export function statusLine(settings: { enabled?: boolean }, stav: AiStav): string {
  if (settings.enabled === false) return 'AI je vypnutá.';
  if (stav.aktivny === 'ollama') return `Používa sa Ollama, model ${stav.model}.`;
  return 'Zatiaľ nič nie je k dispozícii — pozri nižšie.';
}
