// The few failures a user meets most often, said in Slovak where their text reaches the page in
// a library's English without a code: from the browser itself or from the shell's plug-ins. The
// back end and the shell say these cases by code before the text leaves them (the same sentences,
// core/base failure_text); a text that already carries the sentence passes unchanged, and so does
// every text that names none of these cases. The form is the back end's: the sentence first, the
// library's words after it in parentheses, a frame of ours before both kept in front.

interface CommonFailure {
  said: string;
  library: RegExp;
}

export const COMMON_FAILURES: readonly CommonFailure[] = [
  {
    said: 'server s týmto názvom sa nenašiel',
    library: /could not resolve host|couldn't resolve host|name or service not known|temporary failure in name resolution|no address associated with hostname|could not resolve to any addresses|err_name_not_resolved/i,
  },
  { said: 'server odmietol spojenie', library: /connection refused|err_connection_refused/i },
  { said: 'server neodpovedal včas', library: /timed out|timeout was reached|err_timed_out/i },
  {
    said: 'certifikát servera nie je dôveryhodný',
    library: /ssl certificate problem|certificate verify failed|unacceptable tls certificate|error in the certificate verification|err_cert_[a-z_]+/i,
  },
  {
    said: 'žiadna aplikácia v počítači nevie otvoriť tento typ súboru',
    library: /no application is registered as handling this file|failed to find default application for content type/i,
  },
];

// Frames the shell puts before a library's text; the rest of the line is the library's.
const FRAMES: readonly RegExp[] = [/^sťahovanie \S+ zlyhalo: /];

export function sayLibraryText(text: string): string {
  if (COMMON_FAILURES.some((c) => text.includes(c.said))) return text;
  const common = COMMON_FAILURES.find((c) => c.library.test(text));
  if (!common) return text;
  const frame = FRAMES.map((f) => f.exec(text)?.[0]).find((m) => m !== undefined) ?? '';
  return `${frame}${common.said} (${text.slice(frame.length)})`;
}

// A rejected call's reason as the text the user reads.
export function failureText(e: unknown): string {
  return sayLibraryText(typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
}
