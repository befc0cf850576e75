// A fake back end for unit and component tests: it stands where the shell's message handler
// stands and speaks the same wire ({"cmd","args"} text in, {"ok"}|{"err"} text out).
//
//   const backend = new FakeBackend().install();
//   backend.answer('list_accounts', [...])          a fixed answer (or a function of the args)
//   backend.fail('get_profile', 'databáza: …')      an error text
//   const held = backend.hold('sync_all_inboxes')   the answer waits for held.release(value)
//   backend.push('pelinar://mailto', null)          an event, as the shell delivers it
//   backend.calls / backend.argsText('cmd')         every call with its raw JSON (key order shows)
//
// A command without an answer fails like the real dispatcher: "Command {name} not found". The
// shell's own plug-in calls answer like the shell (event ids, badge, notifications, opener).

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
  // the request exactly as the page sent it
  raw: string;
  // the arguments' JSON text as sent
  argsText: string;
}

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

interface Held {
  release(value?: unknown): void;
  fail(text: string): void;
}

const FAIL = Symbol('fail');

export class FakeBackend {
  readonly calls: FakeCall[] = [];
  notificationsPermitted = true;
  permissionAnswer = 'granted';
  readonly notifications: Array<{ title: string; body: string }> = [];
  #answers = new Map<string, Answer>();
  #holds = new Map<string, Array<(reply: string) => void>>();
  #listeners = new Map<number, string>();
  #nextListener = 1;

  install(): this {
    (globalThis as Record<string, unknown>).webkit = {
      messageHandlers: { pelinar: { postMessage: (text: string) => this.#receive(text) } },
    };
    return this;
  }

  uninstall(): void {
    delete (globalThis as Record<string, unknown>).webkit;
  }

  answer(cmd: string, value: Answer): this {
    this.#answers.set(cmd, value);
    return this;
  }

  fail(cmd: string, text: string): this {
    this.#answers.set(cmd, { [FAIL]: text });
    return this;
  }

  // The next calls of `cmd` wait until released (in order of arrival).
  hold(cmd: string): Held {
    const waiting: Array<(reply: string) => void> = [];
    this.#holds.set(cmd, waiting);
    return {
      release: (value: unknown = null) => {
        this.#holds.delete(cmd);
        for (const w of waiting.splice(0)) w(JSON.stringify({ ok: value }));
      },
      fail: (text: string) => {
        this.#holds.delete(cmd);
        for (const w of waiting.splice(0)) w(JSON.stringify({ err: text }));
      },
    };
  }

  // Delivered only to events the page listens to, with the payload as JSON text.
  push(event: string, payload: unknown): boolean {
    if (![...this.#listeners.values()].includes(event)) return false;
    globalThis.dispatchEvent(new CustomEvent('pelinar:event', { detail: { event, payload: JSON.stringify(payload) } }));
    return true;
  }

  listens(event: string): boolean {
    return [...this.#listeners.values()].includes(event);
  }

  sent(cmd: string): FakeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  argsText(cmd: string): string[] {
    return this.sent(cmd).map((c) => c.argsText);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  async #receive(raw: string): Promise<string> {
    const { cmd, args } = JSON.parse(raw) as { cmd: string; args: Record<string, unknown> };
    const prefix = `{"cmd":${JSON.stringify(cmd)},"args":`;
    const argsText = raw.startsWith(prefix) ? raw.slice(prefix.length, -1) : '';
    this.calls.push({ cmd, args, raw, argsText });
    const waiting = this.#holds.get(cmd);
    if (waiting) return new Promise((resolve) => waiting.push(resolve));
    const plugin = this.#plugin(cmd, args);
    if (plugin !== undefined) return JSON.stringify({ ok: plugin });
    if (!this.#answers.has(cmd)) return JSON.stringify({ err: `Command ${cmd} not found` });
    const a = this.#answers.get(cmd);
    if (a && typeof a === 'object' && FAIL in a) return JSON.stringify({ err: (a as Record<symbol, string>)[FAIL] });
    try {
      const value = typeof a === 'function' ? await (a as (x: Record<string, unknown>) => unknown)(args) : a;
      return JSON.stringify({ ok: value ?? null });
    } catch (e) {
      return JSON.stringify({ err: String(e) });
    }
  }

  // The shell's own components, as far as the front end uses them.
  #plugin(cmd: string, args: Record<string, unknown>): unknown {
    if (this.#answers.has(cmd)) return undefined;
    switch (cmd) {
      case 'plugin:event|listen': {
        const id = this.#nextListener++;
        this.#listeners.set(id, String(args.event));
        return id;
      }
      case 'plugin:event|unlisten':
        this.#listeners.delete(Number(args.eventId));
        return null;
      case 'plugin:window|set_badge_count':
      case 'plugin:opener|open_url':
      case 'plugin:opener|open_path':
      case 'plugin:opener|reveal_item_in_dir':
        return null;
      case 'plugin:notification|is_permission_granted':
        return this.notificationsPermitted;
      case 'plugin:notification|request_permission':
        return this.permissionAnswer;
      case 'plugin:notification|notify': {
        const o = (args.options ?? args) as { title?: string; body?: string };
        this.notifications.push({ title: String(o.title ?? ''), body: String(o.body ?? '') });
        return null;
      }
      default:
        return undefined;
    }
  }
}
