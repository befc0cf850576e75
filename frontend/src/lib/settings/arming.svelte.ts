// A dangerous click that needs a second one: the first arms it for a while, the second (on the
// same key) does it. A new arming restarts the time.
export class Arming<K> {
  armed = $state<K | null>(null);
  #timer: ReturnType<typeof setTimeout> | undefined;

  constructor(readonly ms: number) {}

  arm(key: K): void {
    clearTimeout(this.#timer);
    this.armed = key;
    this.#timer = setTimeout(() => (this.armed = null), this.ms);
  }

  disarm(): void {
    clearTimeout(this.#timer);
    this.armed = null;
  }

  // true when `key` was armed (and so is done now); false after arming it.
  press(key: K, same: (a: K, b: K) => boolean = (a, b) => a === b): boolean {
    if (this.armed !== null && same(this.armed, key)) {
      this.disarm();
      return true;
    }
    this.arm(key);
    return false;
  }
}
