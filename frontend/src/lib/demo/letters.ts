// What demo mode shows: two made-up accounts of one made-up person, the people who write to
// them and twelve short letters. Every address and host lies under the reserved ".example"
// top-level domain, so nothing here can ever reach a real server.

export const DEMO_USER = 'Veduzov Oredi';
export const DEMO_HOST = 'pelinar-ukazka.example';

export interface DemoAccountSeed {
  id: string;
  name: string;
  email: string;
  color: string;
  domain: string;
}

export const DEMO_ACCOUNTS: DemoAccountSeed[] = [
  { id: 'ukazka-praca', name: 'Veduzov Oredi', email: 'veduzov@atelier-brazda.example', color: '#1F3A6B', domain: 'atelier-brazda.example' },
  { id: 'ukazka-osobny', name: 'Osobný', email: 'veduzov.oredi@posta-domov.example', color: '#B5651D', domain: 'posta-domov.example' },
];

export interface Person {
  name: string;
  email: string;
}

export const PEOPLE = {
  grafička: { name: 'Zuzana Mrázková', email: 'zuzana@atelier-brazda.example' },
  manažérka: { name: 'Katarína Lipová', email: 'katarina@atelier-brazda.example' },
  účtovník: { name: 'Peter Hudec', email: 'uctaren@softkor.example' },
  knižnica: { name: 'Eva Šuleková', email: 'riaditelka@kniznica-podhradie.example' },
  záloha: { name: 'Zálohovňa', email: 'hlasenia@zalohovna.example' },
  newsletter: { name: 'Dizajn týždňa', email: 'novinky@dizajn-tyzdna.example' },
  kamarát: { name: 'Marek Tóth', email: 'marek.toth@posta-domov.example' },
  hotel: { name: 'Hotel Pod Sitnom', email: 'rezervacie@hotel-pod-sitnom.example' },
  mestskáKnižnica: { name: 'Mestská knižnica', email: 'vypozicky@kniznica-mesto.example' },
} satisfies Record<string, Person>;

export const DEMO_CONTACTS = [
  { person: PEOPLE.grafička, company: 'Ateliér Brázda', position: 'grafička' },
  { person: PEOPLE.manažérka, company: 'Ateliér Brázda', position: 'projektová manažérka' },
  { person: PEOPLE.účtovník, company: 'Softkor s.r.o.', position: 'účtovník' },
  { person: PEOPLE.knižnica, company: 'Knižnica Podhradie', position: 'riaditeľka' },
  { person: PEOPLE.kamarát, company: '', position: '' },
];

export interface DemoAttachmentSeed {
  name: string;
  kb: number;
}

export interface LetterSeed {
  account: string;
  folder: string;
  from: Person | 'ja';
  subject: string;
  ageMinutes: number;
  seen: boolean;
  flagged: boolean;
  attachments: DemoAttachmentSeed[];
  thread: string;
  body: string[];
}

const p = (text: string) => `<p>${text}</p>`;
const list = (items: string[]) => `<ul>${items.map((i) => `<li>${i}</li>`).join('')}</ul>`;

