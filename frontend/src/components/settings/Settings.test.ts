// The settings window as a component: hosted tabs registered by a test, the saved state they
// move (or leave), and the section list they join.
import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../../../tests/kit/fakeBackend';
import ProbeTab from '../../../tests/kit/ProbeTab.svelte';
import type { Profile } from '../../lib/api/types';
import { registerSettingsTab, unregisterSettingsTab } from '../../lib/settings/tabRegistry';
import type { SettingsEvents } from '../../lib/settings/settingsWindow.svelte';
import Settings from './Settings.svelte';

const profile = (): Profile => ({ version: 1, appearance: { density: '' }, signatures: [], rules: [], dav: [], updated_at: '' });
const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

let backend: FakeBackend;
let log: string[];
let events: SettingsEvents;
beforeEach(() => {
  backend = new FakeBackend().install();
  backend.answer('aktualizacie_z_aplikacie', false).answer('set_profile', (a: Record<string, unknown>) => a.profile);
  vi.stubGlobal('matchMedia', () => ({ matches: false, addEventListener: () => undefined, removeEventListener: () => undefined }));
  log = [];
  const note = (name: string) => () => void log.push(name);
  events = { close: note('close'), saved: note('saved'), updated: note('updated'), deleted: note('deleted'), synced: note('synced'), edit: note('edit'), add: note('add'), nahlad: () => undefined };
  registerSettingsTab('dav', ProbeTab);
  registerSettingsTab('rules', ProbeTab);
  registerSettingsTab('sync', ProbeTab);
});
afterEach(() => {
  unregisterSettingsTab('dav');
  unregisterSettingsTab('rules');
  unregisterSettingsTab('sync');
  backend.uninstall();
  vi.unstubAllGlobals();
});

const status = () => document.querySelector('.save-status')!.textContent!.replace(/\s+/g, ' ').trim();

describe('hosted tabs', () => {
  it('a registered tab joins the list; one that is not stays out', () => {
    render(Settings, { props: { profile: profile(), accounts: [], missing: [], events } });
    const names = [...document.querySelectorAll('.section-name')].map((e) => e.textContent);
    expect(names).toEqual(['Podpisy', 'Vzhľad', 'Účty', 'Pravidlá', 'Kontakty a kalendáre', 'Pelinar Sync']);
  });

  it('a tab that hands back the stored document replaces the working copy and leaves it clean', async () => {
    render(Settings, { props: { profile: profile(), accounts: [], missing: [], events } });
    await fireEvent.click(screen.getByText('Vzhľad'));
    await fireEvent.click(screen.getByText('Kompaktná'));
    expect(status()).toBe('Neuložené zmeny: Vzhľad');
    await fireEvent.click(screen.getByText('Kontakty a kalendáre'));
    await fireEvent.click(screen.getByText('uložiť a vrátiť'));
    await settle();
    expect(JSON.parse(backend.argsText('set_profile')[0]).profile.appearance.density).toBe('compact');
    expect([status(), log]).toEqual(['', ['updated']]);
  });

  it('a tab that only stores through set_profile (as the rules tab) leaves the window dirty', async () => {
    render(Settings, { props: { profile: profile(), accounts: [], missing: [], events } });
    await fireEvent.click(screen.getByText('Pravidlá'));
    await fireEvent.click(screen.getByText('upraviť a uložiť'));
    await settle();
    expect(backend.commands().filter((c) => c === 'set_profile')).toHaveLength(1);
    expect([status(), log]).toEqual(['Neuložené zmeny: Pravidlá', []]);
  });

  it('the sync section shows the document as stored, also after the main window loads it again', async () => {
    const { rerender } = render(Settings, { props: { profile: profile(), accounts: [], missing: [], events } });
    await fireEvent.click(screen.getByText('Vzhľad'));
    await fireEvent.click(screen.getByText('Kompaktná'));
    await fireEvent.click(screen.getByText('Pelinar Sync'));
    const devices = () => document.querySelector('.probe-devices')!.textContent;
    expect(devices()).toBe('0 zariadení');
    // a round wrote this device into the stored document; the main window loaded it again
    await rerender({ profile: { ...profile(), devices: [{ id: 'a1', name: 'Zariadenie', platform: 'linux' }] } });
    expect(devices()).toBe('1 zariadení');
    // the dialog's own edits stay
    expect(status()).toBe('Neuložené zmeny: Vzhľad');
  });
});
