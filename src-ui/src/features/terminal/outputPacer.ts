// How output reaches xterm.js: in order, one write at a time, and in a flood
// in writes sized so that the terminal draws a frame every FLOOD_FRAME_MS or
// so, neither freezing the page nor piling up unparsed text.
//
// xterm.js parses what it holds for about 12 ms and then lets the page draw
// a frame. Drawing a frame of a scrolling screen costs about as much as
// parsing for 20 ms, so fed as the output arrives, a flood spends most of
// its time drawing frames nobody can read. Written in larger pieces, each
// piece is parsed whole before the next frame: fewer frames per megabyte,
// and the bytes reach the screen sooner. The size follows how fast the pane
// really got through the last pieces, so output that is slow to parse gets
// smaller pieces and the frame rate stays about the same.

/** The smallest write in a flood, and the size while the speed is not known yet. */
export const OUTPUT_SLICE = 64 * 1024;
/** The largest write: parsed in about 20 ms on a slow machine's plain text. */
export const MAX_WRITE = 1 << 20;
/** In a flood, about how long from one frame to the next. */
export const FLOOD_FRAME_MS = 50;
/**
 * The largest write of a pane nobody can see. It parses in a millisecond or
 * two, and each goes to xterm.js in a task of its own: keys and the shown
 * pane's frames wait at most that long behind a hidden flood. The terminal
 * still gets every byte, at the pace the page can spare; the native side
 * holds the rest back, and the program printing waits on its terminal.
 */
export const HIDDEN_WRITE = 16 * 1024;
/**
 * How long a hidden pane waits between two writes of a flood. Parsing is not
 * all a flood costs: xterm.js allocates for every line that scrolls, and the
 * page's collector and allocator then stall the whole page thread now and
 * then, for as long as 100-300 ms on a busy machine. Those stalls come about
 * as often as the hidden pane parses, so it parses at most one write every
 * this long (about 160 KiB a second, more than an agent prints), and a flood
 * out of sight no longer shows in the shown pane's typing.
 */
export const HIDDEN_PAUSE_MS = 100;
/**
 * How long after a key, or a write of a pane on screen, a hidden flood keeps
 * to that pause. With nobody typing and nothing shown changing, nothing on
 * the page waits behind it, and a flood out of sight (a build's log in
 * another tab) goes as fast as the page can parse it: pacing it then would
 * only hold up the program that prints.
 */
export const FOREGROUND_MS = 1000;

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

let lastForeground = Number.NEGATIVE_INFINITY;
let watchingKeys = false;

/** A key was pressed or a shown pane wrote: hidden floods keep their pause a while. */
export function noteForeground(): void {
  lastForeground = now();
}

/** Whether a key or a shown pane's write came within the last FOREGROUND_MS. */
export function foregroundBusy(): boolean {
  return now() - lastForeground < FOREGROUND_MS;
}

/** Counts every key the page gets as foreground work, once per page. */
export function watchForegroundKeys(): void {
  if (watchingKeys || typeof window === "undefined") return;
  watchingKeys = true;
  window.addEventListener("keydown", noteForeground, true);
}

/**
 * Told as parts of an item are parsed: how many bytes (or characters), the
 * time xterm.js took for them, and whether the item is now whole. Dropped
 * parts are told with a busy time of 0.
 */
export type Parsed = (length: number, busyMs: number, last: boolean) => void;

interface Item {
  data: string | Uint8Array;
  /** How much of `data` has been handed to xterm.js. */
  at: number;
  parsed?: Parsed;
}

export interface PacerLimits {
  minWrite: number;
  maxWrite: number;
  frameMs: number;
}

const DEFAULT_LIMITS: PacerLimits = {
  minWrite: OUTPUT_SLICE,
  maxWrite: MAX_WRITE,
  frameMs: FLOOD_FRAME_MS,
};

/**
 * Hands data to xterm.js in order, one write at a time: whatever waits when
 * a write has been parsed goes out as the next one, bytes joined up to the
 * write size, text (the exit line, stand-ins' output) on its own. So at most
 * one write is ever unparsed in xterm.js, which throws away data beyond
 * about 50 MB of backlog.
 */
export class OutputPacer {
  private readonly queue: Item[] = [];
  private readonly limits: PacerLimits;
  private queued = 0;
  private inFlight = 0;
  private writing = false;
  private closed = false;
  /** Bytes per millisecond the pane got through while output kept coming; 0: not known. */
  private rate = 0;
  /** Output was waiting when the last write was parsed, and goes out straight after it. */
  private continuing = false;
  /** The pane cannot be seen: small writes, one a task, spaced out while the user is busy. */
  private hidden = false;
  /** A later task will hand the next write to xterm.js. */
  private deferred = false;
  /** Which later task may still do so: one that was overtaken does nothing. */
  private deferral = 0;
  /**
   * Where waiting batches are joined into one write, as large as the largest
   * write and kept for the whole flood: filling fresh memory costs the page
   * thread 3-4 ms per megabyte, each new page faulted in, where copying into
   * memory in use costs a thirtieth of that. A flood's queue runs empty now
   * and then while the next batch is on its way, and its writes grow with
   * the pane's speed, so an area let go at either allocated anew for nearly
   * every join. Reused only once xterm.js has parsed the write that used it;
   * let go when a small write leaves nothing waiting: the flood is over.
   * Joins smaller than a flood's writes get memory of their own size.
   */
  private joinArea: Uint8Array | null = null;

