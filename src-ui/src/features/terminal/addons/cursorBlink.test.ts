import { afterEach, describe, expect, it, vi } from "vitest";
import { restBlinkWhenIdle, CURSOR_BLINK_IDLE_MS } from "./cursorBlink";

describe("cursor blink at rest", () => {
  function fakeTerminal(blink: boolean) {
    const handlers = { data: [] as Array<() => void>, parsed: [] as Array<() => void> };
    const term = {
      options: { cursorBlink: blink },
      onData: (fn: () => void) => (
        handlers.data.push(fn),
        { dispose: () => handlers.data.splice(0) }
      ),
      onWriteParsed: (fn: () => void) => (
        handlers.parsed.push(fn),
        { dispose: () => handlers.parsed.splice(0) }
      ),
    };
    return {
      term,
      key: () => handlers.data.forEach((f) => f()),
      output: () => handlers.parsed.forEach((f) => f()),
    };
  }

  afterEach(() => vi.useRealTimers());

  it("blinks while keys or output come, rests after ten quiet seconds, wakes again", () => {
    vi.useFakeTimers();
    const t = fakeTerminal(true);
    const stop = restBlinkWhenIdle(t.term);
    vi.advanceTimersByTime(CURSOR_BLINK_IDLE_MS - 1);
    expect(t.term.options.cursorBlink).toBe(true);
    t.output(); // output restarts the quiet time
    vi.advanceTimersByTime(CURSOR_BLINK_IDLE_MS - 1);
    expect(t.term.options.cursorBlink).toBe(true);
    vi.advanceTimersByTime(1);
    expect(t.term.options.cursorBlink).toBe(false);
    t.key();
    expect(t.term.options.cursorBlink).toBe(true);
    vi.advanceTimersByTime(CURSOR_BLINK_IDLE_MS);
    expect(t.term.options.cursorBlink).toBe(false);
    t.output();
    expect(t.term.options.cursorBlink).toBe(true);
    stop();
    expect(vi.getTimerCount()).toBe(0);
    t.key(); // no longer listening
    vi.advanceTimersByTime(CURSOR_BLINK_IDLE_MS);
    expect(t.term.options.cursorBlink).toBe(true);
  });

  it("leaves a terminal that does not blink alone", () => {
    vi.useFakeTimers();
    const t = fakeTerminal(false);
    const stop = restBlinkWhenIdle(t.term);
    t.key();
    t.output();
    expect(t.term.options.cursorBlink).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    stop();
  });
});
