// The line a pane prints when its program ends, and when it may print it.

export function exitLine(code: number): string {
  return code === 0
    ? "\r\n\x1b[32m[Process exited normally]\x1b[0m\r\n"
    : `\r\n\x1b[31m[Process exited with code ${code}]\x1b[0m\r\n`;
}

/** How long the exit line waits for the session's last output after the exit code is known. */
export const EXIT_LINE_GRACE_MS = 500;

/**
 * Decides when the exit line is written. The status event closes the
 * session's output but always reports code 0; the exit event carries the
 * child's real code but can overtake the last output. So the line is written
 * once both have come, with the exit event's code, or a short while after the
 * exit event when the output never closes (a background child keeps the
 * terminal open).
 */
export class ExitLineTracker {
  private code: number | null = null;
  private statusSeen = false;
  private written = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly write: (line: string) => void,
    private readonly schedule: (fn: () => void, ms: number) => ReturnType<typeof setTimeout> = (
      fn,
      ms,
    ) => setTimeout(fn, ms),
    private readonly cancel: (t: ReturnType<typeof setTimeout>) => void = (t) => clearTimeout(t),
  ) {}

  status(): void {
    this.statusSeen = true;
    if (this.code !== null) this.flush();
  }

  exit(code: number): void {
    if (this.code !== null) return;
    this.code = code;
    if (this.statusSeen) this.flush();
    else this.timer = this.schedule(() => this.flush(), EXIT_LINE_GRACE_MS);
  }

  dispose(): void {
    if (this.timer !== null) this.cancel(this.timer);
    this.timer = null;
    this.written = true;
  }

  private flush(): void {
    if (this.timer !== null) this.cancel(this.timer);
    this.timer = null;
    if (this.written || this.code === null) return;
    this.written = true;
    this.write(exitLine(this.code));
  }
}
