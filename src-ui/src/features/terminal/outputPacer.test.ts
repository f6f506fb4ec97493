import { afterEach, describe, expect, it, vi } from "vitest";
import {
  FOREGROUND_MS,
  foregroundBusy,
  HIDDEN_PAUSE_MS,
  HIDDEN_WRITE,
  OUTPUT_SLICE,
  OutputPacer,
  type PacerLimits,
  watchForegroundKeys,
} from "./outputPacer";

/**
 * A pacer over a stand-in xterm.js whose parse callbacks the test runs, on a
 * clock the test moves. Each write's text is read when it is parsed, as
 * xterm.js reads it: a write whose bytes change before then reads wrong.
 */
function rig(limits: Partial<PacerLimits> = {}) {
  let time = 0;
  const writes: Array<{ data: string | Uint8Array; parsed: () => void }> = [];
  const parsedTexts: string[] = [];
  const pacer = new OutputPacer(
    (data, parsed) => writes.push({ data, parsed }),
    () => time,
    limits,
  );
  const told: Array<[string, number, number, boolean]> = [];
  const push = (name: string, data: string | Uint8Array) =>
    pacer.push(data, (n, busy, last) => told.push([name, n, busy, last]));
  /** Parses the oldest unparsed write after `ms`. */
  const parse = (ms = 0) => {
    time += ms;
    const w = writes.find((x) => !("done" in x));
    if (!w) throw new Error("nothing to parse");
    Object.assign(w, { done: true });
    parsedTexts.push(typeof w.data === "string" ? w.data : new TextDecoder().decode(w.data));
    w.parsed();
  };
  return {
    pacer,
    writes,
    told,
    push,
    parse,
    parsedTexts,
    sizes: () => writes.map((w) => w.data.length),
  };
}

const bytes = (n: number, fill = 0x61) => new Uint8Array(n).fill(fill);

