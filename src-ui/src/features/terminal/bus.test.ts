import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Handler = (e: { event: string; payload: unknown }) => void;

// A stand-in for the shell's event bridge: records every registration and
// lets the test emit events.
const fake = vi.hoisted(() => {
  const state = {
    listens: [] as string[],
    handlers: new Map<string, Handler[]>(),
    failNext: 0,
    released: 0,
  };
  return state;
});

vi.mock("../../base/bridge", () => ({
  listen: vi.fn(async (event: string, handler: Handler) => {
    await Promise.resolve();
    if (fake.failNext > 0) {
      fake.failNext--;
      throw new Error("listen failed");
    }
    fake.listens.push(event);
    const list = fake.handlers.get(event) ?? [];
    list.push(handler);
    fake.handlers.set(event, list);
    return () => {
      fake.released++;
      fake.handlers.set(
        event,
        (fake.handlers.get(event) ?? []).filter((h) => h !== handler),
      );
    };
  }),
  terminalOutputReady: () => Promise.resolve(),
}));

function emit(event: string, payload: unknown) {
  for (const h of fake.handlers.get(event) ?? []) h({ event, payload });
}

type Bus = typeof import("./bus");
let bus: Bus;

beforeEach(async () => {
  fake.listens = [];
  fake.handlers = new Map();
  fake.failNext = 0;
  fake.released = 0;
  vi.resetModules();
  bus = await import("./bus");
});

afterEach(() => {
  vi.clearAllMocks();
});

describe("terminal event bus", () => {
  it("registers the four listeners once, in order, for concurrent first subscribers", async () => {
    await Promise.all([
      bus.subscribeTerminal("a", { onOutput: () => {} }),
      bus.subscribeTerminal("b", { onOutput: () => {} }),
      bus.subscribeTerminal("c", {}),
    ]);
    await bus.subscribeTerminal("d", {});
    expect(fake.listens).toEqual([
      "mird-terminal-output",
      "mird-terminal-status",
      "mird-terminal-cwd",
      "mird-terminal-exit",
    ]);
  });

  it("routes each event to the handler of its session and drops unknown ids", async () => {
    const got: string[] = [];
    await bus.subscribeTerminal("s1", {
      onOutput: (d) => got.push(`s1 out ${d}`),
      onStatus: (r, c) => got.push(`s1 status ${r} ${c}`),
      onCwd: (c) => got.push(`s1 cwd ${c}`),
      onExit: (c) => got.push(`s1 exit ${c}`),
    });
    await bus.subscribeTerminal("s2", { onOutput: (d) => got.push(`s2 out ${d}`) });

    emit("mird-terminal-output", { id: "s2", data: "hello" });
    emit("mird-terminal-output", { id: "nobody", data: "lost" });
    emit("mird-terminal-status", { id: "s1", running: false, exit_code: 0 });
    emit("mird-terminal-cwd", { id: "s1", cwd: "/tmp/x" });
    emit("mird-terminal-exit", { id: "s1", exit_code: 3 });
    emit("mird-terminal-exit", { id: "s2", exit_code: 1 }); // s2 has no exit handler
    emit("mird-terminal-output", null); // malformed payloads are ignored
    emit("mird-terminal-output", { id: 7, data: "x" });

    expect(got).toEqual(["s2 out hello", "s1 status false 0", "s1 cwd /tmp/x", "s1 exit 3"]);
  });

  it("hands bytes to the pane with its drawn report, and leaves output no pane shows to the bridge", async () => {
    const handlers = fake.handlers;
    const reports: string[] = [];
    await bus.subscribeTerminal("s", {
      onOutput: (d, drawn) => {
        reports.push(d instanceof Uint8Array ? `bytes ${d.length}` : `text ${d}`);
        drawn();
      },
    });
    const deliver = (payload: unknown) =>
      (handlers.get("mird-terminal-output") ?? []).map((h) => h({ event: "x", payload }));
    let drawnCalls = 0;
    const drawn = () => drawnCalls++;
    // A pane took it: the bridge waits for its report.
    expect(deliver({ id: "s", data: new Uint8Array([104, 105]), drawn })).toEqual([true]);
    expect(drawnCalls).toBe(1);
    // Nobody shows this session: the bridge counts it drawn itself.
    expect(deliver({ id: "gone", data: new Uint8Array([1]), drawn })).toEqual([false]);
    expect(deliver({ id: "s", data: 42, drawn })).toEqual([false]);
    expect(drawnCalls).toBe(1);
    expect(reports).toEqual(["bytes 2"]);
  });

  it("an older subscriber's unsubscribe leaves the newer handlers of the same id", async () => {
    const got: string[] = [];
    const oldOff = await bus.subscribeTerminal("s", {
      onOutput: (d) => got.push(`old ${d}`),
      onExit: () => got.push("old exit"),
    });
    const newOff = await bus.subscribeTerminal("s", { onOutput: (d) => got.push(`new ${d}`) });

    oldOff();
    emit("mird-terminal-output", { id: "s", data: "1" });
    // The old exit handler was not replaced, so the old unsubscribe removed it.
    emit("mird-terminal-exit", { id: "s", exit_code: 0 });
    newOff();
    emit("mird-terminal-output", { id: "s", data: "2" });

    expect(got).toEqual(["new 1"]);
  });

  it("a failed registration rejects and the next subscriber registers each event once", async () => {
    fake.failNext = 1;
    await expect(bus.subscribeTerminal("s", {})).rejects.toThrow("listen failed");
    const got: string[] = [];
    await bus.subscribeTerminal("s", { onOutput: (d) => got.push(String(d)) });
    emit("mird-terminal-output", { id: "s", data: "once" });
    expect(got).toEqual(["once"]);
    expect(fake.listens).toEqual([
      "mird-terminal-output",
      "mird-terminal-status",
      "mird-terminal-cwd",
      "mird-terminal-exit",
    ]);
  });
});

describe("focus and paste registries", () => {
  it("unregistering removes only the same function", () => {
    const calls: string[] = [];
    const offOld = bus.registerTerminalFocus("s", () => calls.push("old"));
    bus.registerTerminalFocus("s", () => calls.push("new"));
    offOld();
    bus.focusTerminal("s");
    bus.focusTerminal("missing");
    expect(calls).toEqual(["new"]);
  });

  it("the paste registry keeps the newer interface when an older one unregisters", () => {
    const older = { paste: () => true, cursorScreenPos: () => null };
    const newer = { paste: () => false, cursorScreenPos: () => ({ x: 1, y: 2 }) };
    const offOlder = bus.registerTerminalPasteApi("s", older);
    const offNewer = bus.registerTerminalPasteApi("s", newer);
    offOlder();
    expect(bus.getTerminalPasteApi("s")).toBe(newer);
    offNewer();
    expect(bus.getTerminalPasteApi("s")).toBeUndefined();
  });
});
