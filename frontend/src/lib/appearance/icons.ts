// The icon set: one stroked path per name on a 24 × 24 grid, drawn for this program. A name
// outside the set draws the folder.

export const ICONS = {
  inbox: 'M3 13h5l1.5 3h5l1.5-3h5 M3 13l2.5-7.5h13L21 13v6.5H3z',
  sent: 'M21 3L10.5 13.5 M21 3l-6.5 18-4-7.5L3 9.5z',
  drafts: 'M4 20h4L19 9l-4-4L4 16z M13.5 6.5l4 4',
  trash: 'M4 7h16 M9 7V4h6v3 M6 7l1 13h10l1-13 M10 11v5.5 M14 11v5.5',
  spam: 'M12 3.5L22 20H2z M12 9v5.5 M12 17.3v.2',
  archive: 'M3 4h18v4H3z M5 8v12h14V8 M10 12h4',
  all: 'M3 6h18 M3 12h18 M3 18h18',
  folder: 'M3 6h6.5l2 2.5H21v11H3z',
  reply: 'M10 5L4 11l6 6 M4 11h10a6 6 0 0 1 6 6v2',
  star: 'M12 3.6l2.3 5.8 6.3.4-4.9 4 1.6 6.1-5.3-3.4-5.3 3.4 1.6-6.1-4.9-4 6.3-.4z',
  unread: 'M3 5.5h18v13H3z M3 6.5l9 7 9-7',
  search: 'M10.5 4a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z M15.3 15.3L21 21',
  menu: 'M5 7h14 M5 12h14 M5 17h14',
  plus: 'M12 5v14 M5 12h14',
  clock: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z M12 7v5l3.5 2',
  image: 'M3 5h18v14H3z M3 16l5-5 4 4 3-3 6 6 M15.5 8.2v.1',
  sparkle: 'M11 3l1.8 5.7 5.7 1.8-5.7 1.8L11 18l-1.8-5.7-5.7-1.8 5.7-1.8z M19 15v5 M16.5 17.5h5',
  gear:
    'M21.1 10v4l-2.4.1-.5 1.2 1.7 1.7-2.9 2.9-1.7-1.7-1.2.5-.1 2.4h-4l-.1-2.4-1.2-.5-1.7 1.7-2.9-2.9 1.7-1.7-.5-1.2' +
    '-2.4-.1v-4l2.4-.1.5-1.2-1.7-1.7 2.9-2.9 1.7 1.7 1.2-.5.1-2.4h4l.1 2.4 1.2.5 1.7-1.7 2.9 2.9-1.7 1.7.5 1.2z' +
    ' M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z',
  refresh: 'M20 12a8 8 0 1 1-2.3-5.7 M20 3.5V8h-4.5',
  back: 'M15 5l-7 7 7 7',
  compose: 'M4 21h16 M7 17l1-4L17 4l3 3-9 9z',
  clip: 'M8.5 12.5l6-6a3 3 0 0 1 4.2 4.2l-8 8a5 5 0 0 1-7-7L11 4.4',
  close: 'M6 6l12 12 M18 6L6 18',
  check: 'M4.5 12.5l5 5L20 7',
  info: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z M12 11v6 M12 7.5v.2',
  lock: 'M5 11h14v10H5z M8 11V7.5a4 4 0 0 1 8 0V11 M12 15v2.5',
  alert: 'M12 3.5L22 20H2z M12 10v3.5 M12 16.7v.2',
  phone: 'M5 3.5h4l1.5 5-2.5 1.5a11 11 0 0 0 6 6l1.5-2.5 5 1.5v4a2 2 0 0 1-2 2A17 17 0 0 1 3 5.5a2 2 0 0 1 2-2z',
  chevron: 'M9 5l7 7-7 7',
  signature: 'M3 20h18 M4 15.5c2-5 4-8.5 5.5-8.5S9 13 8 15.5s3-4.5 5-4.5-1 4 1 4 3-2 5.5-3',
  palette:
    'M12 3a9 9 0 0 0 0 18c1.5 0 2-1 2-2s-1-1.5-1-2.5 1-1.5 2-1.5h2a4 4 0 0 0 4-4c0-4.5-4-8-9-8z' +
    ' M7.5 11.5v.1 M10 7.5v.1 M15 7.5v.1',
  user: 'M12 4a4 4 0 1 0 0 8a4 4 0 1 0 0-8z M4 21a8 8 0 0 1 16 0',
  filter: 'M3 5h18l-7 8v6l-4 2v-8z',
  link: 'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1.5 1.5 M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1.5-1.5',
  calendar: 'M4 5h16v15H4z M4 10h16 M8 3v4 M16 3v4',
  cloud: 'M7 18.5h10.5a4 4 0 0 0 .5-8A6 6 0 0 0 6.4 10 4.3 4.3 0 0 0 7 18.5z',
  shield: 'M12 3l8 3v6c0 4.5-3.5 8-8 9-4.5-1-8-4.5-8-9V6z M8.5 12l2.5 2.5 4.5-5',
  download: 'M12 4v11 M7 10l5 5 5-5 M5 20h14',
  eye: 'M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z',
  undo: 'M9 14L4 9l5-5 M4 9h10a6 6 0 0 1 0 12h-3',
  minus: 'M5 12h14',
} as const;

export type IconName = keyof typeof ICONS;

export function iconPath(name: string): string {
  return (ICONS as Record<string, string>)[name] ?? ICONS.folder;
}

// Folder roles and their icons.
export function roleIcon(role: string | null | undefined): IconName {
  switch (role) {
    case 'INBOX':
      return 'inbox';
    case 'Sent':
      return 'sent';
    case 'Drafts':
      return 'drafts';
    case 'Trash':
      return 'trash';
    case 'Junk':
      return 'spam';
    case 'Archive':
      return 'archive';
    case 'All':
      return 'all';
    default:
      return 'folder';
  }
}