export const LETTERS: LetterSeed[] = [
  {
    account: 'ukazka-praca', folder: 'INBOX', from: PEOPLE.grafička,
    subject: 'Logo pre kaviareň Pražiareň — 2. kolo', ageMinutes: 12, seen: false, flagged: true,
    attachments: [{ name: 'prazidaren-logo-v2.pdf', kb: 840 }, { name: 'nahlad-tabula.jpg', kb: 312 }], thread: 'logo',
    body: [
      p('Ahoj Veduzov,'),
      p('posielam druhé kolo loga pre Pražiareň. Zapracovala som pripomienky z pondelka:'),
      list(['šálka je jednoduchšia, bez pary a bez podšálky,', 'písmo má oblejšie tvary a lepšie sa číta z diaľky,', 'pribudla verzia pre tabuľu pri dverách, biela na tmavom.']),
      p('Stihneš sa na to pozrieť ešte pred 14:00? Potom by som to poslala majiteľom.'),
      p('Zuzana'),
    ],
  },
  {
    account: 'ukazka-praca', folder: 'INBOX', from: PEOPLE.účtovník,
    subject: 'Faktúra 2026/0142 za september', ageMinutes: 55, seen: false, flagged: false,
    attachments: [{ name: 'faktura-2026-0142.pdf', kb: 96 }], thread: 'fa142',
    body: [
      p('Dobrý deň,'),
      p('v prílohe posielame faktúru 2026/0142 za údržbu webu v septembri.'),
      p('Splatnosť je 14 dní od dátumu vystavenia. Ak by ste potrebovali niečo upraviť, stačí odpísať.'),
      p('S pozdravom<br>Peter Hudec, Softkor s.r.o.'),
    ],
  },
  {
    account: 'ukazka-praca', folder: 'INBOX', from: PEOPLE.manažérka,
    subject: 'Porada tímu v stredu o 10:00', ageMinutes: 140, seen: true, flagged: false,
    attachments: [], thread: 'porada',
    body: [
      p('Ahojte,'),
      p('v stredu o 10:00 sa stretneme v malej zasadačke. Program:'),
      list(['stav zákaziek na október,', 'nový web pre knižnicu,', 'dovolenky cez sviatky.']),
      p('Kto nemôže prísť, ospravedlňte sa mi prosím do utorka.'),
      p('Katka'),
    ],
  },
  {
    account: 'ukazka-praca', folder: 'INBOX', from: PEOPLE.knižnica,
    subject: 'Re: Ponuka na nový web', ageMinutes: 300, seen: true, flagged: true,
    attachments: [], thread: 'kniznica',
    body: [
      p('Dobrý deň, pán Oredi,'),
      p('ďakujeme za ponuku. Rozpočet aj termín nám vyhovujú, takže ponuku prijímame.'),
      p('Radi by sme začali v novembri. Mohli by sme sa budúci týždeň stretnúť a dohodnúť podrobnosti?'),
      p('S pozdravom<br>Eva Šuleková, riaditeľka'),
    ],
  },
  {
    account: 'ukazka-praca', folder: 'INBOX', from: PEOPLE.záloha,
    subject: 'Týždenná záloha je hotová', ageMinutes: 600, seen: true, flagged: false,
    attachments: [], thread: 'zaloha',
    body: [
      p('Týždenná záloha vášho priečinka prebehla v poriadku.'),
      p('Zálohovaných súborov: 1 284, spolu 18,4 GB. Chyby: žiadne.'),
      p('Ďalšia záloha prebehne o týždeň v rovnakom čase.'),
    ],
  },
  {
    account: 'ukazka-praca', folder: 'INBOX', from: PEOPLE.newsletter,
    subject: 'Dizajn týždňa #41: písmo, ktoré sa dá čítať', ageMinutes: 1500, seen: true, flagged: false,
    attachments: [], thread: 'dt41',
    body: [
      p('V tomto čísle sa pozrieme na písmo pre malé obrazovky: aká veľkosť, aký riadkový odstup a prečo menej rezov znamená viac.'),
      p('Ďalej kontrast textu a pozadia, ktorý obstojí aj na slnku, a päť pekných jedálnych lístkov kaviarní, ktoré sa dajú prečítať jedným pohľadom.'),
      p('Príjemné čítanie praje redakcia Dizajnu týždňa.'),
    ],
  },
  {
    account: 'ukazka-osobny', folder: 'INBOX', from: PEOPLE.kamarát,
    subject: 'Víkend na chate', ageMinutes: 35, seen: false, flagged: false,
    attachments: [{ name: 'chata.jpg', kb: 1200 }], thread: 'chata',
    body: [
      p('Čau,'),
      p('v sobotu vyrážame na chatu okolo ôsmej. Ja beriem gril a drevo, Janka šalát, ty by si mohol doniesť chlieb a niečo sladké.'),
      p('Fotka je z minulého roka, nech sa tešíš.'),
      p('Marek'),
    ],
  },
  {
    account: 'ukazka-osobny', folder: 'INBOX', from: PEOPLE.hotel,
    subject: 'Rezervácia potvrdená: 17. – 19. októbra', ageMinutes: 420, seen: true, flagged: false,
    attachments: [{ name: 'potvrdenie-rezervacie.pdf', kb: 64 }], thread: 'hotel',
    body: [
      p('Dobrý deň,'),
      p('potvrdzujeme vašu rezerváciu dvojlôžkovej izby od 17. do 19. októbra 2026.'),
      p('Príchod je možný od 14:00, odchod do 11:00. Tešíme sa na vás.'),
      p('Recepcia hotela Pod Sitnom'),
    ],
  },
  {
    account: 'ukazka-osobny', folder: 'INBOX', from: PEOPLE.mestskáKnižnica,
    subject: 'Kniha čaká na vyzdvihnutie', ageMinutes: 2900, seen: true, flagged: false,
    attachments: [], thread: 'kniha',
    body: [
      p('Dobrý deň,'),
      p('kniha, ktorú ste si rezervovali, je pripravená na vyzdvihnutie. Odložíme vám ju do 14. októbra.'),
      p('Mestská knižnica'),
    ],
  },
  {
    account: 'ukazka-praca', folder: 'Odoslane', from: 'ja',
    subject: 'Re: Logo pre kaviareň Pražiareň — 2. kolo', ageMinutes: 8, seen: true, flagged: false,
    attachments: [], thread: 'logo',
    body: [
      p('Ahoj Zuzana,'),
      p('vyzerá to výborne, hlavne verzia na tabuľu. Pokojne to pošli majiteľom.'),
      p('Veduzov'),
    ],
  },
  {
    account: 'ukazka-praca', folder: 'Odoslane', from: 'ja',
    subject: 'Ponuka na nový web', ageMinutes: 4400, seen: true, flagged: false,
    attachments: [{ name: 'ponuka-web-kniznica.pdf', kb: 220 }], thread: 'kniznica',
    body: [
      p('Dobrý deň, pani riaditeľka,'),
      p('posielam ponuku na nový web knižnice. V prílohe nájdete rozpočet a harmonogram po jednotlivých týždňoch.'),
      p('Rád všetko vysvetlím osobne.'),
      p('S pozdravom<br>Veduzov Oredi'),
    ],
  },
  {
    account: 'ukazka-praca', folder: 'Archiv', from: PEOPLE.grafička,
    subject: 'Logo pre kaviareň Pražiareň — 1. kolo', ageMinutes: 5800, seen: true, flagged: false,
    attachments: [{ name: 'prazidaren-logo-v1.pdf', kb: 790 }], thread: 'logo',
    body: [
      p('Ahoj Veduzov,'),
      p('posielam prvé tri smery pre logo Pražiarne: klasický s erbom, hravý so šálkou a čisto písmový.'),
      p('Daj vedieť, ktorým smerom pokračovať.'),
      p('Zuzana'),
    ],
  },
];

// The one block every demo letter is wrapped in.
export const LETTER_STYLE = 'font-family:-apple-system,Segoe UI,Helvetica,Arial,sans-serif;font-size:15px;line-height:1.55;color:#1b2233';
