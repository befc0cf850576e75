import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import { ukazkaStart, ukazkaStop } from '../demo/flag';
import { commandApi } from './commandApi';

type Api = Record<string, (...a: unknown[]) => Promise<unknown>>;
const api = commandApi as unknown as Api;

let backend: FakeBackend;
beforeEach(() => {
  localStorage.clear();
  backend = new FakeBackend().install();
});
afterEach(() => backend.uninstall());

const filter = { slova: ['faktúra'], neprecitane: true };
const outgoing = { to: ['a@b.example'], subject: 'S', html: '<p>x</p>', text: '' };

// method, arguments, command, the arguments' JSON text exactly as sent
const CASES: Array<[string, unknown[], string, string]> = [
  ['appVersion', [], 'app_version', '{}'],
  ['mailtoCakajuce', [], 'mailto_cakajuce', '{}'],
  ['predvolenyMailStav', [], 'predvoleny_mail_stav', '{}'],
  ['predvolenyMailNastav', [], 'predvoleny_mail_nastav', '{}'],
  ['reloadFresh', [], 'reload_fresh', '{}'],
  ['ukazkaSpustenie', [], 'ukazka_spustenie', '{}'],
  ['haptika', [1], 'haptika', '{"druh":1}'],
  ['getProfile', [], 'get_profile', '{}'],
  ['setProfile', [{ default_account: '' }], 'set_profile', '{"profile":{"default_account":""}}'],
  ['searchContacts', ['ja'], 'search_contacts', '{"q":"ja","limit":8,"vsetky":false}'],
  ['searchContacts', ['ja', 5, true], 'search_contacts', '{"q":"ja","limit":5,"vsetky":true}'],
  ['listAccounts', [], 'list_accounts', '{}'],
  ['guessServers', ['a@b.example'], 'guess_servers', '{"email":"a@b.example"}'],
  ['testAccount', [{ email: 'a' }], 'test_account', '{"input":{"email":"a"}}'],
  ['addAccount', [{ email: 'a' }], 'add_account', '{"input":{"email":"a"}}'],
  ['updateAccount', ['id1', { email: 'a' }], 'update_account', '{"id":"id1","input":{"email":"a"}}'],
  ['deleteAccount', ['id1'], 'delete_account', '{"id":"id1"}'],
  ['accountsMissingPassword', [], 'accounts_missing_password', '{}'],
  ['listFolders', ['id1'], 'list_folders', '{"accountId":"id1"}'],
  ['syncFolder', ['id1', 'INBOX'], 'sync_folder', '{"accountId":"id1","folder":"INBOX","limit":100}'],
  ['cachedHeaders', ['id1', 'INBOX'], 'cached_headers', '{"accountId":"id1","folder":"INBOX","limit":100}'],
  ['cachedAll', [300, true], 'cached_all', '{"limit":300,"flaggedOnly":true}'],
  ['syncAllInboxes', [], 'sync_all_inboxes', '{"limit":100}'],
  ['syncAllInboxes', [60], 'sync_all_inboxes', '{"limit":60}'],
  ['getMessage', ['id1', 'INBOX', 7], 'get_message', '{"accountId":"id1","folder":"INBOX","uid":7}'],
  ['setSeen', ['id1', 'INBOX', 7, true], 'set_seen', '{"accountId":"id1","folder":"INBOX","uid":7,"seen":true}'],
  ['setFlagged', ['id1', 'INBOX', 7, false], 'set_flagged', '{"accountId":"id1","folder":"INBOX","uid":7,"flagged":false}'],
  ['moveMessage', ['id1', 'INBOX', 7, 'Archiv'], 'move_message', '{"accountId":"id1","folder":"INBOX","uid":7,"target":"Archiv"}'],
  [
    'bulk',
    [[{ account_id: 'id1', folder: 'INBOX', uid: 7 }], 'archive', { 'id1:Archive': 'Archiv' }],
    'bulk',
    '{"refs":[{"account_id":"id1","folder":"INBOX","uid":7}],"action":"archive","targets":{"id1:Archive":"Archiv"}}',
  ],
  ['emptyFolder', ['id1', 'Spam', false, null], 'empty_folder', '{"accountId":"id1","folder":"Spam","permanent":false,"trash":null}'],
  ['zabezpeceniePrehlad', [], 'zabezpecenie_prehlad', '{}'],
  ['doplnitNazvyPriloh', [], 'doplnit_nazvy_priloh', '{"limit":60}'],
  ['aiHladanie', ['faktúry od Petra'], 'ai_hladanie', '{"dopyt":"faktúry od Petra"}'],
  ['hladajFiltrom', [filter], 'hladaj_filtrom', '{"filter":{"slova":["faktúra"],"neprecitane":true}}'],
  ['hladajNaServeri', [filter], 'hladaj_na_serveri', '{"filter":{"slova":["faktúra"],"neprecitane":true},"ucet":null}'],
  ['hladajNaServeri', [filter, 'id1'], 'hladaj_na_serveri', '{"filter":{"slova":["faktúra"],"neprecitane":true},"ucet":"id1"}'],
  ['saveAttachment', ['id1', 'INBOX', 7, 0], 'save_attachment', '{"accountId":"id1","folder":"INBOX","uid":7,"index":0}'],
  [
    'saveAttachment',
    ['id1', 'INBOX', 7, 0, 'Pelinar'],
    'save_attachment',
    '{"accountId":"id1","folder":"INBOX","uid":7,"index":0,"podpriecinok":"Pelinar"}',
  ],
  ['forwardAttachments', ['id1', 'INBOX', 7, 2], 'forward_attachments', '{"accountId":"id1","folder":"INBOX","uid":7,"count":2}'],
  [
    'sendMessage',
    ['id1', outgoing, 'Sent'],
    'send_message',
    '{"accountId":"id1","message":{"to":["a@b.example"],"subject":"S","html":"<p>x</p>","text":""},"sentFolder":"Sent"}',
  ],
  [
    'sendLater',
    ['id1', outgoing, null, '2026-10-01T08:00:00.000Z'],
    'send_later',
    '{"accountId":"id1","message":{"to":["a@b.example"],"subject":"S","html":"<p>x</p>","text":""},"sentFolder":null,"sendAt":"2026-10-01T08:00:00.000Z"}',
  ],
  ['outboxList', [], 'outbox_list', '{}'],
  ['outboxCancel', [3], 'outbox_cancel', '{"id":3}'],
  ['outboxSendNow', [3], 'outbox_send_now', '{"id":3}'],
  [
    'snooze',
    ['id1', 'INBOX', 7, '2026-10-01T06:00:00.000Z'],
    'snooze',
    '{"accountId":"id1","folder":"INBOX","uid":7,"until":"2026-10-01T06:00:00.000Z"}',
  ],
  ['snoozeWake', ['a@b.example', 'x@y'], 'snooze_wake', '{"account":"a@b.example","messageId":"x@y"}'],
  ['rulesApplyNow', [], 'rules_apply_now', '{}'],
  ['spamUplatnitTeraz', [], 'spam_uplatnit_teraz', '{}'],
  ['aiStatus', [], 'ai_status', '{}'],
  ['aiOllamaSpustit', [], 'ai_ollama_spustit', '{}'],
  ['aiOllamaStiahnut', ['gemma3:4b'], 'ai_ollama_stiahnut', '{"model":"gemma3:4b"}'],
  ['aiRun', ['zhrnutie', 'Text správy'], 'ai_run', '{"task":"zhrnutie","text":"Text správy","extra":"","lang":"sk","styl":null}'],
  ['aiAktualizacie', [], 'ai_aktualizacie', '{}'],
  ['aiAppleInfo', [], 'ai_apple_info', '{}'],
  ['aiRamGb', [], 'ai_ram_gb', '{}'],
  ['davAdd', [{ url: 'https://dav.example' }], 'dav_add', '{"input":{"url":"https://dav.example"}}'],
  ['davRemove', ['d1'], 'dav_remove', '{"id":"d1"}'],
  ['davToggle', ['d1', 'kalendar', '/k/', true], 'dav_toggle', '{"id":"d1","kind":"kalendar","href":"/k/","enabled":true}'],
  ['davSyncContacts', ['d1'], 'dav_sync_contacts', '{"id":"d1"}'],
  ['davEvents', ['2026-10-01', '2026-11-01'], 'dav_events', '{"from":"2026-10-01","to":"2026-11-01"}'],
  ['zorveloSparovat', ['https://z.example', '123456', 'Laptop'], 'zorvelo_sparovat', '{"url":"https://z.example","kod":"123456","zariadenie":"Laptop"}'],
  ['zorveloOdpojit', [], 'zorvelo_odpojit', '{}'],
  ['zorveloStav', [], 'zorvelo_stav', '{}'],
  ['zorveloImportPodpisy', [], 'zorvelo_import_podpisy', '{}'],
  ['zorveloImportUcty', [], 'zorvelo_import_ucty', '{"iba":[]}'],
  ['zorveloExportUcty', [], 'zorvelo_export_ucty', '{}'],
  ['zorveloUctyPrehlad', [], 'zorvelo_ucty_prehlad', '{}'],
  ['zorveloZariadenia', [], 'zorvelo_zariadenia', '{}'],
  ['zorveloZariadenieZrusit', [5], 'zorvelo_zariadenie_zrusit', '{"id":5,"vymazatUcty":false}'],
  ['zorveloSetFirmy', [[1, 2]], 'zorvelo_set_firmy', '{"firmy":[1,2]}'],
  ['zorveloPouzivam', [true], 'zorvelo_pouzivam', '{"zapnut":true}'],
  ['zorveloNotifikacie', [], 'zorvelo_notifikacie', '{}'],
  ['zorveloPolozka', ['task', 7], 'zorvelo_polozka', '{"typ":"task","id":7,"partner":0}'],
  ['zorveloImportKontakty', [], 'zorvelo_import_kontakty', '{}'],
  ['contactsCounts', [], 'contacts_counts', '{}'],
  ['zorveloGoogleKontaktySet', [false], 'zorvelo_google_kontakty_set', '{"zapnut":false}'],
  ['zorveloPostaOdoslat', [{ ucet_id: 1 }], 'zorvelo_posta_odoslat', '{"sprava":{"ucet_id":1}}'],
  ['zorveloPostaUctySet', [[1]], 'zorvelo_posta_ucty_set', '{"ids":[1]}'],
  ['zorveloPostaUcty', [], 'zorvelo_posta_ucty', '{}'],
  ['zorveloPosta', [1, 'INBOX', 'faktúra', 50], 'zorvelo_posta', '{"ucet":1,"label":"INBOX","q":"faktúra","limit":50}'],
  ['zorveloPostaVlakno', [9], 'zorvelo_posta_vlakno', '{"id":9}'],
  ['zorveloPriloha', ['https://z.example/p/1', 'a.pdf'], 'zorvelo_priloha', '{"url":"https://z.example/p/1","nazov":"a.pdf"}'],
  ['zorveloPostaZapnut', [true], 'zorvelo_posta_zapnut', '{"zapnut":true}'],
  ['zorveloUpravKontakt', [{ id: 1 }], 'zorvelo_uprav_kontakt', '{"uprava":{"id":1}}'],
  ['zorveloNovyKontakt', [{ meno: 'A' }], 'zorvelo_novy_kontakt', '{"kontakt":{"meno":"A"}}'],
  ['zorveloKalendar', ['2026-10-01', '2026-11-01'], 'zorvelo_kalendar', '{"od":"2026-10-01","do":"2026-11-01"}'],
  ['syncStatus', [], 'sync_status', '{}'],
  ['syncSetup', ['a@b.example', 'heslo', 'https://s.example', 'Laptop'], 'sync_setup', '{"email":"a@b.example","password":"heslo","url":"https://s.example","device":"Laptop"}'],
  ['syncNow', [], 'sync_now', '{}'],
  ['syncOff', [], 'sync_off', '{}'],
  ['syncDelete', [], 'sync_delete', '{}'],
];

