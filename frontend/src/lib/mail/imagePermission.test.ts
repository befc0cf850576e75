import { beforeEach, describe, expect, it, vi } from 'vitest';

beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
});

describe('imagePermission', () => {
  it('an address in mixed case with blanks is stored once, trimmed, lower-case, sorted', async () => {
    const p = await import('./imagePermission.svelte');
    p.allowObrazkyFrom('  Zuzana@Example.SK ');
    p.allowObrazkyFrom('zuzana@example.sk');
    p.allowObrazkyFrom('anna@example.sk');
    expect(p.imagePermission.odosielatelia).toEqual(['anna@example.sk', 'zuzana@example.sk']);
    expect(localStorage.getItem('pelinar.obrazky.odosielatelia')).toBe('["anna@example.sk","zuzana@example.sk"]');
    expect(p.obrazkyAllowed(' ANNA@example.sk')).toBe(true);
    expect(p.obrazkyAllowed('')).toBe(false);
    p.removeObrazkyFrom('anna@example.sk');
    expect(p.obrazkyAllowed('anna@example.sk')).toBe(false);
  });

  it('"always" allows every sender, the empty one too', async () => {
    const p = await import('./imagePermission.svelte');
    p.setObrazkyVzdy(true);
    expect([p.obrazkyAllowed(''), localStorage.getItem('pelinar.obrazky.vzdy')]).toEqual([true, '1']);
    p.setObrazkyVzdy(false);
    expect(localStorage.getItem('pelinar.obrazky.vzdy')).toBe('0');
  });

  it('an unreadable stored list counts as empty; non-texts are ignored', async () => {
    localStorage.setItem('pelinar.obrazky.odosielatelia', '{nie');
    expect((await import('./imagePermission.svelte')).imagePermission.odosielatelia).toEqual([]);
    vi.resetModules();
    localStorage.setItem('pelinar.obrazky.odosielatelia', '["a@b", 3, null]');
    expect((await import('./imagePermission.svelte')).imagePermission.odosielatelia).toEqual(['a@b']);
  });
});
