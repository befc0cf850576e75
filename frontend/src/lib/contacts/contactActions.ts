// What the main window does when the contact card or the new-contact form reports: a message to
// the contact, a save, the sender of the open message offered to the address book.
import { showToast } from '../frame/toast';
import type { MailWindow } from '../list/mailWindow';

const contactsShown = (w: MailWindow) => w.app.currentView?.folder === '__con__';

// The reader's "Do Adresára": the form opens with the sender's name and address.
export function offerSender(w: MailWindow): void {
  const row = w.app.openRow;
  if (row) w.contacts.newPreset = { name: row.from_name, email: row.from_email };
}

// The card's "Napísať": a new message to the contact; an overlay card closes on the way.
export function writeToContact(w: MailWindow, address: string): void {
  if (!contactsShown(w)) w.contacts.selected = null;
  w.app.composerPreset = { to: address, subject: '', quote: '', inReplyTo: '' };
}

// The card saved: the inline card stays open over the reloaded list, an overlay card closes.
export function contactSaved(w: MailWindow, text: string): void {
  if (!contactsShown(w)) w.contacts.selected = null;
  showToast(text, w.app);
  void w.contacts.load();
}

// The form saved: it closes, and the sender it was opened for counts as known now.
export function newContactSaved(w: MailWindow, text: string): void {
  w.contacts.newPreset = null;
  w.reader.senderKnown = true;
  showToast(text, w.app);
  if (contactsShown(w)) void w.contacts.load();
}
