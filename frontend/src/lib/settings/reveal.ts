// An action's result is drawn beside the control that started it; these bring it into sight the
// moment it appears, so a click never seems to do nothing while its answer stands below the fold.
// Used as attachments on the result's element.

// Scrolls the element into view as little as needed.
export function reveal(el: HTMLElement): void {
  el.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
}

// The same, and the focus goes to the element (it needs tabindex -1), so a screen reader reads the
// failure and the keyboard goes on from there.
export function revealAndFocus(el: HTMLElement): void {
  reveal(el);
  el.focus({ preventScroll: true });
}