  constructor(
    private readonly write: (data: string | Uint8Array, parsed: () => void) => void,
    private readonly clock: () => number = now,
    limits: Partial<PacerLimits> = {},
    private readonly later: (fn: () => void, ms: number) => void = (fn, ms) => setTimeout(fn, ms),
    private readonly foreground: () => boolean = foregroundBusy,
  ) {
    this.limits = { ...DEFAULT_LIMITS, ...limits };
  }

  push(data: string | Uint8Array, parsed?: Parsed): void {
    if (this.closed) {
      parsed?.(data.length, 0, true);
      return;
    }
    this.queue.push({ data, at: 0, parsed });
    this.queued += data.length;
    this.pump();
  }

  /** Data waiting for xterm.js, queued or being parsed. */
  get backlog(): number {
    return this.inFlight + this.queued;
  }

  /**
   * Whether the pane can be seen. A hidden pane's output yields to everything
   * else on the page: small writes, each in a task of its own, spaced out.
   * Shown again, what waits goes out at once, not after the pause.
   */
  setHidden(hidden: boolean): void {
    if (this.hidden === hidden) return;
    this.hidden = hidden;
    if (hidden) return;
    if (this.deferred) {
      this.deferred = false;
      this.deferral++;
    }
    this.pump();
  }

  /** How large the next write of a flood may be. */
  get writeSize(): number {
    const { minWrite, maxWrite, frameMs } = this.limits;
    if (this.hidden) return HIDDEN_WRITE;
    return Math.min(maxWrite, Math.max(minWrite, Math.round(this.rate * frameMs)));
  }

  /** Drops what waits; its callbacks still run, since nothing more will draw it. */
  close(): void {
    this.closed = true;
    const waiting = this.queue.splice(0);
    this.queued = 0;
    this.joinArea = null;
    for (const item of waiting) item.parsed?.(item.data.length - item.at, 0, true);
  }

  private pump(): void {
    if (this.closed || this.writing || this.deferred || this.queue.length === 0) return;
    const followed = this.continuing;
    this.continuing = false;
    const parts = this.take();
    const size = parts.reduce((n, p) => n + p.length, 0);
    let data: string | Uint8Array;
    if (parts.length === 1) {
      const p = parts[0];
      data =
        typeof p.item.data === "string"
          ? p.item.data
          : p.item.data.subarray(p.from, p.from + p.length);
    } else {
      const joined = size < this.limits.minWrite ? new Uint8Array(size) : this.floodArea(size);
      let at = 0;
      for (const p of parts) {
        joined.set((p.item.data as Uint8Array).subarray(p.from, p.from + p.length), at);
        at += p.length;
      }
      data = joined;
    }
    if (!this.hidden) noteForeground();
    this.writing = true;
    this.queued -= size;
    this.inFlight += size;
    const writtenAt = this.clock();
    this.write(data, () => {
      const at = this.clock();
      const busy = Math.max(0, at - writtenAt);
      this.writing = false;
      this.inFlight -= size;
      // Output that was already waiting when the last write was parsed
      // went out at once: the time since then is what this piece cost,
      // its frames included. A hidden pane draws no frames: its speed says
      // nothing of the pane on screen.
      if (followed && !this.hidden) {
        const sample = size / Math.max(busy, 1);
        this.rate = this.rate === 0 ? sample : (this.rate + sample) / 2;
      }
      for (const p of parts)
        p.item.parsed?.(
          p.length,
          (busy * p.length) / size,
          p.from + p.length === p.item.data.length,
        );
      this.continuing = this.queue.length > 0;
      if (!this.continuing && size < this.limits.minWrite) this.joinArea = null;
      if (!this.hidden || !this.continuing) {
        this.pump();
        return;
      }
      // Parsed within xterm.js's own task: the next write waits for a task
      // of its own, so whatever else waits (a key, a frame) goes first; and
      // while the user types or a shown pane draws, after the pause too, so
      // the flood's cost is spread thin.
      this.deferred = true;
      const deferral = ++this.deferral;
      this.later(
        () => {
          if (deferral !== this.deferral) return;
          this.deferred = false;
          this.pump();
        },
        this.foreground() ? HIDDEN_PAUSE_MS : 0,
      );
    });
  }

  /** The first `size` bytes of the join area, made as large as the largest write. */
  private floodArea(size: number): Uint8Array {
    if (this.joinArea === null || this.joinArea.length < size)
      this.joinArea = new Uint8Array(Math.max(size, this.limits.maxWrite));
    return this.joinArea.subarray(0, size);
  }

  private take(): Array<{ item: Item; from: number; length: number }> {
    const first = this.queue[0];
    if (typeof first.data === "string") {
      this.queue.shift();
      return [{ item: first, from: 0, length: first.data.length }];
    }
    const limit = this.writeSize;
    const left = first.data.length - first.at;
    if (left >= limit) {
      // A piece of a large batch; the rest stays first in line.
      const part = { item: first, from: first.at, length: limit };
      first.at += limit;
      if (first.at === first.data.length) this.queue.shift();
      return [part];
    }
    this.queue.shift();
    const parts = [{ item: first, from: first.at, length: left }];
    let size = left;
    while (this.queue.length > 0) {
      const next = this.queue[0];
      if (typeof next.data === "string" || size + next.data.length > limit) break;
      this.queue.shift();
      parts.push({ item: next, from: 0, length: next.data.length });
      size += next.data.length;
    }
    return parts;
  }
}
