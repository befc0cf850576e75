// Typed commands of the shell's own subsystem. Views call these, never the transport itself.
import { invoke } from '../ipc';

export function appVersion(): Promise<string> {
  return invoke<string>('app_version');
}
