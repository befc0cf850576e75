// The reply headers that start a quoted earlier mail, in the languages mail here arrives in.
const REPLY_HEADER =
  /^(On .{3,200} wrote:|Le .{3,200} a écrit|Am .{3,200} schrieb|D[ňn]a .{3,200} nap[ií]sal|.{3,120} nap[ií]sal\(a\):|-{2,} ?(Original Message|Pôvodná správa|Původní zpráva|Forwarded message|Preposlaná správa) ?-{2,}|From: .+|Od: .+ <.+@.+>)\s*$/i;

// The text above the first reply header, without lines quoted with ">".
export function stripQuotedText(text: string): string {
  const kept: string[] = [];
  for (const line of (text ?? '').split('\n')) {
    if (REPLY_HEADER.test(line.trim())) break;
    if (/^\s*>/.test(line)) continue;
    kept.push(line);
  }
  return kept.join('\n').replace(/\n{3,}/g, '\n\n').trim();
}
