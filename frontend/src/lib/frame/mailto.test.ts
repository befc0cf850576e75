import { afterEach, beforeEach, expect, it } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import { MailtoGate } from './mailto';

let backend: FakeBackend;
beforeEach(() => (backend = new FakeBackend().install()));
afterEach(() => backend.uninstall());

it('drains only once the gate is open and a composer takes the links, in order', async () => {
  const opened: string[] = [];
  const slots: { openMailto?: (u: string) => void } = {};
  const gate = new MailtoGate(slots);
  backend.answer('mailto_cakajuce', ['mailto:a@b', 'mailto:c@d']);
  await gate.drain();
  gate.open();
  await gate.drain();
  expect(backend.sent('mailto_cakajuce')).toHaveLength(0);
  slots.openMailto = (u) => opened.push(u);
  await gate.drain();
  expect(opened).toEqual(['mailto:a@b', 'mailto:c@d']);
  backend.fail('mailto_cakajuce', 'queue gone');
  await expect(gate.drain()).resolves.toBeUndefined();
});
