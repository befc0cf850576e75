// What the tests' mail pane shows.
class Stage {
  html = $state('');
  text = $state<string | null>(null);
  obrazky = $state(false);
  blokovane = $state(-1);
}

export const stage = new Stage();

export function setBlocked(n: number): void {
  stage.blokovane = n;
}
