// The settings window's state: one working copy of the profile, the text it was last saved as,
// what differs (whole, and per section), the section shown and the search, and the window's
// save, revert, close question and Escape chain. The component draws it; the host hears its
// events.
import { commandApi } from '../api/commandApi';
import type { Account, Appearance, Profile } from '../api/types';
import { dirtySectionIds, SECTIONS, searchSections, type Section, type SectionId } from './sections';
import { settingsTab, isHosted } from './tabRegistry';

export interface SettingsEvents {
  close(): void;
  saved(profile: Profile): void;
  updated(profile: Profile): void;
  deleted(): void;
  synced(): void;
  edit(account: Account): void;
  add(): void;
  nahlad(appearance: Appearance): void;
}

// A plain deep copy: the host's profile may be a reactive proxy.
export const plainCopy = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

export class SettingsWindow {
  workingCopy = $state<Profile>({});
  savedText = $state('');
  currentSection = $state<SectionId>('signatures');
  searchText = $state('');
  narrow = $state(false);
  showList = $state(true);
  previewMode = $state(false);
  askSave = $state(false);
  saving = $state(false);
  errorText = $state('');
  inAppUpdates = $state(false);
  selectedSignatureId = $state<string | null>(null);

  readonly isDirty = $derived(JSON.stringify(this.workingCopy) !== this.savedText);
  readonly dirtySections = $derived(this.isDirty ? dirtySectionIds(this.workingCopy, this.savedText) : []);
  // A section is offered when it is the window's own or its tab is registered; "Aktualizácie"
  // only while this copy may update itself.
  readonly offered = $derived(
    SECTIONS.filter((s) => (s.id !== 'update' || this.inAppUpdates) && (!isHosted(s.id) || settingsTab(s.id) !== undefined)),
  );
  readonly listed = $derived(searchSections(this.searchText, this.offered));
  readonly appearanceChanged = $derived(JSON.stringify(this.workingCopy.appearance ?? null) !== JSON.stringify(this.#saved().appearance ?? null));

  constructor(
    profile: Profile,
    readonly events: SettingsEvents,
    opening: SectionId | null = null,
  ) {
    this.workingCopy = plainCopy(profile);
    this.savedText = JSON.stringify(this.workingCopy);
    if (opening) this.currentSection = opening;
  }

  #saved(): Profile {
    try {
      return JSON.parse(this.savedText) as Profile;
    } catch {
      return {};
    }
  }

  get section(): Section {
    return SECTIONS.find((s) => s.id === this.currentSection) ?? SECTIONS[0];
  }

  selectSection(id: SectionId): void {
    this.currentSection = id;
    this.showList = false;
  }

  setSearch(text: string): void {
    this.searchText = text;
    const listed = this.listed;
    if (!this.narrow && listed.length > 0 && !listed.some((l) => l.section.id === this.currentSection))
      this.currentSection = listed[0].section.id;
  }

  // A document a hosted tab stored replaces the working copy's fields and counts as saved.
  applyUpdated = (doc: Profile): void => {
    const fresh = plainCopy(doc);
    for (const [k, v] of Object.entries(fresh)) this.workingCopy[k] = v;
    this.savedText = JSON.stringify(this.workingCopy);
    this.events.updated(fresh);
  };

  async save(): Promise<void> {
    this.saving = true;
    this.errorText = '';
    try {
      const stored = await commandApi.setProfile(plainCopy(this.workingCopy));
      this.savedText = JSON.stringify(this.workingCopy);
      this.events.saved(stored);
    } catch (e) {
      this.errorText = String(e);
    } finally {
      this.saving = false;
    }
  }

  revert(): void {
    const saved = this.#saved();
    for (const k of Object.keys(this.workingCopy)) if (!Object.hasOwn(saved, k)) delete this.workingCopy[k];
    for (const [k, v] of Object.entries(saved)) this.workingCopy[k] = v;
    const id = this.selectedSignatureId;
    this.selectedSignatureId = id !== null && (this.workingCopy.signatures ?? []).some((s) => s.id === id) ? id : null;
  }

  requestClose(): void {
    if (this.isDirty) this.askSave = true;
    else this.events.close();
  }

  // The window's Escape: the first step that applies. `search`: the search field when it has
  // the focus. Quiet while the shared confirm question waits for an answer.
  escape(e: KeyboardEvent, search: HTMLInputElement | null, confirmPending: boolean): void {
    if (confirmPending) return;
    e.preventDefault();
    if (this.previewMode) this.previewMode = false;
    else if (this.askSave) this.askSave = false;
    else if (search && this.searchText !== '') {
      this.setSearch('');
      search.value = '';
    } else this.requestClose();
  }

  discard(): void {
    this.askSave = false;
    this.events.close();
  }

  saveFromQuestion(): void {
    this.askSave = false;
    void this.save();
  }
}

export const sectionNames = (ids: SectionId[]): string[] => ids.map((id) => SECTIONS.find((s) => s.id === id)!.nazov);
