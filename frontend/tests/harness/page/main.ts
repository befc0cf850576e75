// The browser tests' page: the real front end, plus a handle through which a test asks what a
// view would ask (a confirm question, a toast) and shows the shared pieces (icons, the seal).
// Built only by the harness, never into the program.
import { mount } from 'svelte';
import App from '../../../src/App.svelte';
import Gallery from './Gallery.svelte';
import MailStage from './MailStage.svelte';
import { stage } from './stage.svelte';
import { openAttachment } from '../../../src/lib/mail/attachmentRisk';
import { app } from '../../../src/lib/frame/appState.svelte';
import { askConfirm, confirmQueue } from '../../../src/lib/frame/confirm.svelte';
import { showToast } from '../../../src/lib/frame/toast';
import { reopenFromOutbox } from '../../../src/lib/compose/composer';
import { scanHiddenText } from '../../../src/lib/ai/hiddenText';
import '../../../src/styles/tokens.css';
import '../../../src/styles/base.css';
import '../../../src/styles/layout.css';
import '../../../src/styles/window.css';
import '../../../src/styles/skin-pelinar.css';

const target = document.getElementById('app')!;
mount(App, { target });

let gallery: ReturnType<typeof mount> | undefined;
let mailStage: ReturnType<typeof mount> | undefined;
(window as unknown as Record<string, unknown>).__pelinar = {
  app,
  askConfirm,
  confirmQueue,
  showToast,
  showGallery() {
    gallery ??= mount(Gallery, { target: document.body });
  },
  // A mail in a reader-like pane: HTML (text null) or plain text.
  showMail(html: string, obrazky = false, text: string | null = null) {
    stage.html = html;
    stage.text = text;
    stage.obrazky = obrazky;
    mailStage ??= mount(MailStage, { target: document.body });
  },
  stage,
  openAttachment: (path: string, name: string) => openAttachment(path, name, showToast),
  // the outbox view's "Upraviť" on one of its rows
  reopenFromOutbox,
  // the text of a mail that the AI would get, with what was left out
  scanHiddenText,
};
