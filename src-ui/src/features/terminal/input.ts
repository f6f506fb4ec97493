// What the pane does to text before it types it into the terminal.

/** Every "\r\n" and every lone "\r" become "\n". */
export function normalizeLineEndings(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}
