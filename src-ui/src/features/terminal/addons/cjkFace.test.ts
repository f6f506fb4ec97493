import { describe, expect, it } from "vitest";
import { loadCjkFaceOnDemand } from "./cjkFace";

describe("CJK face on demand", () => {
  function fakeFonts() {
    const asked: string[] = [];
    const pending: Array<(faces: unknown[]) => void> = [];
    return {
      asked,
      settle: (faces: number) => pending.splice(0).forEach((r) => r(new Array(faces).fill({}))),
      fonts: {
        load: (font: string, text?: string) => {
          asked.push(`${font} | ${text}`);
          return new Promise<FontFace[]>((r) => pending.push(r as (f: unknown[]) => void));
        },
      },
    };
  }

  function fakeTerminal(lines: string[]) {
    let render: (e: { start: number; end: number }) => void = () => {};
    const calls: string[] = [];
    const term = {
      rows: lines.length,
      options: { fontSize: 14 },
      buffer: {
        active: {
          viewportY: 0,
          getLine: (y: number) => ({ translateToString: () => lines[y] ?? "" }),
        },
      },
      onRender: (fn: typeof render) => {
        render = fn;
        return { dispose: () => (render = () => {}) };
      },
      clearTextureAtlas: () => calls.push("clear"),
      refresh: (a: number, b: number) => calls.push(`refresh ${a}-${b}`),
    };
    return { term, calls, draw: (start: number, end: number) => render({ start, end }) };
  }

  const flush = () => new Promise((r) => setTimeout(r, 0));

  it("asks once per new CJK character for the drawn rows, and redraws when pieces arrive", async () => {
    const f = fakeFonts();
    const t = fakeTerminal(["plain ascii", "你好 world 你", "한국어 かな", "你好"]);
    const frames: Array<() => void> = [];
    const waits: string[] = [];
    const later = (font: string, text: string, fn: () => void) => {
      waits.push(`${font} | ${text}`);
      frames.push(fn);
      return () => {};
    };
    const stop = loadCjkFaceOnDemand(t.term, f.fonts, later);
    t.draw(0, 0);
    expect(f.asked).toEqual([]);
    t.draw(1, 2);
    expect(f.asked).toEqual([
      "14px 'Noto Sans SC', 'Noto Sans KR' | 你好",
      "14px 'Noto Sans SC', 'Noto Sans KR' | 한국어かな",
    ]);
    t.draw(3, 3); // nothing new
    expect(f.asked).toHaveLength(2);
    f.settle(1);
    await flush();
    // The web view's canvases learn of the face a little later: wait for them.
    expect(t.calls).toEqual([]);
    expect(waits).toEqual(f.asked);
    for (const fn of frames.splice(0)) fn();
    expect(t.calls).toEqual(["clear", "refresh 0-3", "clear", "refresh 0-3"]);
    stop();
  });

  it("does not redraw when no piece covers the text, nor once the pane has gone", async () => {
    const f = fakeFonts();
    const t = fakeTerminal(["龘", "鱼"]);
    const cancelled: string[] = [];
    let scheduled = 0;
    const later = () => (scheduled++, () => cancelled.push("frame"));
    const stop = loadCjkFaceOnDemand(t.term, f.fonts, later);
    t.draw(0, 0);
    f.settle(0);
    await flush();
    expect(scheduled).toBe(0);
    t.draw(1, 1);
    f.settle(1);
    await flush();
    expect(scheduled).toBe(1);
    stop(); // before the frames came: the redraw is cancelled
    expect(cancelled).toEqual(["frame"]);
    t.draw(0, 1);
    expect(t.calls).toEqual([]);
    expect(f.asked).toHaveLength(2);
  });
});
