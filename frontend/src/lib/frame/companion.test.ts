import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import type { Profile } from '../api/types';
import { AppState } from './appState.svelte';
import { Frame } from './frame';
import { NOT_PAIRED, companionImport, loadCompanionMailboxes, pollNotifikacie } from './companion';

let backend: FakeBackend;
beforeEach(() => (backend = new FakeBackend().install()));
afterEach(() => backend.uninstall());

const paired = (extra = {}) => {
  const s = new AppState();
  s.profile = { zorvelo: { url: 'https://zorvelo.example', ...extra } };
  return s;
};

describe('companion server calls of the frame', () => {
  it('without a companion server: no call, only the view\'s error line, and the throttle untouched', async () => {
    const s = new AppState();
    await pollNotifikacie(s);
    await companionImport(s);
    await loadCompanionMailboxes(s);
    expect([backend.calls.length, s.notifikacieChyba, s.notifikacieStart]).toEqual([0, NOT_PAIRED, 0]);
  });

  it('the import takes contacts, and signatures only when some came from the server', async () => {
    const s = paired();
    s.profile!.signatures = [{ id: 'a', name: 'A', html: '', source: 'zorvelo:1' }];
    backend.answer('zorvelo_import_kontakty', 3).answer('zorvelo_import_podpisy', { signatures: [] });
    await companionImport(s);
    expect(backend.commands()).toEqual(['zorvelo_import_kontakty', 'zorvelo_import_podpisy']);
    expect(s.profile).toEqual({ signatures: [] });
  });

  it('mailboxes: those the profile selects, all when it selects none, none while mail is off', async () => {
    backend.answer('zorvelo_posta_ucty', [{ id: 1 }, { id: 2 }]);
    const some = paired({ posta: true, posta_ucty: [2] });
    await loadCompanionMailboxes(some);
    const all = paired({ posta: true });
    await loadCompanionMailboxes(all);
    const off = paired({ posta: false });
    await loadCompanionMailboxes(off);
    expect([some.companionMailboxes, all.companionMailboxes, off.companionMailboxes]).toEqual([[{ id: 2 }], [{ id: 1 }, { id: 2 }], []]);
  });
});

const note = (id: number, nova = false, text: string | null = `text ${id}`) => ({ id, nazov: `n${id}`, nova, text });

describe('pollNotifikacie', () => {
  it.each([
    // [answer size, new ones, desktop notifications, notice]
    [60, 55, [{ title: 'Zorvelo: 55 nových upozornení', body: 'n0 · n1 · n2' }], 'Zorvelo: 55 nových upozornení'],
    [5, 3, [{ title: 'n0', body: 'text 0' }, { title: 'n1', body: 'text 1' }, { title: 'n2', body: 'text 2' }], 'Zorvelo: 3 nové upozornenia'],
    [5, 1, [{ title: 'n0', body: 'text 0' }], 'n0'],
    [5, 0, [], ''],
  ])('%i entries, %i new', async (size, fresh, desktop, notice) => {
    const s = paired();
    backend.answer('zorvelo_notifikacie', Array.from({ length: size }, (_, i) => note(i, i < fresh)));
    await pollNotifikacie(s);
    expect([s.notifikacie.length, backend.notifications, s.toastText, s.notifikaciePolling]).toEqual([Math.min(size, 50), desktop, notice, false]);
    expect(s.notifikacieOverene).not.toBeNull();
  });

  it('new entries beyond the first 50 count too; an empty text is notified as "Zorvelo"', async () => {
    const s = paired();
    backend.answer('zorvelo_notifikacie', [...Array.from({ length: 50 }, (_, i) => note(i)), note(50, true, ''), note(51, true, null)]);
    await pollNotifikacie(s);
    expect(backend.notifications).toEqual([{ title: 'n50', body: 'Zorvelo' }, { title: 'n51', body: 'Zorvelo' }]);
    expect(s.notifikacie.map((n) => n.id)).toEqual(Array.from({ length: 50 }, (_, i) => i));
  });

  it('asks for the permission; refused, nothing is raised and no notice shown, the list still updates', async () => {
    const s = paired();
    backend.notificationsPermitted = false;
    backend.permissionAnswer = 'denied';
    backend.answer('zorvelo_notifikacie', [note(1, true)]);
    await pollNotifikacie(s);
    expect([backend.commands(), backend.notifications, s.toastText, s.notifikacie.length]).toEqual([
      ['zorvelo_notifikacie', 'plugin:notification|is_permission_granted', 'plugin:notification|request_permission'], [], '', 1,
    ]);
    backend.permissionAnswer = 'granted';
    await pollNotifikacie(s);
    expect([backend.notifications, s.toastText]).toEqual([[{ title: 'n1', body: 'text 1' }], 'n1']);
  });

  it('a failing desktop call skips the rest quietly; the list and its error line stay as the poll left them', async () => {
    const s = paired();
    backend.fail('plugin:notification|notify', 'no daemon');
    backend.answer('zorvelo_notifikacie', [note(1, true), note(2, true)]);
    await pollNotifikacie(s);
    expect([backend.sent('plugin:notification|notify').length, s.toastText, s.notifikacie.length, s.notifikacieChyba]).toEqual([1, '', 2, '']);
  });

  it('a failure keeps the old list and shows the error; the next success clears it', async () => {
    const s = paired();
    backend.answer('zorvelo_notifikacie', [note(1)]);
    await pollNotifikacie(s);
    backend.fail('zorvelo_notifikacie', 'Zorvelo 401: Neplatný token');
    await pollNotifikacie(s);
    expect([s.notifikacie.length, s.notifikacieChyba, s.notifikaciePolling]).toEqual([1, 'Zorvelo 401: Neplatný token', false]);
    backend.answer('zorvelo_notifikacie', []);
    await pollNotifikacie(s);
    expect([s.notifikacie.length, s.notifikacieChyba]).toEqual([0, '']);
  });

  it('the polling flag is on while the answer is awaited', async () => {
    const s = paired();
    const held = backend.hold('zorvelo_notifikacie');
    const running = pollNotifikacie(s);
    await vi.waitFor(() => expect(backend.sent('zorvelo_notifikacie')).toHaveLength(1));
    expect(s.notifikaciePolling).toBe(true);
    held.release([]);
    await running;
    expect(s.notifikaciePolling).toBe(false);
  });

  // Only a poll on window focus is throttled: 15 s from the start of the last poll of any kind.
  it.each([
    ['a focus 10 s after the timer\'s poll', 10_000, true, 1],
    ['a focus 16 s after it', 16_000, true, 2],
    ['a click 1 s after it', 1_000, false, 2],
    ['a focus exactly 15 s after it', 15_000, true, 2],
  ])('%s', async (_name, later, focus, calls) => {
    const s = paired();
    backend.answer('zorvelo_notifikacie', []);
    await pollNotifikacie(s, false, 100_000);
    await pollNotifikacie(s, focus, 100_000 + later);
    expect(backend.sent('zorvelo_notifikacie')).toHaveLength(calls);
  });

  it('a skipped focus poll does not move the throttle on', async () => {
    const s = paired();
    backend.answer('zorvelo_notifikacie', []);
    await pollNotifikacie(s, false, 100_000);
    await pollNotifikacie(s, true, 110_000);
    await pollNotifikacie(s, true, 116_000);
    expect(backend.sent('zorvelo_notifikacie')).toHaveLength(2);
  });
});

