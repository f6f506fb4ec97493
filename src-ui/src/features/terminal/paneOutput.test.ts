import { describe, expect, it } from "vitest";
import { OUTPUT_SLICE, OutputPacer } from "./outputPacer";
import { PaneOutput } from "./paneOutput";

/** A pane's output path over a stand-in xterm.js whose parse callbacks the test runs. */
function rig(readersWantText = true) {
  const writes: Array<{ data: string | Uint8Array; parsed: () => void }> = [];
  const texts: string[] = [];
  const written: string[] = [];
  const drawn: Array<[number | undefined, number | undefined]> = [];
  const pacer = new OutputPacer((data, parsed) => writes.push({ data, parsed }));
  const raw: Array<string | Uint8Array> = [];
  const out = new PaneOutput(pacer, {
    onText: (t) => texts.push(t),
    onWritten: (t) => written.push(t),
    wantsText: () => readersWantText,
    onWrittenRaw: (r) => raw.push(r),
  });
  return {
    pacer,
    raw,
    writes,
    texts,
    written,
    drawn,
    deliver: (raw: string | Uint8Array) => out.deliver(raw, (n, busy) => drawn.push([n, busy])),
  };
}

describe("pane output path", () => {
  it("hands the bytes to xterm.js as they are and joins characters split between batches for the readers", () => {
    const r = rig();
    const bytes = new TextEncoder().encode("ab\u00e9\u4e2d!");
    const first = bytes.subarray(0, 3); // "ab" and half of é
    const second = bytes.subarray(3, 6); // the rest of é and part of 中
    const third = bytes.subarray(6);
    r.deliver(first);
    r.deliver(second);
    r.deliver(third);
    // One write at a time: what waited meanwhile goes out joined.
    r.writes[0].parsed();
    expect(r.writes.map((w) => Array.from(w.data as Uint8Array))).toEqual([
      Array.from(first),
      [...second, ...third],
    ]);
    expect(r.texts.join("")).toBe("ab\u00e9\u4e2d!");
    expect(r.texts[0]).toBe("ab");
  });

  it("writes a large batch in pieces, reports each drawn as it is parsed, and tells the written readers once at the end", () => {
    const r = rig();
    const big = new Uint8Array(OUTPUT_SLICE * 2 + 10).fill(0x41);
    r.deliver(big);
    // The text readers do not wait for the drawing.
    expect(r.texts).toEqual(["A".repeat(big.length)]);
    r.writes[0].parsed();
    r.writes[1].parsed();
    expect(r.writes.map((w) => w.data.length)).toEqual([OUTPUT_SLICE, OUTPUT_SLICE, 10]);
    expect(r.drawn.map(([n]) => n)).toEqual([OUTPUT_SLICE, OUTPUT_SLICE]);
    expect(r.written).toEqual([]);
    r.writes[2].parsed();
    expect(r.drawn.map(([n]) => n)).toEqual([OUTPUT_SLICE, OUTPUT_SLICE, 10]);
    expect(r.written).toEqual(["A".repeat(big.length)]);
  });

  it("on close reports what never drew as drawn with no busy time, so the native side is not left waiting", () => {
    const r = rig();
    r.deliver(new Uint8Array(OUTPUT_SLICE + 1));
    r.pacer.close();
    // The piece not yet written counts as drawn at once, with no busy time.
    expect(r.drawn).toEqual([[1, 0]]);
    expect(r.written).toHaveLength(1);
    r.writes[0].parsed();
    expect(r.writes).toHaveLength(1);
    expect(r.drawn.map(([n]) => n)).toEqual([1, OUTPUT_SLICE]);
  });

  it("decodes nothing when no reader wants the text, and still reports the batch as it came", () => {
    const r = rig(false);
    const bytes = new TextEncoder().encode("plain \u00e9");
    r.deliver(bytes);
    r.writes[0].parsed();
    expect(r.texts).toEqual([]);
    expect(r.written).toEqual([]);
    expect(r.raw).toEqual([bytes]);
    expect(r.drawn.map(([n]) => n)).toEqual([bytes.length]);
  });

  it("passes text from stand-ins through whole", () => {
    const r = rig();
    r.deliver("x".repeat(OUTPUT_SLICE * 2));
    expect(r.writes).toHaveLength(1);
    expect(r.texts).toEqual(["x".repeat(OUTPUT_SLICE * 2)]);
  });
});
