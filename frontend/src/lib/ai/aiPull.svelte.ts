// Model downloads for the whole window: one at a time, its progress taken from the back end's
// "pelinar://ai-pull" events while the download command runs. The state outlives the settings
// tab, so a download started there keeps going and shows again when the tab reopens.
import { commandApi } from '../api/commandApi';
import { listen } from '../api/shell';
import { errorText } from './errors';
import type { AiPullProgress } from './settingsView';

export const AI_PULL_EVENT = 'pelinar://ai-pull';

class AiPull {
  model = $state('');
  progress = $state<AiPullProgress | null>(null);
  done = $state('');
  error = $state('');
  private listening = false;

  listenPull(): void {
    if (this.listening) return;
    this.listening = true;
    void listen<AiPullProgress>(AI_PULL_EVENT, (e) => {
      const p = e.payload;
      if (this.model !== '' && p && p.model === this.model) this.progress = p;
    }).catch(() => {
      this.listening = false;
    });
  }

  async pullModel(model: string): Promise<unknown> {
    if (this.model !== '') throw `Práve sa sťahuje ${this.model}`;
    this.model = model;
    this.progress = { model, status: 'pulling manifest', percent: 0, hotovo_mb: 0, spolu_mb: 0 };
    this.done = '';
    this.error = '';
    this.listenPull();
    try {
      const answer = await commandApi.aiOllamaStiahnut(model);
      this.done = `Model ${model} je stiahnutý.`;
      return answer;
    } catch (e) {
      this.error = errorText(e);
      throw e;
    } finally {
      this.model = '';
      this.progress = null;
    }
  }
}

export const aiPull = new AiPull();