describe('commandApi', () => {
  it('has 87 methods, each the lower-camel-case name of its command', () => {
    const methods = Object.keys(commandApi);
    expect(methods).toHaveLength(87);
    const covered = new Set(CASES.map(([m]) => m));
    expect(methods.filter((m) => !covered.has(m))).toEqual([]);
    for (const [method, , command] of CASES)
      expect(method).toBe(command.replace(/_([a-z])/g, (_m, c: string) => c.toUpperCase()));
  });

  it.each(CASES)('%s(%j) sends %s %s', async (method, args, command, json) => {
    await api[method](...args).catch(() => undefined);
    expect(backend.calls.map((c) => c.cmd)).toEqual([command]);
    expect(backend.calls[0].argsText).toBe(json);
  });

  it('passes answers and error texts through unchanged', async () => {
    backend.answer('list_accounts', [{ id: 'a' }]).fail('get_profile', 'databáza: disk je plný');
    await expect(commandApi.listAccounts()).resolves.toEqual([{ id: 'a' }]);
    await expect(commandApi.getProfile()).rejects.toBe('databáza: disk je plný');
  });

  it('ukazkaSpustenie reads a failure or an odd answer as no demo request', async () => {
    await expect(commandApi.ukazkaSpustenie()).resolves.toEqual([false, '']);
    backend.answer('ukazka_spustenie', 'ano');
    await expect(commandApi.ukazkaSpustenie()).resolves.toEqual([false, '']);
    backend.answer('ukazka_spustenie', [true, 'citanie']);
    await expect(commandApi.ukazkaSpustenie()).resolves.toEqual([true, 'citanie']);
  });

  it('a failing haptika resolves quietly', async () => {
    backend.fail('haptika', 'nie');
    await expect(commandApi.haptika(0)).resolves.toBeUndefined();
  });

  it('no time limit: a command that does not answer leaves its promise pending', async () => {
    backend.hold('sync_folder');
    let settled = false;
    void commandApi.syncFolder('id1', 'INBOX').finally(() => (settled = true));
    await new Promise((r) => setTimeout(r, 30));
    expect(settled).toBe(false);
  });
});

