// The composer's attachment list: its limit, what each item counts, and adding files to it.
import type { OutAttachment } from './outgoing';

// The attachments of one message together may not exceed this ("25 MB").
export const ATTACHMENT_LIMIT = 26_214_400;

// What an attachment already in the list counts against the limit.
export function countedSize(a: OutAttachment): number {
  return Math.floor((a.data.length * 3) / 4);
}

export function attachmentLabel(a: OutAttachment): string {
  return `${Math.round(countedSize(a) / 1024)} kB`;
}

// Reads the chosen or dropped files into the attachment list while the total stays within the
// limit; a file that would pass it or cannot be read is left out with a message.
export async function addAttachmentFiles(
  list: OutAttachment[],
  files: Iterable<File>,
  read: (f: File) => Promise<string> = readAsDataUrl,
): Promise<{ list: OutAttachment[]; error: string }> {
  let sum = list.reduce((n, a) => n + countedSize(a), 0);
  const out = [...list];
  let error = '';
  for (const file of files) {
    if (sum + file.size > ATTACHMENT_LIMIT) {
      error = `Prílohy spolu presahujú 25 MB (${file.name} sa nepridal).`;
      continue;
    }
    let url: string;
    try {
      url = await read(file);
    } catch {
      error = `Súbor ${file.name} sa nepodarilo prečítať.`;
      continue;
    }
    out.push({ name: file.name, mime: file.type || 'application/octet-stream', data: url.slice(url.indexOf(',') + 1) });
    sum += file.size;
  }
  return { list: out, error };
}

export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => (typeof r.result === 'string' ? resolve(r.result) : reject(new Error('unreadable')));
    r.onerror = () => reject(r.error ?? new Error('unreadable'));
    r.readAsDataURL(file);
  });
}