describe("output flow", () => {
  it("keeps one write in xterm.js at a time, joins the bytes that waited meanwhile and keeps text on its own, in order", () => {
    const r = rig();
    r.push("a", bytes(3, 0x61));
    r.push("b", bytes(2, 0x62));
    r.push("c", bytes(2, 0x63));
    r.push("exit", "[exit]");
    r.push("d", bytes(1, 0x64));
    expect(r.writes).toHaveLength(1);
    expect(r.pacer.backlog).toBe(3 + 2 + 2 + 6 + 1);
    r.parse(3);
    expect(r.writes).toHaveLength(2);
    r.parse(4);
    r.parse(1);
    r.parse(1);
    expect(r.parsedTexts).toEqual(["aaa", "bbcc", "[exit]", "d"]);
    // Each item told once, whole, with its share of the time its write took.
    expect(r.told).toEqual([
      ["a", 3, 3, true],
      ["b", 2, 2, true],
      ["c", 2, 2, true],
      ["exit", 6, 1, true],
      ["d", 1, 1, true],
    ]);
    expect(r.pacer.backlog).toBe(0);
  });

  it("joins batch after batch of a flood, each write intact until it is parsed", () => {
    const r = rig({ minWrite: 4, maxWrite: 4 });
    // Batches keep arriving while each write is parsed, so every write but
    // the first is a join of the two that waited.
    r.push("0", bytes(1, 0x30));
    for (let i = 1; i <= 8; i += 2) {
      r.push(`${i}`, bytes(2, 0x30 + i));
      r.push(`${i + 1}`, bytes(2, 0x31 + i));
      r.parse(1);
    }
    r.parse(1);
    expect(r.parsedTexts).toEqual(["0", "1122", "3344", "5566", "7788"]);
    expect(r.pacer.backlog).toBe(0);
    // Once nothing waits the pacer goes on as before: small writes, joined when they wait.
    r.push("x", bytes(1, 0x78));
    r.push("y", bytes(1, 0x79));
    r.push("z", bytes(1, 0x7a));
    r.parse();
    r.parse();
    expect(r.parsedTexts.slice(-2)).toEqual(["x", "yz"]);
  });

  it("joins a whole flood in one area, through the moments nothing waits, and lets it go after the flood", () => {
    const r = rig({ minWrite: 8, maxWrite: 8 });
    const joinedArea = () => {
      const w = r.writes[r.writes.length - 1].data as Uint8Array;
      return w.buffer;
    };
    // A batch is written alone; the two that came meanwhile are joined.
    const burst = (a: string, b: string, c: string) => {
      r.push(a, bytes(4, a.charCodeAt(0)));
      r.push(b, bytes(4, b.charCodeAt(0)));
      r.push(c, bytes(4, c.charCodeAt(0)));
      r.parse(1);
      const area = joinedArea();
      r.parse(1);
      return area;
    };
    const first = burst("a", "b", "c");
    // Nothing waited after that join: the next batch of the flood is on its way.
    expect(r.pacer.backlog).toBe(0);
    const second = burst("d", "e", "f");
    expect(second).toBe(first);
    expect(r.parsedTexts).toEqual(["aaaa", "bbbbcccc", "dddd", "eeeeffff"]);
    // A small write with nothing after it ends the flood; the next one joins elsewhere.
    r.push("prompt", bytes(2, 0x24));
    r.parse();
    const third = burst("g", "h", "i");
    expect(third).not.toBe(first);
    expect(r.parsedTexts.slice(-3)).toEqual(["$$", "gggg", "hhhhiiii"]);
  });

  it("in a flood sizes its writes by what the pane got through, within the limits", () => {
    const r = rig({ minWrite: 10, maxWrite: 1000, frameMs: 50 });
    // A write after a pause says nothing of the pane's speed, however long it took.
    r.push("echo", bytes(5));
    r.parse(500);
    expect(r.pacer.writeSize).toBe(10);

    r.push("flood", bytes(200_000));
    // The pane gets through 4 bytes a millisecond: 200-byte writes, a frame's worth.
    for (let i = 0; i < 8; i++) r.parse(r.writes[r.writes.length - 1].data.length / 4);
    expect(r.writes[r.writes.length - 1].data.length).toBe(200);
    // Much faster: the writes grow to the limit and stop there.
    for (let i = 0; i < 8; i++) r.parse(r.writes[r.writes.length - 1].data.length / 100);
    expect(r.writes[r.writes.length - 1].data.length).toBe(1000);
    // Output slow to parse gets small writes again, down to the smallest.
    for (let i = 0; i < 12; i++) r.parse(r.writes[r.writes.length - 1].data.length * 10);
    expect(r.writes[r.writes.length - 1].data.length).toBe(10);
    expect(Math.max(...r.sizes())).toBe(1000);
    // The flood's parts were told in order, adding up to the whole, the last once.
    const flood = r.told.filter(([name]) => name === "flood");
    expect(flood.every(([, , , last], i) => last === false || i === flood.length - 1)).toBe(true);
    const parsedSoFar = flood.reduce((n, [, len]) => n + len, 0);
    expect(r.pacer.backlog).toBe(200_000 - parsedSoFar);
  });

  it("drops what is queued once closed, and tells it so nothing waits for it", () => {
    const r = rig({ minWrite: 4 });
    r.push("a", "a");
    r.push("big", bytes(10));
    r.push("b", bytes(1));
    r.parse();
    r.pacer.close();
    // The piece of the large batch in xterm.js is still told when parsed.
    expect(r.told).toEqual([
      ["a", 1, 0, true],
      ["big", 6, 0, true],
      ["b", 1, 0, true],
    ]);
    r.parse(2);
    expect(r.told[3]).toEqual(["big", 4, 2, false]);
    r.push("late", "c");
    expect(r.writes).toHaveLength(2);
    expect(r.told[4]).toEqual(["late", 1, 0, true]);
  });
});

