// Every back-end command as one method: the command's name in lower camel case, its argument
// keys in their order, with their defaults. Views call these and never build command names or
// argument objects themselves. A parameter left out without a default is left out of the JSON
// (undefined never reaches the wire), which the back end reads as "not given".
import type { Args } from '../ipc';
import { invoke } from '../ipc';
import { callCommand } from './callCommand';
import type {
  Account,
  AccountInput,
  AiFilter,
  ContactRow,
  Folder,
  FullMessage,
  MessageRef,
  MessageRow,
  NovyKontaktVysledok,
  OutboxItem,
  Profile,
  SearchAnswer,
  SyncConfig,
  ZorveloNotifikacia,
  ZorveloPolozka,
  ZorveloSchranka,
  ZorveloVlakno,
  ZorveloVlaknoDetail,
} from './types';

const call = callCommand;

// [demo, scene] as `ukazka_spustenie` answers it; any failure reads as no demo request.
export type DemoRequest = [boolean, string];

export const commandApi = {
  // ------------------------------------------------------------ application shell
  appVersion: () => call<string>('app_version'),
  mailtoCakajuce: () => call<string[]>('mailto_cakajuce'),
  predvolenyMailStav: () => call<unknown>('predvoleny_mail_stav'),
  predvolenyMailNastav: () => call<unknown>('predvoleny_mail_nastav'),
  reloadFresh: () => call<null>('reload_fresh'),
  // Straight to the shell: demo mode itself depends on this answer.
  ukazkaSpustenie: (): Promise<DemoRequest> =>
    invoke<unknown>('ukazka_spustenie').then(
      (a) => (Array.isArray(a) ? [a[0] === true, typeof a[1] === 'string' ? a[1] : ''] : [false, '']),
      () => [false, ''],
    ),
  // Fire and forget: a failed tick is never worth a word.
  haptika: (druh: number) => call<null>('haptika', { druh }).catch(() => undefined),

  // ------------------------------------------------------------ local store and settings profile
  getProfile: () => call<Profile>('get_profile'),
  setProfile: (profile: Profile) => call<Profile>('set_profile', { profile }),
  searchContacts: (q: string, limit = 8, vsetky = false) => call<ContactRow[]>('search_contacts', { q, limit, vsetky }),

  // ------------------------------------------------------------ mail access
  listAccounts: () => call<Account[]>('list_accounts'),
  guessServers: (email: string) => call<unknown>('guess_servers', { email }),
  testAccount: (input: AccountInput) => call<unknown>('test_account', { input }),
  addAccount: (input: AccountInput) => call<Account>('add_account', { input }),
  updateAccount: (id: string, input: AccountInput) => call<Account>('update_account', { id, input }),
  deleteAccount: (id: string) => call<null>('delete_account', { id }),
  accountsMissingPassword: () => call<string[]>('accounts_missing_password'),
  listFolders: (accountId: string) => call<Folder[]>('list_folders', { accountId }),
  syncFolder: (accountId: string, folder: string, limit = 100) =>
    call<MessageRow[]>('sync_folder', { accountId, folder, limit }),
  cachedHeaders: (accountId: string, folder: string, limit = 100) =>
    call<MessageRow[]>('cached_headers', { accountId, folder, limit }),
  cachedAll: (limit?: number, flaggedOnly?: boolean) => call<MessageRow[]>('cached_all', { limit, flaggedOnly }),
  syncAllInboxes: (limit = 100) => call<MessageRow[]>('sync_all_inboxes', { limit }),
  getMessage: (accountId: string, folder: string, uid: number) =>
    call<FullMessage>('get_message', { accountId, folder, uid }),
  setSeen: (accountId: string, folder: string, uid: number, seen: boolean) =>
    call<null>('set_seen', { accountId, folder, uid, seen }),
  setFlagged: (accountId: string, folder: string, uid: number, flagged: boolean) =>
    call<null>('set_flagged', { accountId, folder, uid, flagged }),
  moveMessage: (accountId: string, folder: string, uid: number, target: string) =>
    call<null>('move_message', { accountId, folder, uid, target }),
  bulk: (refs: MessageRef[], action: string, targets?: Record<string, string>) =>
    call<number>('bulk', { refs, action, targets }),
  emptyFolder: (accountId: string, folder: string, permanent: boolean, trash: string | null) =>
    call<number>('empty_folder', { accountId, folder, permanent, trash }),
  zabezpeceniePrehlad: () => call<unknown>('zabezpecenie_prehlad'),

  // ------------------------------------------------------------ message reading and search
  doplnitNazvyPriloh: (limit = 60) => call<number>('doplnit_nazvy_priloh', { limit }),
  aiHladanie: (dopyt: string) => call<AiFilter>('ai_hladanie', { dopyt }),
  hladajFiltrom: (filter: AiFilter) => call<SearchAnswer>('hladaj_filtrom', { filter }),
  hladajNaServeri: (filter: AiFilter, ucet: string | null = null) =>
    call<SearchAnswer>('hladaj_na_serveri', { filter, ucet }),
  saveAttachment: (accountId: string, folder: string, uid: number, index: number, podpriecinok?: string) =>
    call<string>('save_attachment', { accountId, folder, uid, index, podpriecinok }),
  forwardAttachments: (accountId: string, folder: string, uid: number, count: number) =>
    call<unknown>('forward_attachments', { accountId, folder, uid, count }),

  // ------------------------------------------------------------ sending
  // null when sent; a text when the message went out but its Sent copy was lost.
  sendMessage: (accountId: string, message: unknown, sentFolder?: string | null) =>
    call<string | null>('send_message', { accountId, message, sentFolder }),
  sendLater: (accountId: string, message: unknown, sentFolder: string | null | undefined, sendAt: string) =>
    call<number>('send_later', { accountId, message, sentFolder, sendAt }),
  outboxList: () => call<OutboxItem[]>('outbox_list'),
  outboxCancel: (id: number) => call<unknown>('outbox_cancel', { id }),
  outboxSendNow: (id: number) => call<null>('outbox_send_now', { id }),
  snooze: (accountId: string, folder: string, uid: number, until: string) =>
    call<Profile>('snooze', { accountId, folder, uid, until }),
  snoozeWake: (account: string, messageId: string) => call<Profile>('snooze_wake', { account, messageId }),

  // ------------------------------------------------------------ rules and spam
  rulesApplyNow: () => call<number>('rules_apply_now'),
  spamUplatnitTeraz: () => call<number>('spam_uplatnit_teraz'),

  // ------------------------------------------------------------ AI assistant
  aiStatus: () => call<unknown>('ai_status'),
  aiOllamaSpustit: () => call<unknown>('ai_ollama_spustit'),
  aiOllamaStiahnut: (model: string) => call<unknown>('ai_ollama_stiahnut', { model }),
  aiRun: (task: string, text: string, extra = '', lang = 'sk', styl: unknown = null) =>
    call<string>('ai_run', { task, text, extra, lang, styl }),
  aiAktualizacie: () => call<unknown>('ai_aktualizacie'),
  aiAppleInfo: () => call<unknown>('ai_apple_info'),
  aiRamGb: () => call<number>('ai_ram_gb'),

  // ------------------------------------------------------------ CardDAV and CalDAV
  davAdd: (input: unknown) => call<unknown>('dav_add', { input }),
  davRemove: (id: string) => call<unknown>('dav_remove', { id }),
  davToggle: (id: string, kind: string, href: string, enabled: boolean) =>
    call<unknown>('dav_toggle', { id, kind, href, enabled }),
  davSyncContacts: (id: string) => call<unknown>('dav_sync_contacts', { id }),
  davEvents: (from: string, to: string) => call<unknown>('dav_events', { from, to }),

  // ------------------------------------------------------------ companion server: pairing, shared accounts
  zorveloSparovat: (url: string, kod: string, zariadenie: string) =>
    call<unknown>('zorvelo_sparovat', { url, kod, zariadenie }),
  zorveloOdpojit: () => call<unknown>('zorvelo_odpojit'),
  zorveloStav: () => call<unknown>('zorvelo_stav'),
  zorveloImportPodpisy: () => call<Profile>('zorvelo_import_podpisy'),
  zorveloImportUcty: (iba: unknown[] = []) => call<unknown>('zorvelo_import_ucty', { iba }),
  zorveloExportUcty: () => call<unknown>('zorvelo_export_ucty'),
  zorveloUctyPrehlad: () => call<unknown>('zorvelo_ucty_prehlad'),
  zorveloZariadenia: () => call<unknown>('zorvelo_zariadenia'),
  zorveloZariadenieZrusit: (id: unknown, vymazatUcty = false) =>
    call<unknown>('zorvelo_zariadenie_zrusit', { id, vymazatUcty }),
  zorveloSetFirmy: (firmy: unknown[]) => call<unknown>('zorvelo_set_firmy', { firmy }),
  zorveloPouzivam: (zapnut: boolean) => call<unknown>('zorvelo_pouzivam', { zapnut }),

  // ------------------------------------------------------------ companion server: mail, contacts, calendar
  zorveloNotifikacie: () => call<ZorveloNotifikacia[]>('zorvelo_notifikacie'),
  zorveloPolozka: (typ: string, id: number, partner = 0) => call<ZorveloPolozka>('zorvelo_polozka', { typ, id, partner }),
  zorveloImportKontakty: () => call<number>('zorvelo_import_kontakty'),
  contactsCounts: () => call<unknown>('contacts_counts'),
  zorveloGoogleKontaktySet: (zapnut: boolean) => call<unknown>('zorvelo_google_kontakty_set', { zapnut }),
  zorveloPostaOdoslat: (sprava: unknown) => call<unknown>('zorvelo_posta_odoslat', { sprava }),
  zorveloPostaUctySet: (ids: unknown[]) => call<unknown>('zorvelo_posta_ucty_set', { ids }),
  zorveloPostaUcty: () => call<ZorveloSchranka[]>('zorvelo_posta_ucty'),
  zorveloPosta: (ucet: number, label?: string, q?: string, limit?: number) =>
    call<ZorveloVlakno[]>('zorvelo_posta', { ucet, label, q, limit }),
  zorveloPostaVlakno: (id: unknown) => call<ZorveloVlaknoDetail>('zorvelo_posta_vlakno', { id }),
  zorveloPriloha: (url: string, nazov: string) => call<string>('zorvelo_priloha', { url, nazov }),
  zorveloPostaZapnut: (zapnut: boolean) => call<unknown>('zorvelo_posta_zapnut', { zapnut }),
  zorveloUpravKontakt: (uprava: unknown) => call<unknown>('zorvelo_uprav_kontakt', { uprava }),
  zorveloNovyKontakt: (kontakt: unknown) => call<NovyKontaktVysledok>('zorvelo_novy_kontakt', { kontakt }),
  zorveloKalendar: (od: string, doDna: string) => call<unknown>('zorvelo_kalendar', { od, do: doDna }),

  // ------------------------------------------------------------ profile sync
  syncStatus: () => call<SyncConfig | null>('sync_status'),
  syncSetup: (email: string, password: string, url: string | null, device: string) =>
    call<unknown>('sync_setup', { email, password, url, device }),
  syncNow: () => call<string>('sync_now'),
  syncOff: () => call<unknown>('sync_off'),
  syncDelete: () => call<unknown>('sync_delete'),
} satisfies Record<string, (...a: never[]) => Promise<unknown>>;

export type CommandApi = typeof commandApi;
export type { Args };
