// The tabs the settings window hosts for other parts of the program. A part registers its tab
// once, when its module loads (src/components/settings/hostedTabs.ts imports them all); the
// window lists a hosted section only while its tab is registered, so an unbuilt part never
// shows an empty page or a search hit.
//
// What a tab is given and which of its events the window listens to is fixed per section:
//   rules       profile (the working copy, edited in place), accounts
//   zorvelo     profile, accounts       onupdated(profile) → applied as saved; onaccounts() → accounts reload
//   dav         profile                 onupdated(profile)
//   sync        profile (as stored)     onchanged() → accounts reload
//   ai          profile                 onupdated(profile)
//   bezpecnost  –
//   update      version, build
// "As stored": a copy of the stored settings document, which the main window holds and loads
// again after the tab's changes (a round writes the device list), instead of the dialog's
// working copy of the moment it opened.
import type { Component } from 'svelte';
import type { Account, Profile } from '../api/types';
import type { SectionId } from './sections';

export type HostedSectionId = Exclude<SectionId, 'signatures' | 'appearance' | 'accounts'>;

export interface HostedTabProps {
  profile?: Profile;
  accounts?: Account[];
  version?: string;
  build?: string;
  onupdated?: (profile: Profile) => void;
  onaccounts?: () => void;
  onchanged?: () => void;
}

type Given = 'profile' | 'accounts' | 'version' | 'build';
type Listened = 'onupdated' | 'onaccounts' | 'onchanged';

export const HOSTED_WIRING: Record<HostedSectionId, { given: Given[]; listened: Listened[]; stored?: true }> = {
  rules: { given: ['profile', 'accounts'], listened: [] },
  zorvelo: { given: ['profile', 'accounts'], listened: ['onupdated', 'onaccounts'] },
  dav: { given: ['profile'], listened: ['onupdated'] },
  sync: { given: ['profile'], listened: ['onchanged'], stored: true },
  ai: { given: ['profile'], listened: ['onupdated'] },
  bezpecnost: { given: [], listened: [] },
  update: { given: ['version', 'build'], listened: [] },
};

// Svelte components of any props: each tab declares the subset of HostedTabProps it uses.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type HostedTab = Component<any>;

const registered = new Map<HostedSectionId, HostedTab>();

export function registerSettingsTab(id: HostedSectionId, tab: HostedTab): void {
  registered.set(id, tab);
}

export function unregisterSettingsTab(id: HostedSectionId): void {
  registered.delete(id);
}

export function settingsTab(id: string): HostedTab | undefined {
  return registered.get(id as HostedSectionId);
}

export const isHosted = (id: string): id is HostedSectionId => Object.hasOwn(HOSTED_WIRING, id);

// The props a hosted tab gets: only what its section gives and listens to; `stored` is the
// settings document as stored, for the sections that show it instead of the working copy.
export function hostedProps(id: HostedSectionId, all: Required<HostedTabProps>, stored: Profile): HostedTabProps {
  const w = HOSTED_WIRING[id];
  const props: HostedTabProps = {};
  for (const k of [...w.given, ...w.listened]) (props as Record<string, unknown>)[k] = all[k];
  if (w.stored) props.profile = stored;
  return props;
}
