// The launcher badge follows the unread total of the inboxes: the number while above 0,
// cleared at 0. Set only when the total changes; a failure is ignored.
import { setBadgeCount } from '../api/shell';

export class BadgeWatch {
  #shown = 0;

  update(total: number): void {
    if (total === this.#shown) return;
    this.#shown = total;
    setBadgeCount(total > 0 ? total : undefined).catch(() => undefined);
  }
}
