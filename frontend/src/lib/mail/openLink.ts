// Opening an analysed link: only web, e-mail and telephone links open at all; a link that may
// deceive asks first; a web link always opens its own address, never the unwrapped target.
import { openUrl } from '../api/shell';
import { askConfirm } from '../frame/confirm.svelte';
import type { LinkInfo } from './linkAnalysis';
import { parseMailto, type ParsedMailto } from './mailto';

interface LinkSafetyConfig {
  mailto: (link: ParsedMailto) => void;
  hlaska: (text: string) => void;
}

const config: LinkSafetyConfig = { mailto: () => undefined, hlaska: () => undefined };

// The main window hands over its toast and the composer's mailto: opener once.
export function configureLinkSafety(c: Partial<LinkSafetyConfig>): void {
  Object.assign(config, c);
}

export function message(text: string): void {
  config.hlaska(text);
}

// A well-known domain in Cyrillic look-alike letters, beside its Latin spelling.
const LOOKALIKE = 'раураl.com';
const LATIN = 'paypal.com';

async function confirmWeb(info: LinkInfo): Promise<boolean> {
  const realHost = info.ciel?.host ?? info.host;
  if (info.tvrdi || info.meno) {
    const riadky = [];
    if (info.text) riadky.push({ popis: 'Text odkazu', hodnota: info.text });
    riadky.push({ popis: 'Skutočná adresa', hodnota: info.href });
    if (info.ciel) riadky.push({ popis: 'Presmeruje na', hodnota: info.ciel.href });
    return askConfirm({
      nadpis: 'Odkaz vedie inam, než ukazuje',
      text: info.tvrdi
        ? `Text odkazu ukazuje ${info.tvrdi}, ale v skutočnosti vedie na ${realHost}. Takto často vyzerá podvodný e-mail. Otvor ho, len ak odosielateľovi dôveruješ.`
        : `Adresa má pred skutočnou doménou vložené „${info.meno}@“ — častý trik, aby odkaz vyzeral ako iná stránka. Skutočná doména je ${info.host}.`,
      riadky,
      ano: 'Otvoriť skutočnú adresu',
      nebezpecne: true,
    });
  }
  if (info.idn?.podozrive) {
    return askConfirm({
      nadpis: 'Adresa môže napodobňovať inú stránku',
      text: `Doména je napísaná aj inými písmenami než latinkou (${info.idn.pisma.join(', ')}). Takto podvodníci robia adresy, ktoré vyzerajú ako známa stránka, napr. „${LOOKALIKE}“ s cyrilikou namiesto „${LATIN}“. Otvor ju, len ak odosielateľovi dôveruješ.`,
      riadky: [
        { popis: 'Ako vyzerá', hodnota: info.idn.unicode },
        { popis: 'Skutočná adresa', hodnota: info.ciel?.href ?? info.href },
      ],
      ano: 'Otvoriť aj tak',
      nebezpecne: true,
    });
  }
  return true;
}

export async function openAnalyzedLink(info: LinkInfo, confirmed = false): Promise<void> {
  switch (info.druh) {
    case 'kotva':
      return;
    case 'neplatny':
      return message('Odkaz nemá platnú adresu, neotvára sa.');
    case 'zakazany':
      return message(`Odkaz typu „${info.schema.replace(/:$/, '')}“ sa z bezpečnostných dôvodov neotvára.`);
    case 'mailto':
      config.mailto(parseMailto(info.href));
      return;
    case 'tel':
      await openUrl(info.href).catch((e) => message(`Telefón sa nepodarilo otvoriť: ${String(e)}`));
      return;
    case 'web':
      if (!confirmed && !(await confirmWeb(info))) return;
      await openUrl(info.href).catch((e) => message(`Prehliadač sa nepodarilo otvoriť: ${String(e)}`));
  }
}
