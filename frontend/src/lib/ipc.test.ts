import { afterEach, describe, expect, it, vi } from 'vitest';
import { BAD_REPLY, NO_SHELL, invoke, listen } from './ipc';

type Post = (text: string) => Promise<unknown>;

function withShell(post: Post) {
  const postMessage = vi.fn(post);
  (globalThis as Record<string, unknown>).webkit = { messageHandlers: { pelinar: { postMessage } } };
  return postMessage;
}

function pushEvent(event: string, payload: string) {
  window.dispatchEvent(new CustomEvent('pelinar:event', { detail: { event, payload } }));
}

afterEach(() => {
  delete (globalThis as Record<string, unknown>).webkit;
});

describe('invoke', () => {
  it('sends the command and its arguments as JSON text, key order kept', async () => {
    const post = withShell(async () => '{"ok":null}');
    await invoke('search_contacts', { q: 'ja', limit: 8, vsetky: false });
    expect(post).toHaveBeenCalledWith('{"cmd":"search_contacts","args":{"q":"ja","limit":8,"vsetky":false}}');
  });

  it('sends an empty object when there are no arguments', async () => {
    const post = withShell(async () => '{"ok":"0.20.7"}');
    await expect(invoke('app_version')).resolves.toBe('0.20.7');
    expect(post).toHaveBeenCalledWith('{"cmd":"app_version","args":{}}');
  });

  const replies: Array<[string, string, unknown]> = [
    ['a JSON answer', '{"ok":{"a":[1,2]}}', { ok: { a: [1, 2] } }],
    ['null', '{"ok":null}', { ok: null }],
    ['an error text, unchanged', '{"err":"Command nic not found"}', { err: 'Command nic not found' }],
    ['a Slovak error text', '{"err":"databáza: disk je plný"}', { err: 'databáza: disk je plný' }],
    ['a reply that is not JSON', 'nie json', { err: BAD_REPLY }],
    ['a reply without ok or err', '{"x":1}', { err: BAD_REPLY }],
  ];
  it.each(replies)('answers %s', async (_name, reply, expected) => {
    withShell(async () => reply);
    const got = await invoke('c').then(
      (ok) => ({ ok }),
      (err) => ({ err }),
    );
    expect(got).toEqual(expected);
  });

  it('rejects with a plain string, never an Error object', async () => {
    withShell(async () => {
      throw new Error('zlyhalo doručenie');
    });
    await expect(invoke('c')).rejects.toBe('zlyhalo doručenie');
  });

  it('rejects when the page runs outside the program', async () => {
    await expect(invoke('app_version')).rejects.toBe(NO_SHELL);
  });
});

describe('listen', () => {
  it('registers with the shell and delivers parsed payloads of its event only', async () => {
    let next = 7;
    const post = withShell(async (text) => {
      const { cmd } = JSON.parse(text);
      return cmd === 'plugin:event|listen' ? JSON.stringify({ ok: next++ }) : '{"ok":null}';
    });
    const got: unknown[] = [];
    const unlisten = await listen('pelinar://mailto', (e) => got.push(e));
    expect(post).toHaveBeenCalledWith(
      '{"cmd":"plugin:event|listen","args":{"event":"pelinar://mailto","target":{"kind":"Any"}}}',
    );

    pushEvent('pelinar://mailto', 'null');
    pushEvent('pelinar://planovac', '{"x":1}');
    pushEvent('pelinar://mailto', '{"text":"</script>\\u2028\'"}');
    pushEvent('pelinar://mailto', 'alert(1)'); // not JSON: dropped, never run
    expect(got).toEqual([
      { event: 'pelinar://mailto', id: 7, payload: null },
      { event: 'pelinar://mailto', id: 7, payload: { text: "</script>\u2028'" } },
    ]);

    await unlisten();
    expect(post).toHaveBeenLastCalledWith('{"cmd":"plugin:event|unlisten","args":{"event":"pelinar://mailto","eventId":7}}');
    pushEvent('pelinar://mailto', 'null');
    expect(got).toHaveLength(2);
  });

  it('fails when the shell refuses the subscription', async () => {
    withShell(async () => '{"err":"Command plugin:event|listen not allowed by ACL"}');
    await expect(listen('pelinar://mailto', () => undefined)).rejects.toBe(
      'Command plugin:event|listen not allowed by ACL',
    );
  });
});
