import { describe, expect, it, vi } from 'vitest';
import type { FullMessage } from '../api/types';
import { attachmentFolder } from './attachments';
import { addressKey, registrableDomain, replyTarget, type ReplyTargetDeps } from './replyTarget';

describe('addressKey and registrableDomain', () => {
  it.each([
    ['Jana <Jana@Firma.SK>', 'jana@firma.sk'],
    ['  Jana@Firma.sk ', 'jana@firma.sk'],
    ['"A <b>" <c@d.sk>', 'b'],
  ])('addressKey(%j)', (text, want) => expect(addressKey(text)).toBe(want));

  it.each([
    ['a@firma.sk', 'firma.sk'],
    ['a@mail.firma.sk', 'firma.sk'],
    ['a@shop.co.uk', 'shop.co.uk'],
    ['a@x.shop.com.au', 'shop.com.au'],
    ['a@x.shop.gov.sk', 'shop.gov.sk'],
    ['a@x.shop.com.test', 'com.test'],
    ['a@x.y.co.example', 'co.example'],
    ['a@Localhost', 'localhost'],
    ['a@..mail..Firma.sk.', 'firma.sk'],
    ['a@b@c.d.e.sk', 'e.sk'],
  ])('registrableDomain(%j)', (address, want) => expect(registrableDomain(address)).toBe(want));
});

describe('replyTarget', () => {
  const msg = (reply_to: string, from = 'Jana <jana@firma.sk>') => ({ from, reply_to }) as FullMessage;
  const deps = (over: Partial<ReplyTargetDeps> = {}): ReplyTargetDeps => ({
    profile: {},
    ask: vi.fn(async () => null),
    saveProfile: vi.fn(async () => undefined),
    toast: vi.fn(),
    ...over,
  });

  it.each([
    ['no Reply-To', ''],
    ['the sender\'s own address', ' JANA@firma.sk '],
  ])('%s: to the sender without asking', async (_, replyTo) => {
    const d = deps();
    expect(await replyTarget(msg(replyTo), d)).toEqual({ to: 'Jana <jana@firma.sk>', inam: false, zPamate: false, inaDomena: false });
    expect(d.ask).not.toHaveBeenCalled();
  });

  it.each([
    ['same registrable domain', 'podpora@mail.firma.sk', false],
    ['another domain', 'podvod@firma-sk.test', true],
    ['a country domain under co counts three labels', 'x@obchod.co.uk', true],
  ])('%s: the question says whether the domain differs', async (_, replyTo, other) => {
    const d = deps({ ask: vi.fn(async () => ({ choice: 'reply_to' as const, remember: false })) });
    const t = await replyTarget(msg(replyTo), d);
    expect(vi.mocked(d.ask).mock.calls[0][0]).toEqual({ replyTo, from: 'Jana <jana@firma.sk>', odosielatel: 'jana@firma.sk', inaDomena: other });
    expect(t).toEqual({ to: replyTo, inam: true, zPamate: false, inaDomena: other });
  });

  it.each([
    ['from', { to: 'Jana <jana@firma.sk>', inam: false, zPamate: true, inaDomena: true }],
    ['reply_to', { to: 'x@iny.sk', inam: true, zPamate: true, inaDomena: true }],
  ])('a remembered choice (%s) replies without asking', async (choice, want) => {
    const d = deps({ profile: { odpoved_na: { 'jana@firma.sk': choice } } });
    expect(await replyTarget(msg('x@iny.sk'), d)).toEqual(want);
    expect(d.ask).not.toHaveBeenCalled();
  });

  it('cancelled: no reply', async () => {
    expect(await replyTarget(msg('x@iny.sk'), deps())).toBeNull();
  });

  it('a ticked box stores the choice in a copy of the profile; a failed save is a toast and the reply goes on', async () => {
    const profile = { odpoved_na: { 'iny@x.sk': 'from' } };
    const d = deps({ profile, ask: vi.fn(async () => ({ choice: 'from' as const, remember: true })), saveProfile: vi.fn(async () => Promise.reject('profil: zamknutý')) });
    const t = await replyTarget(msg('x@iny.sk'), d);
    expect(vi.mocked(d.saveProfile).mock.calls[0][0].odpoved_na).toEqual({ 'iny@x.sk': 'from', 'jana@firma.sk': 'from' });
    expect(profile.odpoved_na).toEqual({ 'iny@x.sk': 'from' });
    expect(d.toast).toHaveBeenCalledWith('profil: zamknutý');
    expect(t?.to).toBe('Jana <jana@firma.sk>');
  });
});

describe('the save-all folder', () => {
  it.each([
    ['', 'prílohy'],
    ['Faktúra', 'Faktúra'],
    ['ž'.repeat(70), 'ž'.repeat(60)],
  ])('%j → %j', (subject, want) => expect(attachmentFolder(subject)).toBe(want));
});
