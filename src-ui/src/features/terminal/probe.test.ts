import { afterEach, describe, expect, it, vi } from "vitest";
import type { Terminal } from "@xterm/xterm";

type Probe = typeof import("./probe");

function setFlag(value: unknown) {
  if (value === undefined)
    delete (window as { __ZORVIK_AUTOMATION__?: unknown }).__ZORVIK_AUTOMATION__;
  else window.__ZORVIK_AUTOMATION__ = value;
}

async function loadWith(flag: unknown): Promise<Probe> {
  setFlag(flag);
  vi.resetModules();
  return import("./probe");
}

/** Just enough of a terminal for the probe: a one-line buffer. */
function fakeTerminal(line: string): Terminal {
  return {
    cols: 80,
    rows: 24,
    buffer: {
      active: { length: 1, getLine: () => ({ translateToString: () => line }) },
    },
  } as unknown as Terminal;
}

afterEach(() => {
  setFlag(undefined);
  delete window.__ZORVIK_TERMINAL_PROBE__;
});

describe("terminal probe", () => {
  it.each([
    ["no flag", undefined],
    ["a flag that is not exactly true", "true"],
    ["a truthy number", 1],
  ])("is not installed with %s, and records no terminal", async (_name, flag) => {
    const p = await loadWith(flag);
    expect(window.__ZORVIK_TERMINAL_PROBE__).toBeUndefined();
    const detach = p.probeAttach("s1", fakeTerminal("secret"));
    // A flag set later by page script installs nothing after the fact.
    setFlag(true);
    p.probeWritten("s1", "chunk");
    detach();
    expect(window.__ZORVIK_TERMINAL_PROBE__).toBeUndefined();
  });

  it("under automation reads the attached terminals until they detach", async () => {
    const p = await loadWith(true);
    const probe = window.__ZORVIK_TERMINAL_PROBE__!;
    expect(probe).toBeDefined();
    const detach = p.probeAttach("s1", fakeTerminal("hello   "));
    expect(probe.sessions()).toEqual(["s1"]);
    expect(probe.text("s1")).toBe("hello");
    expect(probe.size("s1")).toEqual({ cols: 80, rows: 24 });
    const heard = vi.fn();
    probe.onWritten("s1", heard);
    p.probeWritten("s1", "chunk");
    expect(heard).toHaveBeenCalledWith("chunk");
    detach();
    expect(probe.sessions()).toEqual([]);
    expect(probe.text("s1")).toBeNull();
  });
});
