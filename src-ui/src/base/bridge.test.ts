import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Bridge = typeof import("./bridge");

async function load(): Promise<Bridge> {
  vi.resetModules();
  return import("./bridge");
}

function clearGlobals() {
  delete (window as { __ZORVIK_INTERNALS__?: unknown }).__ZORVIK_INTERNALS__;
  delete (window as { __ZORVIK__?: unknown }).__ZORVIK__;
}

beforeEach(clearGlobals);
afterEach(clearGlobals);

describe("bridge in a plain browser", () => {
  it("reports no native shell and rejects every command", async () => {
    const b = await load();
    expect(b.isNativeShell).toBe(false);
    await expect(b.invoke("show_main_window")).rejects.toThrow(/not available/);
    await expect(b.listen("x", () => {})).rejects.toThrow(/not available/);
  });

  it("does not search again even when a bridge appears later", async () => {
    const b = await load();
    const fn = vi.fn().mockResolvedValue(1);
    window.__ZORVIK_INTERNALS__ = { invoke: fn };
    b.retryFindInvoke();
    await expect(b.invoke("x")).rejects.toThrow(/not available/);
    expect(fn).not.toHaveBeenCalled();
  });

  it("clipboard helpers never reject", async () => {
    const b = await load();
    await expect(b.copyText("hi")).resolves.toBeUndefined();
    await expect(b.readText()).resolves.toBe("");
    await expect(b.readImage()).resolves.toBeNull();
  });
});

describe("finding the invoke function", () => {
  const cases: Array<{
    name: string;
    internals?: unknown;
    pub?: unknown;
    expected: string | null;
  }> = [
    {
      name: "internal bridge wins over the public global",
      internals: { invoke: async () => "internal" },
      pub: { invoke: async () => "global", core: { invoke: async () => "core" } },
      expected: "internal",
    },
    {
      name: "core member comes before the global's own invoke",
      pub: { invoke: async () => "global", core: { invoke: async () => "core" } },
      expected: "core",
    },
    {
      name: "global's own invoke is the last resort",
      pub: { invoke: async () => "global" },
      expected: "global",
    },
    {
      name: "a candidate that is not a function is skipped",
      internals: { invoke: "nope" },
      pub: { core: { invoke: 42 }, invoke: async () => "global" },
      expected: "global",
    },
    { name: "no function anywhere", internals: {}, pub: {}, expected: null },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      if (c.internals) window.__ZORVIK_INTERNALS__ = c.internals as never;
      if (c.pub) window.__ZORVIK__ = c.pub as never;
      const b = await load();
      expect(b.isNativeShell).toBe(true);
      if (c.expected === null) await expect(b.invoke("x")).rejects.toThrow(/not available/);
      else await expect(b.invoke("x")).resolves.toBe(c.expected);
    });
  }

  it("the one retry picks up a bridge injected after load, and only once", async () => {
    window.__ZORVIK__ = {};
    const b = await load();
    await expect(b.invoke("x")).rejects.toThrow(/not available/);
    window.__ZORVIK_INTERNALS__ = { invoke: async (cmd: string) => `late:${cmd}` };
    b.retryFindInvoke();
    await expect(b.invoke("show_main_window")).resolves.toBe("late:show_main_window");
  });

  it("a second retry finds nothing new", async () => {
    window.__ZORVIK__ = {};
    const b = await load();
    b.retryFindInvoke();
    window.__ZORVIK_INTERNALS__ = { invoke: async () => "late" };
    b.retryFindInvoke();
    await expect(b.invoke("x")).rejects.toThrow(/not available/);
  });

  it("the retry keeps a function found at load", async () => {
    window.__ZORVIK_INTERNALS__ = { invoke: async () => "first" };
    const b = await load();
    window.__ZORVIK_INTERNALS__ = { invoke: async () => "second" };
    b.retryFindInvoke();
    await expect(b.invoke("x")).resolves.toBe("first");
  });
});

describe("wrappers and helpers inside the shell", () => {
  let calls: Array<[string, unknown]>;
  let reply: (cmd: string, args: unknown) => Promise<unknown>;
  let b: Bridge;

  beforeEach(async () => {
    calls = [];
    reply = async () => null;
    window.__ZORVIK_INTERNALS__ = {
      invoke: (cmd: string, args: unknown) => {
        calls.push([cmd, args === undefined ? undefined : JSON.parse(JSON.stringify(args))]);
        return reply(cmd, args);
      },
      listen: async (event: string, handler: (e: unknown) => void) => {
        handler({ event, payload: { hello: event } });
        return () => {};
      },
    };
    b = await load();
  });

  it("passes a command's error text through unchanged", async () => {
    reply = async () => {
      throw "No active terminal session for id: x";
    };
    await expect(b.invoke("mird_terminal_input", { sessionId: "x", data: "a" })).rejects.toBe(
      "No active terminal session for id: x",
    );
  });

  it("readText turns a clipboard failure or a non-text answer into empty text", async () => {
    reply = async () => {
      throw "The clipboard contents were not available in the requested format";
    };
    await expect(b.readText()).resolves.toBe("");
    reply = async () => null;
    await expect(b.readText()).resolves.toBe("");
    reply = async () => "pasted";
    await expect(b.readText()).resolves.toBe("pasted");
    expect(calls.at(-1)?.[0]).toBe("plugin:clipboard-manager|read_text");
  });

  it("readImage answers the clipboard's image, null without one, and passes a refusal on", async () => {
    reply = async () => "iVBORw0=";
    await expect(b.readImage()).resolves.toBe("iVBORw0=");
    for (const none of [null, ""]) {
      reply = async () => none;
      await expect(b.readImage()).resolves.toBeNull();
    }
    reply = async () => {
      throw "Image too large: 30000000 bytes (max 26214400)";
    };
    await expect(b.readImage()).rejects.toBe("Image too large: 30000000 bytes (max 26214400)");
    expect(calls.map(([c]) => c)).toEqual(Array(4).fill("plugin:clipboard-manager|read_image"));
  });

  it("copyText swallows failures", async () => {
    reply = async () => {
      throw "denied";
    };
    await expect(b.copyText("abc")).resolves.toBeUndefined();
    expect(calls[0]).toEqual(["plugin:clipboard-manager|write_text", { text: "abc" }]);
  });

  it("the dialog and version plugin wrappers send their commands", async () => {
    reply = async (cmd) => (cmd === "plugin:app|version" ? "1.8.1" : "/picked");
    await expect(b.openDialog({ directory: true })).resolves.toBe("/picked");
    await expect(b.appVersion()).resolves.toBe("1.8.1");
    expect(calls).toEqual([
      ["plugin:dialog|open", { options: { dark: true, directory: true } }],
      ["plugin:app|version", undefined],
    ]);
  });

  // GTK draws the chooser light by default, which glared over a dark page.
  it.each([
    ["light", false],
    ["dark", true],
    ["obsidian", true],
  ])("the dialog follows the page's theme %s (dark: %s)", async (theme, dark) => {
    document.documentElement.setAttribute("data-theme", theme);
    try {
      await b.openDialog({ directory: true });
      expect(calls.at(-1)).toEqual(["plugin:dialog|open", { options: { dark, directory: true } }]);
    } finally {
      document.documentElement.removeAttribute("data-theme");
    }
  });

  it("listen hands the handler an event object with the payload", async () => {
    const seen: unknown[] = [];
    const un = await b.listen("fs-refresh", (e) => seen.push(e.payload));
    expect(seen).toEqual([{ hello: "fs-refresh" }]);
    expect(typeof un).toBe("function");
  });
});
