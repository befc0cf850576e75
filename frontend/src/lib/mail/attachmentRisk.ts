// How dangerous opening a saved attachment is, judged by its file name, and opening it: a
// risky file opens only after a question that names the danger; refusing shows it in its
// folder instead.
import { nahladPrilohy, openPath, revealInFolder } from '../api/shell';
import { askConfirm } from '../frame/confirm.svelte';
import { isAndroid, isIos } from '../frame/platform';

export type RiskClass = 'spustitelny' | 'web' | 'makra';

const CLASSES: Array<[RiskClass, Set<string>]> = [
  [
    'spustitelny',
    new Set(
      ('exe com bat cmd scr pif msi msix msixbundle msp mst appx appxbundle appref-ms cpl dll sys drv ocx js jse vbs vbe wsf wsh ws ' +
        'wsc sct hta ps1 psm1 psd1 ps1xml psc1 lnk url reg inf scf jar jnlp application gadget msc chm hlp iso img vhd vhdx xll ' +
        'library-ms settingcontent-ms search-ms diagcab one wll app command tool pkg mpkg dmg terminal workflow action scpt scptd ' +
        'applescript osax prefpane webloc inetloc fileloc kext dylib sh bash zsh csh ksh fish desktop run bin appimage deb rpm py ' +
        'pyw pl rb php apk').split(' '),
    ),
  ],
  ['web', new Set(['html', 'htm', 'xhtml', 'shtml', 'mht', 'mhtml', 'svg'])],
  ['makra', new Set(['docm', 'dotm', 'xlsm', 'xltm', 'xlam', 'pptm', 'potm', 'ppam', 'sldm'])],
];

export const attachmentRiskTexts: Record<RiskClass, string> = {
  spustitelny: 'je program alebo skript. Otvorením by sa spustil a mohol by v počítači urobiť čokoľvek.',
  web: 'je webová stránka. Otvorí sa v prehliadači z disku, kde môže spúšťať skripty a napodobniť prihlásenie do banky či pošty.',
  makra: 'je dokument Office s makrami. Makrá v prílohách sú častý spôsob, ako dostať do počítača škodlivý program.',
};

const BIDI_CONTROLS = /[\u200e\u200f\u202a-\u202e\u2066-\u2069\u061c]/g;

// A name as the file system has it: without the controls that can make it read backwards.
export function withoutBidiControls(name: string): string {
  return name.replace(BIDI_CONTROLS, '');
}

export function extensionOf(name: string): string | null {
  const clean = withoutBidiControls(name).trim().replace(/[.\s]+$/, '');
  const dot = clean.lastIndexOf('.');
  return dot > 0 ? clean.slice(dot + 1).toLowerCase() : null;
}

export function attachmentRisk(name: string): RiskClass | null {
  const ext = extensionOf(name);
  if (ext === null) return null;
  return CLASSES.find(([, list]) => list.has(ext))?.[0] ?? null;
}

// The riskier of the shown name and the name the file was saved under (a class earlier in
// the order is riskier).
export function riskOfSaved(name: string, path: string): RiskClass | null {
  const order: Array<RiskClass | null> = ['spustitelny', 'web', 'makra', null];
  const a = attachmentRisk(name);
  const b = attachmentRisk(path.split('/').pop() ?? '');
  return order.indexOf(a) <= order.indexOf(b) ? a : b;
}

const text = (e: unknown) => String(e);

export async function openAttachment(path: string, name: string, hlaska: (t: string) => void, inApp = false): Promise<void> {
  const android = isAndroid();
  const ios = isIos();
  if (inApp && android) {
    await nahladPrilohy(path, true).catch((e) => hlaska(`Prílohu sa nepodarilo otvoriť: ${text(e)}`));
    return;
  }
  const risk = riskOfSaved(name, path);
  if (risk) {
    // Shown without bidirectional controls: a name that hides ".exe" behind a right-to-left
    // override would otherwise turn the whole warning around and show a harmless ending.
    const ok = await askConfirm({
      nadpis: 'Príloha môže byť nebezpečná',
      text: `Súbor „${withoutBidiControls(name)}“ ${attachmentRiskTexts[risk]} Otvor ho, len ak si ho od odosielateľa čakal a dôveruješ mu.`,
      riadky: [{ popis: 'Uložené', hodnota: withoutBidiControls(path) }],
      ano: 'Otvoriť aj tak',
      nie: 'Len ukázať v priečinku',
      nebezpecne: true,
    });
    if (!ok) {
      if (ios) hlaska('Príloha je uložená v appke Súbory → Pelinar → Prílohy');
      else if (android) hlaska('Príloha ostala uložená vo Pelinari, neotvorila sa');
      else await revealInFolder(path).catch((e) => hlaska(`Priečinok sa nepodarilo otvoriť: ${text(e)}`));
      return;
    }
  }
  if (android || ios) {
    let shown: unknown;
    try {
      shown = await nahladPrilohy(path);
    } catch (e) {
      hlaska(`Prílohu sa nepodarilo otvoriť: ${text(e)}`);
      return;
    }
    if (shown !== true)
      hlaska(ios ? 'Prílohu sa nepodarilo otvoriť — je uložená v appke Súbory → Pelinar → Prílohy' : 'Prílohu sa nepodarilo otvoriť');
    return;
  }
  try {
    await openPath(path);
  } catch {
    await revealInFolder(path).catch((e) => hlaska(`Prílohu sa nepodarilo otvoriť: ${text(e)}`));
  }
}
