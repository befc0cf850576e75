// Desktop notifications through the shell's notification plug-in. A chunk of its own, loaded on
// the first notification only.
import { invoke } from '../ipc';

export async function notificationsPermitted(): Promise<boolean> {
  return (await invoke<unknown>('plugin:notification|is_permission_granted')) === true;
}

export async function requestNotificationPermission(): Promise<string> {
  const answer = await invoke<unknown>('plugin:notification|request_permission');
  return typeof answer === 'string' ? answer : '';
}

// Permitted already, or granted when asked now.
export async function ensureNotificationPermission(): Promise<boolean> {
  if (await notificationsPermitted()) return true;
  return (await requestNotificationPermission()) === 'granted';
}

export function sendNotification(title: string, body: string): Promise<unknown> {
  return invoke('plugin:notification|notify', { options: { title, body } });
}