describe('callCommand and demo mode', () => {
  afterEach(() => ukazkaStop());

  it('with demo mode on, list_accounts never reaches the back end; guess_servers does', async () => {
    ukazkaStart();
    const accounts = await commandApi.listAccounts();
    expect(accounts.map((a) => a.id)).toEqual(['ukazka-praca', 'ukazka-osobny']);
    await commandApi.guessServers('a@b.example').catch(() => undefined);
    expect(backend.commands()).toEqual(['guess_servers']);
  });

  it('add_account switches demo mode off and then reaches the back end', async () => {
    ukazkaStart();
    backend.answer('add_account', { id: 'n1' });
    await expect(commandApi.addAccount({ email: 'a' })).resolves.toEqual({ id: 'n1' });
    expect(backend.commands()).toEqual(['add_account']);
    expect(localStorage.getItem('pelinar.ukazka')).toBeNull();
  });

  it('the flag is read anew on every call', async () => {
    ukazkaStart();
    await commandApi.outboxList();
    ukazkaStop();
    await commandApi.outboxList().catch(() => undefined);
    expect(backend.commands()).toEqual(['outbox_list']);
  });

  it('ukazka_spustenie goes straight to the back end even in demo mode', async () => {
    ukazkaStart();
    await commandApi.ukazkaSpustenie();
    expect(backend.commands()).toEqual(['ukazka_spustenie']);
  });
});
