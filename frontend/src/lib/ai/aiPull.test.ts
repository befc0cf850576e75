import { beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (e: { payload: unknown }) => void;
const handlers: Handler[] = [];
let finish: (v: unknown) => void = () => {};
let refuse: (e: unknown) => void = () => {};

vi.mock('../api/shell', () => ({
  listen: vi.fn(async (_event: string, h: Handler) => {
    handlers.push(h);
    return () => {};
  }),
}));
vi.mock('../api/commandApi', () => ({
  commandApi: {
    aiOllamaStiahnut: vi.fn(
      () =>
        new Promise((res, rej) => {
          finish = res;
          refuse = rej;
        }),
    ),
  },
}));

const { aiPull } = await import('./aiPull.svelte');
const emit = (payload: unknown) => handlers.forEach((h) => h({ payload }));
const progress = (model: string, percent: number) => ({ model, status: 'pulling x', percent, hotovo_mb: percent, spolu_mb: 100 });

describe('model download', () => {
  beforeEach(() => {
    aiPull.done = '';
    aiPull.error = '';
  });

  it('runs one download for the window, takes only its own progress and clears at the end', async () => {
    const first = aiPull.pullModel('gemma3:4b');
    expect(aiPull.progress).toEqual({ model: 'gemma3:4b', status: 'pulling manifest', percent: 0, hotovo_mb: 0, spolu_mb: 0 });
    await expect(aiPull.pullModel('gemma3:1b')).rejects.toBe('Práve sa sťahuje gemma3:4b');
    await Promise.resolve();
    emit(progress('gemma3:4b', 40));
    emit(progress('qwen3:4b', 90));
    expect(aiPull.progress?.percent).toBe(40);
    finish(['gemma3:4b']);
    await expect(first).resolves.toEqual(['gemma3:4b']);
    expect([aiPull.model, aiPull.progress, aiPull.done]).toEqual(['', null, 'Model gemma3:4b je stiahnutý.']);
    emit(progress('gemma3:4b', 100));
    expect(aiPull.progress).toBeNull();
    expect(handlers).toHaveLength(1);
  });

  it('keeps the failure as the error and lets the next download start', async () => {
    const pull = aiPull.pullModel('gemma3:12b');
    refuse('Ollama nebeží.');
    await expect(pull).rejects.toBe('Ollama nebeží.');
    expect([aiPull.model, aiPull.error, aiPull.done]).toEqual(['', 'Ollama nebeží.', '']);
    const next = aiPull.pullModel('gemma3:1b');
    expect(aiPull.model).toBe('gemma3:1b');
    finish([]);
    await next;
  });
});
