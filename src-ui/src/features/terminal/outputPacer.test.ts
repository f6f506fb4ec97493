import { describe, expect, it } from "vitest";
import { OutputPacer } from "./outputPacer";

describe("output flow", () => {
  it("keeps order and never lets xterm's unparsed backlog pass the limit", () => {
    const parsedQueue: Array<() => void> = [];
    const written: string[] = [];
    let unparsed = 0;
    let maxUnparsed = 0;
    const pacer = new OutputPacer((data, parsed) => {
      written.push(String(data));
      unparsed += data.length;
      maxUnparsed = Math.max(maxUnparsed, unparsed);
      parsedQueue.push(() => {
        unparsed -= data.length;
        parsed();
      });
    }, 10);
    const done: string[] = [];
    const chunks = ["aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff"];
    for (const c of chunks) pacer.push(c, () => done.push(c));
    pacer.push("[exit]");
    expect(written).toEqual(["aaaa", "bbbb", "cccc"]);
    expect(pacer.backlog).toBe(30);
    while (parsedQueue.length) parsedQueue.shift()!();
    expect(written).toEqual([...chunks, "[exit]"]);
    expect(done).toEqual(chunks);
    expect(maxUnparsed).toBeLessThan(10 + "[exit]".length); // the limit plus one chunk
    expect(pacer.backlog).toBe(0);
  });

  it("drops what is queued once closed, and reports it done so nothing waits for it", () => {
    const written: string[] = [];
    const parsed: Array<() => void> = [];
    const done: string[] = [];
    const pacer = new OutputPacer((d, p) => {
      written.push(String(d));
      parsed.push(p);
    }, 1);
    pacer.push("a", () => done.push("a"));
    pacer.push(new Uint8Array([98]), () => done.push("b"));
    pacer.close();
    expect(done).toEqual(["b"]);
    parsed.shift()!();
    pacer.push("c", () => done.push("c"));
    expect(written).toEqual(["a"]);
    expect(done).toEqual(["b", "a", "c"]);
  });
});
