// The rules section as a component on a fake back end: what it adds to a profile without spam
// settings, the account scope with several accounts, and the apply buttons (saved first, the
// answer or the error text, the busy label while held).
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import type { Account, Profile } from '../../lib/api/types';
import RulesTab from './RulesTab.svelte';

const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};
const account = (id: string, email: string) => ({ id, email }) as Account;

let backend: FakeBackend;
beforeEach(() => {
  backend = new FakeBackend().install();
  backend.answer('set_profile', (a: Record<string, unknown>) => a.profile);
});
afterEach(() => backend.uninstall());

describe('RulesTab', () => {
  it('gives a profile without spam settings the defaults, and scopes a rule to one account', async () => {
    const profile = { version: 1 } as Profile;
    render(RulesTab, { props: { profile, accounts: [account('a1', 'Jana@Firma.sk'), account('a2', 'eva@doma.sk')] } });
    expect((profile as { spam: unknown }).spam).toEqual({ pravidla: [], skore: true, prah: 5 });
    const scope = screen.getByTitle('Pre ktorý účet pravidlo platí') as HTMLSelectElement;
    expect([...scope.options].map((o) => [o.value, o.textContent])).toEqual([['', 'všetky účty'], ['jana@firma.sk', 'len Jana@Firma.sk'], ['eva@doma.sk', 'len eva@doma.sk']]);
    await fireEvent.change(scope, { target: { value: 'jana@firma.sk' } });
    await fireEvent.input(screen.getByLabelText('Adresa, doména alebo slovo'), { target: { value: 'Obchod.sk' } });
    await fireEvent.click(screen.getByText('Pridať'));
    const rules = (profile as unknown as { spam: { pravidla: Array<Record<string, string>> } }).spam.pravidla;
    expect(rules.map((r) => [r.druh, r.hodnota, r.ucet])).toEqual([['blok', '@obchod.sk', 'jana@firma.sk']]);
    // the window hands in a reactive copy; this plain one is drawn again to read the list
    cleanup();
    render(RulesTab, { props: { profile, accounts: [] } });
    expect(document.querySelector('[data-testid="spam-rule"]')!.textContent!.replace(/\s+/g, ' ').trim()).toBe('Blokovať → Spam @obchod.sk · len jana@firma.sk');
  });

  it('a single account gets no scope list', () => {
    render(RulesTab, { props: { profile: { version: 1 } as Profile, accounts: [account('a1', 'jana@firma.sk')] } });
    expect(screen.queryByTitle('Pre ktorý účet pravidlo platí')).toBeNull();
  });

  it.each([
    ['an answer', (b: FakeBackend) => b.answer('rules_apply_now', 3), 'Uplatnené na 3 správy.'],
    ['an error, shown unchanged', (b: FakeBackend) => b.fail('rules_apply_now', 'IMAP: spojenie zlyhalo'), 'IMAP: spojenie zlyhalo'],
  ])('applying the rules saves first, then shows %s', async (_, arrange, want) => {
    arrange(backend);
    const profile = { version: 1, rules: [{ id: 'r1', name: '', enabled: true, field: 'from', contains: 'news', action: 'archive' }] } as Profile;
    render(RulesTab, { props: { profile, accounts: [] } });
    const held = backend.hold('set_profile');
    await fireEvent.click(screen.getByText('Uplatniť teraz na neprečítané'));
    expect((screen.getByText('Prechádzam…') as HTMLButtonElement).disabled).toBe(true);
    held.release(profile);
    await settle();
    expect(backend.commands().filter((c) => c === 'set_profile' || c === 'rules_apply_now')).toEqual(['set_profile', 'rules_apply_now']);
    expect(document.querySelector('[data-testid="rules-answer"]')!.textContent).toBe(want);
  });
});