describe("a hidden pane", () => {
  /** `busy`: whether the user is typing or a shown pane draws meanwhile. */
  function hiddenRig(busy = { now: true }) {
    const tasks: Array<() => void> = [];
    const delays: number[] = [];
    let time = 0;
    const writes: Array<{ data: string | Uint8Array; parsed: () => void }> = [];
    const pacer = new OutputPacer(
      (data, parsed) => writes.push({ data, parsed }),
      () => time,
      {},
      (fn, ms) => {
        tasks.push(fn);
        delays.push(ms);
      },
      () => busy.now,
    );
    const parseLast = (ms = 1) => {
      time += ms;
      writes[writes.length - 1].parsed();
    };
    return { pacer, writes, tasks, delays, parseLast };
  }

  it("keeps the pause only while the user types or a shown pane draws", () => {
    const busy = { now: false };
    const r = hiddenRig(busy);
    r.pacer.setHidden(true);
    r.pacer.push(bytes(HIDDEN_WRITE * 4));
    r.parseLast();
    r.tasks.shift()!();
    busy.now = true;
    r.parseLast();
    r.tasks.shift()!();
    busy.now = false;
    r.parseLast();
    // Idle: a task of its own, no pause, so a log out of sight does not hold
    // up the program printing it; busy: the pause.
    expect(r.delays).toEqual([0, HIDDEN_PAUSE_MS, 0]);
    r.tasks.shift()!();
    r.parseLast();
    expect(r.writes.map((w) => w.data.length)).toEqual(Array(4).fill(HIDDEN_WRITE));
    expect(r.pacer.backlog).toBe(0);
  });

  it("writes in small pieces, each handed over in a task of its own, and keeps every byte", () => {
    const r = hiddenRig();
    r.pacer.setHidden(true);
    const told: number[] = [];
    r.pacer.push(bytes(HIDDEN_WRITE * 2 + 5), (n) => told.push(n));
    expect(r.writes.map((w) => w.data.length)).toEqual([HIDDEN_WRITE]);
    r.parseLast();
    // Not in the task that parsed the last piece: the next waits its turn.
    expect(r.writes).toHaveLength(1);
    expect(r.tasks).toHaveLength(1);
    r.tasks.shift()!();
    expect(r.writes).toHaveLength(2);
    r.parseLast();
    r.tasks.shift()!();
    r.parseLast();
    expect(r.writes.map((w) => w.data.length)).toEqual([HIDDEN_WRITE, HIDDEN_WRITE, 5]);
    expect(told).toEqual([HIDDEN_WRITE, HIDDEN_WRITE, 5]);
    expect(r.tasks).toHaveLength(0);
    expect(r.pacer.backlog).toBe(0);
    // Each next write waited the pause, not merely the next task.
    expect(r.delays).toEqual([HIDDEN_PAUSE_MS, HIDDEN_PAUSE_MS]);
    // Output that comes while nothing waits goes out at once: only a flood waits.
    r.pacer.push(bytes(20));
    expect(r.writes.map((w) => w.data.length)).toEqual([HIDDEN_WRITE, HIDDEN_WRITE, 5, 20]);
  });

  it("goes back to full-size writes at once when shown, without waiting out the pause", () => {
    const r = hiddenRig();
    r.pacer.setHidden(true);
    r.pacer.push(bytes(OUTPUT_SLICE * 2));
    r.parseLast();
    expect(r.tasks).toHaveLength(1);
    r.pacer.setHidden(false);
    expect(r.writes.map((w) => w.data.length)).toEqual([HIDDEN_WRITE, OUTPUT_SLICE]);
    // The pause's task, overtaken, hands over nothing more: one write at a time.
    r.tasks.shift()!();
    expect(r.writes).toHaveLength(2);
    r.parseLast();
    expect(r.writes.map((w) => w.data.length)).toEqual([
      HIDDEN_WRITE,
      OUTPUT_SLICE,
      OUTPUT_SLICE - HIDDEN_WRITE,
    ]);
    expect(r.pacer.backlog).toBe(OUTPUT_SLICE - HIDDEN_WRITE);
  });

  it("hidden again before an overtaken pause ends, waits a pause of its own", () => {
    const r = hiddenRig();
    r.pacer.setHidden(true);
    r.pacer.push(bytes(OUTPUT_SLICE * 4));
    r.parseLast();
    r.pacer.setHidden(false); // the second write goes at once
    r.pacer.setHidden(true);
    r.parseLast();
    expect(r.tasks).toHaveLength(2);
    // The first pause's task belongs to the earlier hiding: it does nothing.
    r.tasks.shift()!();
    expect(r.writes).toHaveLength(2);
    r.tasks.shift()!();
    expect(r.writes).toHaveLength(3);
  });
});

describe("what counts as the user being busy", () => {
  afterEach(() => vi.useRealTimers());

  it("a key anywhere on the page, or a shown pane's write, for a while", () => {
    vi.useFakeTimers({ toFake: ["performance", "Date"] });
    watchForegroundKeys();
    // Past any write the earlier tests made on the real clock.
    vi.advanceTimersByTime(10 ** 8);
    expect(foregroundBusy()).toBe(false);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    expect(foregroundBusy()).toBe(true);
    vi.advanceTimersByTime(FOREGROUND_MS + 1);
    expect(foregroundBusy()).toBe(false);
    // A hidden pane's own writes are not the user's work.
    const hidden = new OutputPacer(() => {});
    hidden.setHidden(true);
    hidden.push(bytes(10));
    expect(foregroundBusy()).toBe(false);
    new OutputPacer(() => {}).push(bytes(10));
    expect(foregroundBusy()).toBe(true);
  });
});
