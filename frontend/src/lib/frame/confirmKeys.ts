// The confirm dialog's key trap, installed on the window in the capture phase before every
// other key handler: while a request is pending, Escape answers it false, Enter, Tab and Space
// reach the focused button as usual, and every other key is kept from every other handler, so
// no shortcut of the window or of an open dialog fires behind the question.
import type { ConfirmQueue } from './confirm.svelte';

const PASS = new Set(['Enter', 'Tab', ' ']);

export function confirmKeyTrap(queue: ConfirmQueue): (e: KeyboardEvent) => void {
  return (e) => {
    if (!queue.pending) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopImmediatePropagation();
      queue.answer(false);
      return;
    }
    if (!PASS.has(e.key)) e.stopImmediatePropagation();
  };
}

export function installConfirmKeyTrap(queue: ConfirmQueue, target: EventTarget = window): () => void {
  const trap = confirmKeyTrap(queue) as EventListener;
  target.addEventListener('keydown', trap, true);
  return () => target.removeEventListener('keydown', trap, true);
}
