// Command failures arrive as plain Slovak strings; anything else is shown by its message.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
