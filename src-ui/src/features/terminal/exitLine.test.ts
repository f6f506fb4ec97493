import { describe, expect, it } from "vitest";
import { EXIT_LINE_GRACE_MS, ExitLineTracker, exitLine } from "./exitLine";

describe("exit line", () => {
  it("tells a failed process from a normal one", () => {
    expect(exitLine(0)).toBe("\r\n\x1b[32m[Process exited normally]\x1b[0m\r\n");
    expect(exitLine(2)).toBe("\r\n\x1b[31m[Process exited with code 2]\x1b[0m\r\n");
    expect(exitLine(-1)).toBe("\r\n\x1b[31m[Process exited with code -1]\x1b[0m\r\n");
  });

  function tracker() {
    const lines: string[] = [];
    const pending: Array<() => void> = [];
    const tr = new ExitLineTracker(
      (l) => lines.push(l),
      (fn, ms) => {
        expect(ms).toBe(EXIT_LINE_GRACE_MS);
        pending.push(fn);
        return pending.length as unknown as ReturnType<typeof setTimeout>;
      },
      () => {},
    );
    return { tr, lines, runTimers: () => pending.splice(0).forEach((f) => f()) };
  }

  it("status (code always 0) before the exit event: the exit event's code is written, once", () => {
    const { tr, lines, runTimers } = tracker();
    tr.status();
    expect(lines).toEqual([]);
    tr.exit(1);
    runTimers();
    tr.status();
    expect(lines).toEqual([exitLine(1)]);
  });

  it("exit event before the status: written when the output has closed", () => {
    const { tr, lines, runTimers } = tracker();
    tr.exit(0);
    expect(lines).toEqual([]);
    tr.status();
    runTimers();
    expect(lines).toEqual([exitLine(0)]);
  });

  it("exit event without a status: written after the grace period", () => {
    const { tr, lines, runTimers } = tracker();
    tr.exit(137);
    runTimers();
    tr.exit(0);
    tr.status();
    expect(lines).toEqual([exitLine(137)]);
  });

  it("writes nothing after disposal", () => {
    const { tr, lines, runTimers } = tracker();
    tr.exit(5);
    tr.dispose();
    runTimers();
    tr.status();
    expect(lines).toEqual([]);
  });
});
