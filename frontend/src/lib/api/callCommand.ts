// The one road from a view to a back-end command. While demo mode is on, the demo back end
// answers first; whatever it leaves alone goes to the shell's command call. The demo flag is
// read anew on every call, so switching demo mode takes effect with the next call.
import { invoke, type Args } from '../ipc';
import { ukazkaOn } from '../demo/flag';
import { ukazkaBackend } from '../demo/backend';

export function callCommand<T = unknown>(command: string, args?: Args): Promise<T> {
  const sent = args ?? {};
  if (ukazkaOn()) {
    const answer = ukazkaBackend(command, sent, invoke);
    if (answer) return answer as Promise<T>;
  }
  return invoke<T>(command, sent);
}
