import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import { AppState } from './appState.svelte';
import { NOT_PAIRED, NotificationPoll, companionImport, loadCompanionMailboxes } from './companion';

let backend: FakeBackend;
beforeEach(() => (backend = new FakeBackend().install()));
afterEach(() => backend.uninstall());

const paired = (extra = {}) => {
  const s = new AppState();
  s.profile = { zorvelo: { url: 'https://zorvelo.example', ...extra } };
  return s;
};

describe('companion server calls of the frame', () => {
  it('without a companion server: no call, only the view\'s error line', async () => {
    const s = new AppState();
    await new NotificationPoll(s).run();
    await companionImport(s);
    await loadCompanionMailboxes(s);
    expect([backend.calls.length, s.notifikacieChyba]).toEqual([0, NOT_PAIRED]);
  });

  it('the poll keeps 50, notifies the new ones and shows a toast; a failure goes to the error line', async () => {
    const s = paired();
    backend.answer('zorvelo_notifikacie', [{ nazov: 'Úloha', nova: true }, ...Array.from({ length: 60 }, (_, i) => ({ nazov: `n${i}` }))]);
    await new NotificationPoll(s).run();
    await vi.waitFor(() => expect(backend.notifications).toEqual([{ title: 'Úloha', body: 'Zorvelo' }]));
    expect([s.notifikacie.length, s.toastText]).toEqual([50, 'Úloha']);
    backend.fail('zorvelo_notifikacie', 'Zorvelo: 401');
    await new NotificationPoll(s).run();
    expect(s.notifikacieChyba).toBe('Zorvelo: 401');
  });

  it('the focus poll keeps 15 s from the previous one', async () => {
    const s = new AppState();
    const poll = new NotificationPoll(s);
    await poll.run(1_000);
    s.notifikacieChyba = '';
    await poll.throttled(15_999);
    expect(s.notifikacieChyba).toBe('');
    await poll.throttled(16_000);
    expect(s.notifikacieChyba).toBe(NOT_PAIRED);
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
