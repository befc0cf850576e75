// The tabs the settings window hosts, registered by the parts that own them. A part adds its
// line here when its tab is built; until then its section is not offered.
import { registerSettingsTab } from '../../lib/settings/tabRegistry';
import AiTab from './AiTab.svelte';
import BezpecnostTab from './BezpecnostTab.svelte';
import DavTab from './DavTab.svelte';
import RulesTab from './RulesTab.svelte';
import SyncTab from './SyncTab.svelte';
import UpdateTab from './UpdateTab.svelte';
import ZorveloTab from './ZorveloTab.svelte';

registerSettingsTab('ai', AiTab);
registerSettingsTab('bezpecnost', BezpecnostTab);
registerSettingsTab('dav', DavTab);
registerSettingsTab('rules', RulesTab);
registerSettingsTab('sync', SyncTab);
registerSettingsTab('update', UpdateTab);
registerSettingsTab('zorvelo', ZorveloTab);
