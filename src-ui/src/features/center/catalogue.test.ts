import { afterEach, describe, expect, it, vi } from "vitest";
import {
  DEFAULT_PINS,
  LAST_CWD_KEY,
  PINS_KEY,
  folderLabel,
  isToolDisabled,
  loadPins,
  readLastFolders,
  rememberFolder,
  togglePin,
} from "./catalogue";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("catalogue", () => {
  it("disables a tool only when it is known not to be installed, never the terminal", () => {
    const installed = { claude: true, gemini: false, terminal: false };
    expect(isToolDisabled("gemini", installed)).toBe(true);
    expect(isToolDisabled("claude", installed)).toBe(false);
    expect(isToolDisabled("codex", installed)).toBe(false); // not in the map
    expect(isToolDisabled("terminal", installed)).toBe(false);
    expect(isToolDisabled("gemini", {})).toBe(false);
  });
});

describe("pins", () => {
  const stored = () => JSON.parse(localStorage.getItem(PINS_KEY) ?? "null");

  it.each([
    ["nothing stored", null, [...DEFAULT_PINS], [...DEFAULT_PINS]],
    [
      "six pins without multi-agent",
      JSON.stringify([
        "agent:claude",
        "agent:codex",
        "agent:gemini",
        "agent:qwen",
        "agent:hermes",
        "game:a.jsdos",
      ]),
      [
        "agent:codex",
        "agent:gemini",
        "agent:qwen",
        "agent:hermes",
        "game:a.jsdos",
        "agent:multi-agent",
      ],
      [
        "agent:codex",
        "agent:gemini",
        "agent:qwen",
        "agent:hermes",
        "game:a.jsdos",
        "agent:multi-agent",
      ],
    ],
    [
      "two pins without multi-agent",
      JSON.stringify(["agent:claude", "agent:terminal"]),
      ["agent:claude", "agent:terminal", "agent:multi-agent"],
      ["agent:claude", "agent:terminal", "agent:multi-agent"],
    ],
    [
      "more than six pins",
      JSON.stringify(["agent:multi-agent", "a", "b", "c", "d", "e", "f"]),
      ["agent:multi-agent", "a", "b", "c", "d", "e"],
      ["agent:multi-agent", "a", "b", "c", "d", "e"],
    ],
    ["not an array", JSON.stringify({ a: 1 }), ["agent:multi-agent"], ["agent:multi-agent"]],
    ["invalid JSON", "[oops", [], "[oops"],
  ])("%s", (_name, raw, pins, after) => {
    if (raw !== null) localStorage.setItem(PINS_KEY, raw);
    expect(loadPins()).toEqual(pins);
    expect(typeof after === "string" ? localStorage.getItem(PINS_KEY) : stored()).toEqual(after);
  });

  it("starts empty when storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadPins()).toEqual([]);
  });

  it("toggles pins, refusing a seventh silently", () => {
    let pins = togglePin([], "agent:claude");
    expect(pins).toEqual(["agent:claude"]);
    for (const p of ["a", "b", "c", "d", "e"]) pins = togglePin(pins, p);
    expect(pins).toHaveLength(6);
    expect(togglePin(pins, "agent:gemini")).toEqual(pins);
    expect(stored()).toEqual(pins);
    pins = togglePin(pins, "agent:claude");
    expect(pins).toEqual(["a", "b", "c", "d", "e"]);
    expect(stored()).toEqual(pins);
  });
});

describe("last folders", () => {
  it("reads only a stored object of texts and writes the whole map", () => {
    expect(readLastFolders()).toBeNull();
    localStorage.setItem(LAST_CWD_KEY, "[1,2]");
    expect(readLastFolders()).toBeNull();
    localStorage.setItem(LAST_CWD_KEY, "{bad");
    expect(readLastFolders()).toBeNull();
    localStorage.setItem(LAST_CWD_KEY, JSON.stringify({ claude: "/a", codex: 5 }));
    expect(readLastFolders()).toEqual({ claude: "/a" });
    expect(rememberFolder({ claude: "/a" }, "gemini", "/g")).toEqual({
      claude: "/a",
      gemini: "/g",
    });
    expect(JSON.parse(localStorage.getItem(LAST_CWD_KEY)!)).toEqual({ claude: "/a", gemini: "/g" });
  });
});

describe("folder label", () => {
  it.each([
    ["", ""],
    ["/home/me/src/app", "src/app"],
    ["/home/me/src/app/", "src/app"],
    ["/tmp", "tmp"],
    ["/", "/"],
    ["relative", "relative"],
    ["/x/a-very-long-folder-name-here/another-long-name", "…-name-here/another-long-name"],
    ["c:/Users/me", "C:\\Users\\me"],
    ["d:\\work", "D:\\work"],
    ["c:/Users/someone/projects/very/deep/tree", "…eone\\projects\\very\\deep\\tree"],
  ])("%s -> %s", (path, label) => {
    const got = folderLabel(path);
    expect(got).toBe(label);
    expect(got.length).toBeLessThanOrEqual(30);
  });
});