describe('companionImport on the window\'s clock', () => {
  const HALF_HOUR = 1_800_000;
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const imports = () => backend.sent('zorvelo_import_kontakty').length;
  const start = (profile: Profile) => {
    backend.answer('list_accounts', []).answer('get_profile', profile).answer('accounts_missing_password', []);
    backend.answer('zorvelo_import_kontakty', 3).answer('zorvelo_import_podpisy', profile).answer('zorvelo_posta_ucty', []);
    const frame = new Frame(new AppState(), {});
    frame.start();
    return frame;
  };

  it('runs once after the first account load, then every 30 minutes counted from the start, until the window goes', async () => {
    const frame = start({ zorvelo: { url: 'https://zorvelo.example' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(imports()).toBe(1);
    await vi.advanceTimersByTimeAsync(HALF_HOUR - 1);
    expect(imports()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(imports()).toBe(2);
    await vi.advanceTimersByTimeAsync(HALF_HOUR);
    expect(imports()).toBe(3);
    frame.stop();
    await vi.advanceTimersByTimeAsync(2 * HALF_HOUR);
    expect(imports()).toBe(3);
  });

  it('a failed first account load skips the first run; the timer runs all the same', async () => {
    backend.fail('list_accounts', 'databáza: zamknutá');
    const frame = new Frame(new AppState(), {});
    frame.state.profile = { zorvelo: { url: 'https://zorvelo.example' } };
    backend.answer('zorvelo_import_kontakty', 3);
    frame.start();
    await vi.advanceTimersByTimeAsync(HALF_HOUR - 1);
    expect(imports()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(imports()).toBe(1);
    frame.stop();
  });

  it.each([
    ['no companion address: no request at all', {}, []],
    ['an address, no signature from the server: the contacts only', { zorvelo: { url: 'https://z.example' }, signatures: [{ id: 's', name: 'S', html: '', source: 'local' }] }, ['zorvelo_import_kontakty']],
    ['an address and a server signature: both', { zorvelo: { url: 'https://z.example' }, signatures: [{ id: 's', name: 'S', html: '', source: 'zorvelo:4' }] }, ['zorvelo_import_kontakty', 'zorvelo_import_podpisy']],
  ])('%s', async (_name, profile, sent) => {
    const frame = start(profile as Profile);
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.commands().filter((c) => c.startsWith('zorvelo_import'))).toEqual(sent);
    frame.stop();
  });
});
