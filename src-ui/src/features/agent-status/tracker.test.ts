import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  AUTO_IDLE_MS,
  markUserSubmitted,
  PERMISSION_INFER_MS,
  startAgentStatusTracker,
  type AgentStatusEvent,
} from "./tracker";

// A stand-in for the native event subscription: it hands the handler to the
// test and counts unsubscriptions.
function fakeListen() {
  const state = {
    handler: null as ((payload: unknown) => void) | null,
    events: [] as string[],
    unlistened: 0,
    resolve: null as (() => void) | null,
  };
  const immediate = (event: string, handler: (payload: unknown) => void) => {
    state.events.push(event);
    state.handler = handler;
    return Promise.resolve(() => {
      state.unlistened += 1;
    });
  };
  // Registration that completes only when the test says so.
  const deferred = (event: string, handler: (payload: unknown) => void) => {
    state.events.push(event);
    state.handler = handler;
    return new Promise<() => void>((res) => {
      state.resolve = () =>
        res(() => {
          state.unlistened += 1;
        });
    });
  };
  return { state, immediate, deferred };
}

function hook(tab: string, status: string, event: string, tool = "claude"): AgentStatusEvent {
  return { tab_id: tab, tool, status, event };
}

let stop: (() => void) | null = null;
let delivered: AgentStatusEvent[];
let emit: (payload: unknown) => void;
let listen: ReturnType<typeof fakeListen>;

beforeEach(() => {
  vi.useFakeTimers();
  delivered = [];
  listen = fakeListen();
  stop = startAgentStatusTracker((e) => delivered.push(e), listen.immediate);
  emit = (payload) => listen.state.handler!(payload);
});

afterEach(() => {
  stop?.();
  stop = null;
  vi.useRealTimers();
});

const statuses = () => delivered.map((e) => `${e.tab_id}:${e.status}:${e.event}`);

describe("agent-status tracker", () => {
  it("subscribes to agent-status and passes hook events on unchanged", () => {
    expect(listen.state.events).toEqual(["agent-status"]);
    const e = hook("t1", "executing", "UserPromptSubmit");
    emit(e);
    expect(delivered).toEqual([e]);
    expect(delivered[0]).toBe(e);
  });

  it("keeps executing when PostToolUse follows PreToolUse in time", () => {
    emit(hook("t1", "executing", "PreToolUse"));
    vi.advanceTimersByTime(PERMISSION_INFER_MS - 1);
    emit(hook("t1", "executing", "PostToolUse"));
    vi.advanceTimersByTime(PERMISSION_INFER_MS * 2);
    expect(statuses()).toEqual(["t1:executing:PreToolUse", "t1:executing:PostToolUse"]);
  });

  it("infers a permission question after PreToolUse, then falls back to idle", () => {
    emit(hook("t1", "executing", "PreToolUse", "qwen"));
    vi.advanceTimersByTime(PERMISSION_INFER_MS - 1);
    expect(delivered).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(delivered[1]).toEqual({
      tab_id: "t1",
      tool: "qwen",
      status: "wait_input",
      event: "PermissionInferred",
    });
    // The inferred question does not re-arm the idle timer: idle comes 30 s
    // after the PreToolUse, not after the inference.
    vi.advanceTimersByTime(AUTO_IDLE_MS - PERMISSION_INFER_MS - 1);
    expect(delivered).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(delivered[2]).toEqual({
      tab_id: "t1",
      tool: "qwen",
      status: "idle",
      event: "AutoIdleFallback",
    });
    vi.advanceTimersByTime(AUTO_IDLE_MS * 3);
    expect(delivered).toHaveLength(3);
  });

  it("shows a hook's wait_input at once and drops the pending inference", () => {
    emit(hook("t1", "executing", "PreToolUse"));
    vi.advanceTimersByTime(1_000);
    emit(hook("t1", "wait_input", "PermissionRequest"));
    expect(statuses()).toEqual(["t1:executing:PreToolUse", "t1:wait_input:PermissionRequest"]);
    vi.advanceTimersByTime(PERMISSION_INFER_MS * 2);
    expect(statuses()).not.toContain("t1:wait_input:PermissionInferred");
  });

  it("cancels the idle fallback on idle and arms a fresh one on the next activity", () => {
    emit(hook("t1", "executing", "UserPromptSubmit"));
    vi.advanceTimersByTime(10_000);
    emit(hook("t1", "idle", "Stop"));
    vi.advanceTimersByTime(AUTO_IDLE_MS);
    expect(statuses()).toEqual(["t1:executing:UserPromptSubmit", "t1:idle:Stop"]);

    emit(hook("t1", "executing", "UserPromptSubmit"));
    vi.advanceTimersByTime(20_000);
    emit(hook("t1", "executing", "PostToolUse")); // re-arms: counts from here
    vi.advanceTimersByTime(AUTO_IDLE_MS - 1);
    expect(delivered).toHaveLength(4);
    vi.advanceTimersByTime(1);
    expect(statuses().at(-1)).toBe("t1:idle:AutoIdleFallback");
  });

  it("marks thinking on Enter and cancels a pending inference", () => {
    emit(hook("t1", "executing", "PreToolUse"));
    vi.advanceTimersByTime(2_000);
    markUserSubmitted("t1", "claude");
    expect(delivered[1]).toEqual({
      tab_id: "t1",
      tool: "claude",
      status: "thinking",
      event: "UserSubmitted",
    });
    vi.advanceTimersByTime(AUTO_IDLE_MS - 1);
    expect(delivered).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(statuses()).toEqual([
      "t1:executing:PreToolUse",
      "t1:thinking:UserSubmitted",
      "t1:idle:AutoIdleFallback",
    ]);
  });

  it("keeps each tab's timers apart", () => {
    emit(hook("a", "executing", "PreToolUse"));
    vi.advanceTimersByTime(1_000);
    emit(hook("b", "executing", "PreToolUse"));
    emit(hook("b", "executing", "PostToolUse"));
    vi.advanceTimersByTime(PERMISSION_INFER_MS);
    expect(statuses()).toContain("a:wait_input:PermissionInferred");
    expect(statuses()).not.toContain("b:wait_input:PermissionInferred");
  });

  it("passes terminal-path events through under no tab id", () => {
    const e = { id: "t1", status: "working", silence_ms: 0, tool: "codex" };
    emit(e);
    expect(delivered).toEqual([e]);
    vi.advanceTimersByTime(AUTO_IDLE_MS);
    expect(delivered[1]).toEqual({
      tab_id: undefined,
      tool: "codex",
      status: "idle",
      event: "AutoIdleFallback",
    });
  });

  it("ignores payloads that are not status reports", () => {
    for (const p of [null, "idle", 3, ["t1", "claude", "idle", "Stop"], { tab_id: "t1" }]) emit(p);
    vi.advanceTimersByTime(AUTO_IDLE_MS * 2);
    expect(delivered).toEqual([]);
  });

  it("stops: no more deliveries, timers cancelled, listener released", () => {
    emit(hook("t1", "executing", "PreToolUse"));
    stop!();
    stop!();
    expect(vi.getTimerCount()).toBe(0);
    markUserSubmitted("t1", "claude");
    vi.advanceTimersByTime(AUTO_IDLE_MS * 2);
    expect(delivered).toHaveLength(1);
    return Promise.resolve().then(() => expect(listen.state.unlistened).toBe(1));
  });
});

