import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Action, AppState } from "../../base/state";
import { reducer } from "../../app/state";
import { FRESH_S, POLL_MS, TIMEOUT_MS, startTestFlow, stageTwoId, type FlowDeps } from "./flow";

// The flow against the real reducer, with fake timers and a fake report
// clock: what each stage dispatches, kills and writes.
const START = Date.UTC(2026, 0, 5, 12, 0, 0, 400);
const T0 = Math.floor(START / 1000);

function tabState(ids: string[]): AppState {
  return {
    terminals: ids.map((id) => ({ id, tool: null, folderPath: null })),
    activeTerminalId: ids[0] ?? "",
  } as unknown as AppState;
}

function harness(opts: { mtimes: Array<number | Error>; active?: string | null; lang?: string }) {
  let state = tabState(["tab-1", "tab-2"]);
  const actions: Action[] = [];
  const mtimes = [...opts.mtimes];
  const deps = {
    activeTabId: opts.active === undefined ? "tab-1" : opts.active,
    lang: opts.lang ?? "en",
    dispatch: (a: Action) => {
      actions.push(a);
      state = reducer(state, a);
    },
    writeSkillFile: vi.fn<(rel: string, bytes: number[]) => Promise<unknown>>(() =>
      Promise.resolve(null),
    ),
    checkReportMtime: vi.fn(() => {
      const next = mtimes.length > 1 ? mtimes.shift()! : mtimes[0];
      return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
    }),
    killSession: vi.fn<(id: string) => Promise<unknown>>(() => Promise.resolve(null)),
    notifyTimeout: vi.fn(),
    now: () => Date.now(),
  } satisfies FlowDeps;
  return { deps, actions, state: () => state };
}

const tick = async (ms: number) => {
  await vi.advanceTimersByTimeAsync(ms);
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});
afterEach(() => {
  vi.useRealTimers();
});

describe("personality-test flow", () => {
  it("starts stage 1, then at the first poll that finds a report 3 s old starts stage 2 under a new id", async () => {
    const h = harness({ mtimes: [T0 - 3] });
    await startTestFlow("/home/me/proj", h.deps);
    expect(h.actions).toEqual([
      { type: "SET_FOLDER", path: "/home/me/proj" },
      { type: "SET_TERMINAL_TOOL", id: "tab-1", tool: "insights_prerun" },
    ]);
    expect(h.state().terminals[0]).toMatchObject({
      id: "tab-1",
      tool: "insights_prerun",
      folderPath: "/home/me/proj",
    });
    await tick(POLL_MS - 1);
    expect(h.deps.checkReportMtime).not.toHaveBeenCalled();
    await tick(1);
    expect(h.deps.killSession).toHaveBeenCalledWith("tab-1");
    const [tool, restart] = h.actions.slice(2);
    expect(tool).toEqual({ type: "SET_TERMINAL_TOOL", id: "tab-1", tool: "lumzid" });
    expect(restart).toMatchObject({ type: "RESTART_TERMINAL", id: "tab-1" });
    const newId = (restart as { newId: string }).newId;
    expect(newId).not.toBe("tab-1");
    expect(h.state().terminals[0]).toMatchObject({ id: newId, tool: "lumzid" });
    expect(h.state().activeTerminalId).toBe(newId);
    // Polling has ended.
    await tick(POLL_MS * 5);
    expect(h.deps.checkReportMtime).toHaveBeenCalledTimes(1);
    expect(h.actions).toHaveLength(4);
  });

  it("a report 6 s old never starts stage 2: the notice comes after 300 s and polling stops", async () => {
    const h = harness({ mtimes: [T0 - 6] });
    await startTestFlow(undefined, h.deps);
    await tick(TIMEOUT_MS);
    expect(h.deps.notifyTimeout).not.toHaveBeenCalled();
    expect(h.deps.checkReportMtime).toHaveBeenCalledTimes(TIMEOUT_MS / POLL_MS);
    await tick(POLL_MS);
    expect(h.deps.notifyTimeout).toHaveBeenCalledTimes(1);
    await tick(POLL_MS * 10);
    expect(h.deps.notifyTimeout).toHaveBeenCalledTimes(1);
    expect(h.deps.checkReportMtime).toHaveBeenCalledTimes(TIMEOUT_MS / POLL_MS);
    expect(h.deps.killSession).not.toHaveBeenCalled();
    expect(h.state().terminals[0]).toMatchObject({ id: "tab-1", tool: "insights_prerun" });
  });

  it("the freshness edge, missing reports and failed probes", async () => {
    // t0 - 5 is not newer; t0 - 4 is. No report (0) and a rejection count as none.
    const h = harness({ mtimes: [0, new Error("probe"), T0 - FRESH_S, T0 - FRESH_S + 1] });
    await startTestFlow(undefined, h.deps);
    await tick(POLL_MS * 3);
    expect(h.deps.killSession).not.toHaveBeenCalled();
    await tick(POLL_MS);
    expect(h.deps.killSession).toHaveBeenCalledTimes(1);
    expect(h.state().terminals[0].tool).toBe("lumzid");
  });

  it("writes the language file as the code alone, English when none", async () => {
    for (const [lang, expected] of [
      ["zh-CN", "zh-CN"],
      ["", "en"],
    ]) {
      const h = harness({ mtimes: [0], lang });
      const stop = await startTestFlow(undefined, h.deps);
      stop();
      expect(h.deps.writeSkillFile).toHaveBeenCalledTimes(1);
      const [rel, bytes] = h.deps.writeSkillFile.mock.calls[0];
      expect(rel).toBe(".user_lang");
      expect(new TextDecoder().decode(new Uint8Array(bytes))).toBe(expected);
    }
  });

  it("a failed language write or kill does not stop the flow", async () => {
    const h = harness({ mtimes: [T0 + 20] });
    h.deps.writeSkillFile.mockRejectedValue("Failed to write skill file: disk full");
    h.deps.killSession.mockRejectedValue("No active terminal session for id: tab-1");
    await startTestFlow(undefined, h.deps);
    await tick(POLL_MS);
    expect(h.state().terminals[0].tool).toBe("lumzid");
  });

  it("does nothing without an active tab", async () => {
    const h = harness({ mtimes: [T0], active: null });
    await startTestFlow("/x", h.deps);
    await tick(POLL_MS * 3);
    expect(h.actions).toEqual([]);
    expect(h.deps.writeSkillFile).not.toHaveBeenCalled();
    expect(h.deps.checkReportMtime).not.toHaveBeenCalled();
  });

  it("keeps polling after its tab is closed; later steps change nothing, the notice still shows", async () => {
    const h = harness({ mtimes: [0] });
    await startTestFlow(undefined, h.deps);
    h.deps.dispatch({ type: "REMOVE_TERMINAL", id: "tab-1" });
    const after = h.state();
    await tick(TIMEOUT_MS + POLL_MS);
    expect(h.deps.notifyTimeout).toHaveBeenCalledTimes(1);
    expect(h.state()).toEqual(after);
  });

  it("makes a UUID, or a lumzid- id where the page has none", () => {
    expect(stageTwoId()).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
    vi.stubGlobal("crypto", {});
    try {
      expect(stageTwoId()).toMatch(new RegExp(`^lumzid-${START}-[0-9a-z]+$`));
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
