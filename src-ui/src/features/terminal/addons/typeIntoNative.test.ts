// The paste registry inside the program's window: the line and its Enter go
// to the native side, which presses Enter once the program drew the line and
// says whether a turn started; a line that started none is logged, and a
// session the native side does not know yet gets the pane's own paste.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Terminal } from "@xterm/xterm";
import { getTerminalPasteApi } from "../bus";
import type { PaneContext } from "./context";
import { ENTER_AFTER_PASTE_MS, typeInto } from "./typeInto";

const native = vi.hoisted(() => ({
  submitLine: vi.fn<(sessionId: string, data: string) => Promise<{ status: string }>>(),
}));

vi.mock("../api", () => ({ mirdTerminalSubmitLine: native.submitLine }));
vi.mock("../../../base/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../base/bridge")>()),
  isNativeShell: true,
}));

function pane(bracketed: boolean) {
  const pasted: string[] = [];
  const sent: string[] = [];
  const ctx = {
    sessionId: "t::pane-1",
    tool: "gemini",
    toolData: null,
    term: { modes: { bracketedPasteMode: bracketed } } as unknown as Terminal,
    store: { getState: () => ({}), dispatch: () => {} },
    wrap: () => null,
    later: (fn: () => void, ms: number) => void setTimeout(fn, ms),
    paste: (t: string) => void pasted.push(t),
    input: (d: string) => void sent.push(d),
    onText: () => () => {},
    onWritten: () => () => {},
    onWrittenRaw: () => () => {},
    onKey: () => () => {},
    onUserInput: () => () => {},
  } as unknown as PaneContext;
  return { ctx, pasted, sent };
}

describe("paste registry in the program's window", () => {
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    vi.useFakeTimers();
    native.submitLine.mockReset();
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    warn.mockRestore();
  });

  const cases: Array<[string, () => Promise<{ status: string }>, boolean, string | null]> = [
    ["a submitted line is all", () => Promise.resolve({ status: "submitted" }), false, null],
    [
      "a line that started no turn is logged",
      () => Promise.resolve({ status: "not_submitted" }),
      false,
      "[MirdTerminal] typed into t::pane-1 but not submitted (no turn started): [From pane 2] Task complete.",
    ],
    [
      "a session not there yet gets the pane's own paste and Enter",
      () => Promise.reject(new Error("No active terminal session for id: t::pane-1")),
      true,
      "[MirdTerminal] could not type into t::pane-1: Error: No active terminal session for id: t::pane-1",
    ],
  ];
  it.each(cases)("%s", async (_name, answer, fallsBack, logged) => {
    native.submitLine.mockImplementation(answer);
    const p = pane(true);
    const detach = typeInto.attach(p.ctx);
    expect(getTerminalPasteApi("t::pane-1")!.paste("[From pane 2] Task complete.")).toBe(true);
    expect(native.submitLine).toHaveBeenCalledWith(
      "t::pane-1",
      "\x1b[200~[From pane 2] Task complete.\x1b[201~",
    );
    await vi.advanceTimersByTimeAsync(ENTER_AFTER_PASTE_MS);
    expect(p.pasted).toEqual(fallsBack ? ["[From pane 2] Task complete."] : []);
    expect(p.sent).toEqual(fallsBack ? ["\r"] : []);
    expect(warn.mock.calls.map((c: unknown[]) => c[0])).toEqual(logged ? [logged] : []);
    detach();
  });
});
