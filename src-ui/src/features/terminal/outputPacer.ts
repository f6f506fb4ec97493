// How output reaches xterm.js: in slices, and no faster than xterm.js parses
// it, so that a flood neither freezes the page nor piles up unparsed text.

/** Text handed to xterm.js but not yet parsed, above which further output waits. */
export const WRITE_HIGH_WATER = 1 << 21;

/**
 * Hands output to xterm.js in order without ever letting its unparsed backlog
 * grow past a limit: xterm.js throws away data beyond about 50 MB of backlog,
 * which a fast program reaches in seconds. Everything written to a pane goes
 * through here, so the exit line also stays after the last output.
 */
/** Bytes handed to xterm.js in one write at most. */
export const OUTPUT_SLICE = 64 * 1024;

/** Views of `bytes` of at most `size` bytes each (no copies); xterm.js joins split characters. */
export function sliceBytes(bytes: Uint8Array, size: number): Uint8Array[] {
  if (bytes.length <= size) return [bytes];
  const parts: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += size) parts.push(bytes.subarray(at, at + size));
  return parts;
}

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

/**
 * Hands data to xterm.js in order, keeping at most `highWater` of it unparsed
 * there. Each item's `done` runs once it is parsed, with the time xterm.js
 * spent on it (from its write, or from the previous item's end when it had
 * to wait its turn), or with 0 when it was dropped.
 */
export class OutputPacer {
  private readonly queue: Array<{ data: string | Uint8Array; done?: (busyMs: number) => void }> =
    [];
  private inFlight = 0;
  private queued = 0;
  private closed = false;
  private lastParsedAt = 0;

  constructor(
    private readonly write: (data: string | Uint8Array, parsed: () => void) => void,
    private readonly highWater = WRITE_HIGH_WATER,
    private readonly clock: () => number = now,
  ) {}

  push(data: string | Uint8Array, done?: (busyMs: number) => void): void {
    if (this.closed) {
      done?.(0);
      return;
    }
    this.queue.push({ data, done });
    this.queued += data.length;
    this.pump();
  }

  /** Data waiting for xterm.js, queued or being parsed. */
  get backlog(): number {
    return this.inFlight + this.queued;
  }

  /** Drops what waits; its `done` callbacks still run, since nothing more will draw it. */
  close(): void {
    this.closed = true;
    const waiting = this.queue.splice(0);
    this.queued = 0;
    for (const item of waiting) item.done?.(0);
  }

  private pump(): void {
    while (!this.closed && this.queue.length > 0 && this.inFlight < this.highWater) {
      const item = this.queue.shift()!;
      this.queued -= item.data.length;
      this.inFlight += item.data.length;
      const writtenAt = this.clock();
      this.write(item.data, () => {
        const at = this.clock();
        const busy = Math.max(0, at - Math.max(writtenAt, this.lastParsedAt));
        this.lastParsedAt = at;
        this.inFlight -= item.data.length;
        item.done?.(busy);
        this.pump();
      });
    }
  }
}
