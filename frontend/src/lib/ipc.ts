// The page's own binding to the desktop shell; the shell exposes no global scripting object of
// its own, so this module is the whole transport:
//
//   invoke(cmd, args)    one named command with one JSON object of named arguments. Resolves
//                        with the command's JSON answer (null for commands that answer nothing)
//                        or rejects with its error text: a plain string, shown to the user as is.
//   listen(event, fn)    subscribes to a named event of the back end; fn gets {event, id, payload}.
//                        Resolves with the function that ends the subscription.
//
// Wire: the page posts the text {"cmd":…,"args":…} to the script message handler "pelinar" and
// gets back the text {"ok":<answer>} or {"err":"<text>"}. Arguments travel as JSON text, so
// their key order survives and reactive proxies are never structured-cloned. Events arrive as
// the DOM event "pelinar:event" whose detail holds the event name and the payload as JSON text;
// the payload is parsed here, never run.

import { sayLibraryText } from './api/libraryText';

export type Args = Record<string, unknown>;

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type Unlisten = () => Promise<void>;

interface ShellPort {
  postMessage(text: string): Promise<unknown>;
}

export const NO_SHELL = 'Pelinar: stránka nemá spojenie s programom';
export const BAD_REPLY = 'Pelinar: program odpovedal v neznámom tvare';

function shellPort(): ShellPort | undefined {
  const w = globalThis as { webkit?: { messageHandlers?: { pelinar?: ShellPort } } };
  return w.webkit?.messageHandlers?.pelinar;
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export async function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  const port = shellPort();
  if (!port) throw NO_SHELL;
  const text = JSON.stringify({ cmd, args });
  let raw: unknown;
  try {
    raw = await port.postMessage(text);
  } catch (e) {
    // The browser's own failure, not a command's answer: its common cases in Slovak.
    throw sayLibraryText(errorText(e));
  }
  let reply: unknown;
  try {
    reply = typeof raw === 'string' ? JSON.parse(raw) : raw;
  } catch {
    throw BAD_REPLY;
  }
  if (reply && typeof reply === 'object') {
    if ('err' in reply) throw errorText((reply as { err: unknown }).err);
    if ('ok' in reply) return (reply as { ok: T }).ok;
  }
  throw BAD_REPLY;
}

// ---------------------------------------------------------------- events

const handlers = new Map<number, { event: string; handler: EventHandler }>();
let installed = false;

function deliver(ev: Event): void {
  const detail = (ev as CustomEvent).detail as { event?: unknown; payload?: unknown } | null;
  if (!detail || typeof detail.event !== 'string' || typeof detail.payload !== 'string') return;
  let payload: unknown;
  try {
    payload = JSON.parse(detail.payload);
  } catch {
    return;
  }
  for (const [id, h] of [...handlers]) {
    if (h.event !== detail.event) continue;
    try {
      h.handler({ event: detail.event, id, payload });
    } catch (e) {
      console.error(e);
    }
  }
}

export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  if (!installed) {
    globalThis.addEventListener('pelinar:event', deliver);
    installed = true;
  }
  const id = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' } });
  handlers.set(id, { event, handler: handler as EventHandler });
  return async () => {
    if (!handlers.delete(id)) return;
    await invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => undefined);
  };
}
