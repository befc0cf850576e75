// The element a picture enters the editor as: its data URL as the source, its file name as the
// alternative text, written so that no name can add an attribute or an element.
export function imageElement(dataUrl: string, name: string): string {
  const alt = name.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  return `<img src="${dataUrl}" alt="${alt}" style="max-width:100%;height:auto;border-radius:6px">`;
}