describe("tracker lifecycle", () => {
  beforeEach(() => {
    stop?.();
    stop = null;
    delivered = [];
  });

  it("does nothing on Enter while no tracker runs", () => {
    markUserSubmitted("t1", "claude");
    vi.advanceTimersByTime(AUTO_IDLE_MS * 2);
    expect(delivered).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("releases a listener whose registration completes after the stop", async () => {
    const late = fakeListen();
    const s = startAgentStatusTracker((e) => delivered.push(e), late.deferred);
    s();
    expect(late.state.unlistened).toBe(0);
    late.state.resolve!();
    await vi.waitFor(() => expect(late.state.unlistened).toBe(1));
    late.state.handler!(hook("t1", "executing", "Stop"));
    expect(delivered).toEqual([]);
  });

  it("survives a listener that cannot register", async () => {
    const s = startAgentStatusTracker(
      (e) => delivered.push(e),
      () => Promise.reject(new Error("no shell")),
    );
    await Promise.resolve();
    markUserSubmitted("t1", "claude");
    expect(delivered).toHaveLength(1);
    s();
  });

  it("replaces a running tracker when started again", () => {
    const first: AgentStatusEvent[] = [];
    const second: AgentStatusEvent[] = [];
    const l1 = fakeListen();
    const l2 = fakeListen();
    const s1 = startAgentStatusTracker((e) => first.push(e), l1.immediate);
    l1.state.handler!(hook("t1", "executing", "PreToolUse"));
    const s2 = startAgentStatusTracker((e) => second.push(e), l2.immediate);
    vi.advanceTimersByTime(AUTO_IDLE_MS);
    markUserSubmitted("t1", "claude");
    expect(first).toHaveLength(1);
    expect(second.map((e) => e.status)).toEqual(["thinking"]);
    s1(); // an old stop function leaves the new tracker alone
    markUserSubmitted("t1", "claude");
    expect(second).toHaveLength(2);
    s2();
  });

  it("works without the native shell", () => {
    const s = startAgentStatusTracker((e) => delivered.push(e));
    markUserSubmitted("t1", "claude");
    expect(delivered).toHaveLength(1);
    s();
  });
});
