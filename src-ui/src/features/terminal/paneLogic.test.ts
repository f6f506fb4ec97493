import { afterEach, describe, expect, it, vi } from "vitest";
import { translate } from "../../base/i18n";
import {
  DoneMarkerScanner,
  EXIT_LINE_GRACE_MS,
  EscapeStripper,
  ExitLineTracker,
  OutputPacer,
  SCAN_BUFFER_LIMIT,
  SshPasswordResponder,
  agentPaneTabId,
  buildTerminalTheme,
  cellText,
  chooseWebgl,
  cursorScreenPosition,
  exitLine,
  findLinks,
  linkColumns,
  linkTarget,
  markerActions,
  nextAltScreen,
  normalizeLineEndings,
  parseRemoteTarget,
  restBlinkWhenIdle,
  CURSOR_BLINK_IDLE_MS,
  loadCjkFaceOnDemand,
  splashLabel,
  splashShouldHide,
  terminalOptions,
  toolDisplayName,
  type ProbeContext,
} from "./paneLogic";

const en = (key: string) => translate("en", key);
const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15";

describe("terminal options and palette", () => {
  it("sets the fixed options; only Claude Code panes keep the cursor still", () => {
    const theme = buildTerminalTheme("dark", false, false, "");
    const o = terminalOptions("codex", theme, LINUX_UA);
    expect(o).toMatchObject({
      fontSize: 14,
      lineHeight: 1.3,
      letterSpacing: 0,
      fontWeight: "400",
      fontWeightBold: "400",
      allowTransparency: true,
      customGlyphs: true,
      rescaleOverlappingGlyphs: true,
      cursorStyle: "bar",
      cursorBlink: true,
      scrollback: 5000,
      theme,
    });
    expect(terminalOptions("claude", theme, LINUX_UA).cursorBlink).toBe(false);
  });

  it.each([
    [
      LINUX_UA,
      "'Ubuntu Mono', 'Noto Sans Mono', 'DejaVu Sans Mono', 'Liberation Mono', 'Noto Sans SC', 'Noto Sans KR', monospace",
    ],
    [
      MAC_UA,
      "ui-monospace, Menlo, Monaco, 'Courier New', 'Noto Sans SC', 'Noto Sans KR', monospace",
    ],
    [
      "Mozilla/5.0 (Windows NT 10.0)",
      "'Cascadia Mono', Consolas, 'Courier New', 'Noto Sans SC', 'Noto Sans KR', monospace",
    ],
  ])("font list for %s: monospace faces, then the embedded CJK face", (ua, tail) => {
    const family = terminalOptions("terminal", {}, ua).fontFamily ?? "";
    expect(family.startsWith("CascadiaMono, 'CaskaydiaCove Nerd Font'")).toBe(true);
    expect(family.endsWith(tail)).toBe(true);
  });

  it.each([
    // theme, hasBg, claude, scheme -> background, foreground, cursor
    ["dark", false, false, "", "#1a1917", "#e8e4de", "#e8e4de"],
    ["light", false, false, "", "#FAFAF7", "#2d2c2a", "#2d2c2a"],
    ["moss", false, true, "", "#0b1612", "#e8e4de", "#0b1612"],
    ["no-such-theme", false, false, "", "#0c0c0c", "#e8e4de", "#e8e4de"],
    ["dark", true, false, "green", "rgba(0,0,0,0)", "#69f0ae", "#69f0ae"],
    ["dark", false, false, "no-such-scheme", "#1a1917", "#e8e4de", "#e8e4de"],
  ])("%s bg=%s claude=%s scheme=%s", (theme, hasBg, claude, scheme, background, fg, cursor) => {
    const t = buildTerminalTheme(theme, hasBg, claude, scheme);
    expect(t.background).toBe(background);
    expect(t.foreground).toBe(fg);
    expect(t.cursor).toBe(cursor);
    expect(t.cursorAccent).toBe(background);
  });

  it("uses the light palette only for the light theme", () => {
    expect(buildTerminalTheme("light", false, false, "")).toMatchObject({
      red: "#cc3333",
      selectionBackground: "rgba(196,149,106,0.25)",
      white: "#f4f3ee",
    });
    expect(buildTerminalTheme("sakura", false, false, "")).toMatchObject({
      red: "#e07070",
      selectionBackground: "rgba(196,149,106,0.3)",
      brightBlack: "#6b6762",
    });
  });
});

describe("renderer choice", () => {
  const DEBUG_INFO = { UNMASKED_RENDERER_WEBGL: 0x9246 };
  const ctx = (renderer: string | null): ProbeContext => ({
    getExtension: (name) =>
      name === "WEBGL_debug_renderer_info" && renderer !== null ? DEBUG_INFO : null,
    getParameter: (p) => (p === 0x9246 ? renderer : null),
  });

  it.each([
    ["llvmpipe (LLVM 15.0.6, 256 bits)", LINUX_UA, false, "software=true, dedicated=false"],
    ["Google SwiftShader", "Mozilla/5.0 (Windows NT 10.0)", false, "software=true"],
    ["Mesa Intel(R) UHD Graphics 620", LINUX_UA, true, "software=false, dedicated=false"],
    ["Mesa Intel(R) UHD Graphics 620", "Mozilla/5.0 (Windows NT 10.0)", false, "dedicated=false"],
    ["NVIDIA GeForce RTX 3060", "Mozilla/5.0 (Windows NT 10.0)", true, "dedicated=true"],
    ["AMD Radeon RX 6800", MAC_UA, true, "dedicated=true"],
    ["Intel(R) Arc(TM) A770", "Mozilla/5.0 (Windows NT 10.0)", false, "dedicated=false"],
    ["Intel Arc A770", "Mozilla/5.0 (Windows NT 10.0)", true, "dedicated=true"],
  ])("%s on %s -> webgl %s", (renderer, ua, expected, logPart) => {
    const log = vi.fn();
    expect(chooseWebgl(() => ctx(renderer), ua, log, vi.fn())).toBe(expected);
    expect(log).toHaveBeenCalledTimes(1);
    const line = log.mock.calls[0][0] as string;
    expect(line).toContain(`[MirdTerminal] GPU: ${renderer} → ${expected ? "WebGL" : "DOM"}`);
    expect(line).toContain(logPart);
  });

  it("falls back to the DOM renderer without a context, without GPU info, or on an exception", () => {
    const log = vi.fn();
    const warn = vi.fn();
    const kinds: string[] = [];
    expect(
      chooseWebgl(
        (kind) => {
          kinds.push(kind);
          return null;
        },
        LINUX_UA,
        log,
        warn,
      ),
    ).toBe(false);
    expect(kinds).toEqual(["webgl", "experimental-webgl"]);
    expect(log).toHaveBeenLastCalledWith("[MirdTerminal] WebGL unavailable → DOM renderer");

    expect(chooseWebgl(() => ctx(null), LINUX_UA, log, warn)).toBe(false);
    expect(log).toHaveBeenLastCalledWith(
      "[MirdTerminal] GPU info unavailable → DOM renderer (cannot verify hardware acceleration)",
    );

    const boom = () => {
      throw new Error("no canvas");
    };
    expect(chooseWebgl(boom, LINUX_UA, log, warn)).toBe(false);
    expect(warn).toHaveBeenCalledWith("[MirdTerminal] WebGL probe failed → DOM renderer");
  });

  it("never trusts a masked renderer name, which software GL answers too", () => {
    for (const masked of ["Apple GPU", "", "  "]) {
      const log = vi.fn();
      expect(chooseWebgl(() => ctx(masked), LINUX_UA, log, vi.fn())).toBe(false);
      expect(log.mock.calls[0][0]).toMatch(
        /^\[MirdTerminal\] GPU name masked \(.*\) → DOM renderer$/,
      );
    }
  });

  it("draws with the DOM renderer when the window does not composite, whatever the GPU", () => {
    const log = vi.fn();
    const makeContext = vi.fn(() => ctx("NVIDIA GeForce RTX 3060"));
    expect(chooseWebgl(makeContext, LINUX_UA, log, vi.fn(), false)).toBe(false);
    expect(makeContext).not.toHaveBeenCalled();
    expect(log).toHaveBeenCalledWith("[MirdTerminal] accelerated compositing off → DOM renderer");
  });
});

describe("links", () => {
  it.each([
    ["see https://example.com/a?b=1 now", [["https://example.com/a?b=1", 4]]],
    ["(http://example.com/x).", [["http://example.com/x", 1]]],
    [
      "docs: https://a.io/b, https://c.io/d.",
      [
        ["https://a.io/b", 6],
        ["https://c.io/d", 22],
      ],
    ],
    ["open file:///tmp/report.html", [["file:///tmp/report.html", 5]]],
    // Windows drive paths name nothing on this machine: not links.
    ["at C:\\Users\\me\\x.txt: error", []],
    ["d:/work/app>", []],
    ["<https://x.org/p>'quoted'", [["https://x.org/p", 1]]],
    ["ftp://nope.org http:// plain", []],
    ["just text, no links.", []],
  ])("%s", (line, expected) => {
    expect(findLinks(line).map((m) => [m.text, m.index])).toEqual(expected);
  });

  it.each([
    ["https://example.com/a\\b", { kind: "url", url: "https://example.com/a\\b" }],
    // File addresses open their folder the way "show in folder" does.
    ["file:///tmp/a", { kind: "folder", path: "/tmp/a" }],
    [
      "file:///home/me/My%20Docs/r%C3%A9sum%C3%A9.pdf",
      { kind: "folder", path: "/home/me/My Docs/résumé.pdf" },
    ],
    ["FILE:///srv/x", { kind: "folder", path: "/srv/x" }],
    // Not valid percent-encoding: the path as written.
    ["file:///tmp/100%", { kind: "folder", path: "/tmp/100%" }],
  ])("activating %s", (text, target) => {
    expect(linkTarget(text)).toEqual(target);
  });

  it("places a link after wide characters on the columns it occupies", () => {
    // "链接 https://a.io" with each CJK character filling two cells.
    const cells = [
      { chars: "链", width: 2 },
      { chars: "", width: 0 },
      { chars: "接", width: 2 },
      { chars: "", width: 0 },
      { chars: " ", width: 1 },
      ..."https://a.io".split("").map((c) => ({ chars: c, width: 1 })),
      { chars: "", width: 1 },
    ];
    const ct = cellText(cells);
    const [m] = findLinks(ct.text);
    expect(m.text).toBe("https://a.io");
    expect(m.index).toBe(3);
    expect(linkColumns(ct, m)).toEqual({ start: 6, end: 17 });
  });
});

describe("escape stripping across chunks", () => {
  it("removes CSI, OSC and two-character escapes, also when a chunk cuts them", () => {
    const s = new EscapeStripper();
    const parts = ["a\x1b[3", "1mb\x1b]0;ti", "tle\x07c\x1b", "]7;file://h/x\x1b", "\\d\x1b", "Me"];
    expect(parts.map((p) => s.push(p)).join("")).toBe("abcde");
  });
});

describe("done-marker scan", () => {
  it.each([
    ["whole", ["[ZORVIK-DONE:pane1->pane2]\r\n"]],
    ["split in the middle", ["work done [ZORVIK-DONE:pa", "ne1->pane2]\r\n"]],
    ["split at the bracket", ["[", "ZORVIK-DONE:pane1->pane2", "]"]],
    [
      "coloured and split inside an escape",
      ["\x1b[1m[ZORVIK-DONE:pane1->pa\x1b[3", "2mne2]\x1b[0m"],
    ],
  ])("a marker arriving %s is reported once", (_name, chunks) => {
    const s = new DoneMarkerScanner();
    const found = chunks.flatMap((c) => s.push(c));
    expect(found).toEqual([{ from: 1, to: 2 }]);
    // Later output, even with another hint, does not report it again.
    expect(s.push("more output [ZORVIK-DONE:pane")).toEqual([]);
  });

  it("reports several markers in order and each only once", () => {
    const s = new DoneMarkerScanner();
    expect(s.push("[ZORVIK-DONE:pane1->pane2] and [ZORVIK-DONE:pane3->pane4]")).toEqual([
      { from: 1, to: 2 },
      { from: 3, to: 4 },
    ]);
    expect(s.push(" [ZORVIK-DONE:pane2->pane1]")).toEqual([{ from: 2, to: 1 }]);
  });

  it("keeps finding markers after the buffer has been trimmed", () => {
    const s = new DoneMarkerScanner();
    expect(s.push("[ZORVIK-DONE:pane1->pane2]")).toHaveLength(1);
    s.push("x".repeat(SCAN_BUFFER_LIMIT * 2));
    expect(s.push("[ZORVIK-DONE:pane4->pane3]")).toEqual([{ from: 4, to: 3 }]);
  });

  it.each([
    ["tab-1::pane-2", "tab-1"],
    ["a::pane-1::pane-3", "a::pane-1"],
    ["tab-1::split-2", null],
    ["tab-1", null],
    ["tab-1::pane-x", null],
  ])("session %s belongs to agent-grid tab %s", (id, tab) => {
    expect(agentPaneTabId(id)).toBe(tab);
  });

  it.each([
    ["target running with sentinel", [{ from: 1, to: 2 }], [{ completed: 1, notify: 2 }]],
    ["reporter's sentinel off", [{ from: 3, to: 2 }], []],
    ["target without a tool", [{ from: 1, to: 4 }], [{ completed: 1, notify: null }]],
    ["target's sentinel off", [{ from: 1, to: 3 }], [{ completed: 1, notify: null }]],
    ["target is the reporter", [{ from: 1, to: 1 }], [{ completed: 1, notify: null }]],
    ["target does not exist", [{ from: 2, to: 9 }], [{ completed: 2, notify: null }]],
  ])("%s", (_name, markers, expected) => {
    const panes = [
      { paneIdx: 1, tool: "claude", sentinelEnabled: true },
      { paneIdx: 2, tool: "codex", sentinelEnabled: true },
      { paneIdx: 3, tool: "gemini", sentinelEnabled: false },
      { paneIdx: 4, tool: null, sentinelEnabled: true },
    ];
    expect(markerActions(markers, panes)).toEqual(expected);
  });
});

describe("SSH password answer", () => {
  const target = parseRemoteTarget(
    JSON.stringify({
      protocol: "ssh",
      host: "Build.Example.org",
      port: 22,
      username: "ana",
      password: "s3cret",
    }),
  );

  it.each([
    ["prompt in one chunk", ["Warning: banner\r\n", "ana@build.example.org's password: "], true],
    ["prompt split over two chunks", ["ana@build.example.org's pass", "word: "], true],
    ["keyboard-interactive prompt", ["(ana@build.example.org) Password:"], true],
    [
      "prompt with a colour escape split",
      ["\x1b[1", "mana@build.example.org's password:\x1b[0m "],
      true,
    ],
    ["another user's prompt", ["root@build.example.org's password: "], false],
    ["another host's prompt", ["ana@evil.example.org's password: "], false],
    ["a line merely mentioning password:", ["the line says password: and more\r\n"], false],
    ["a program's own prompt", ["[sudo] password for ana: "], false],
    ["a bare Password: prompt", ["Password: "], false],
  ])("%s", (_name, chunks, answers) => {
    const r = new SshPasswordResponder(target);
    expect(chunks.map((c) => r.push(c)).some(Boolean)).toBe(answers);
  });

  it("answers once, and never after the user has typed", () => {
    const r = new SshPasswordResponder(target);
    expect(r.push("ana@build.example.org's password: ")).toBe(true);
    expect(r.password).toBe("s3cret");
    expect(r.push("\r\nPermission denied.\r\nana@build.example.org's password: ")).toBe(false);

    const typed = new SshPasswordResponder(target);
    typed.userTyped();
    expect(typed.push("ana@build.example.org's password: ")).toBe(false);
  });

  it.each([
    ["no password", { protocol: "ssh", host: "h", username: "u" }],
    ["a websocket connection", { protocol: "ws", host: "h", username: "u", password: "p" }],
  ])("does nothing with %s", (_name, data) => {
    const r = new SshPasswordResponder(parseRemoteTarget(JSON.stringify(data)));
    expect(r.push("u@h's password: ")).toBe(false);
  });

  it("reads the connection data with the native side's defaults", () => {
    expect(parseRemoteTarget(JSON.stringify({ password: "p" }))).toEqual({
      protocol: "ssh",
      host: "localhost",
      username: "root",
      password: "p",
    });
    expect(parseRemoteTarget("not json")).toBeNull();
    expect(parseRemoteTarget(undefined)).toBeNull();
    const r = new SshPasswordResponder(parseRemoteTarget(JSON.stringify({ password: "p" })));
    expect(r.push("root@localhost's password:")).toBe(true);
  });
});

describe("output flow", () => {
  it("keeps order and never lets xterm's unparsed backlog pass the limit", () => {
    const parsedQueue: Array<() => void> = [];
    const written: string[] = [];
    let unparsed = 0;
    let maxUnparsed = 0;
    const pacer = new OutputPacer((data, parsed) => {
      written.push(String(data));
      unparsed += data.length;
      maxUnparsed = Math.max(maxUnparsed, unparsed);
      parsedQueue.push(() => {
        unparsed -= data.length;
        parsed();
      });
    }, 10);
    const done: string[] = [];
    const chunks = ["aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff"];
    for (const c of chunks) pacer.push(c, () => done.push(c));
    pacer.push("[exit]");
    expect(written).toEqual(["aaaa", "bbbb", "cccc"]);
    expect(pacer.backlog).toBe(30);
    while (parsedQueue.length) parsedQueue.shift()!();
    expect(written).toEqual([...chunks, "[exit]"]);
    expect(done).toEqual(chunks);
    expect(maxUnparsed).toBeLessThan(10 + "[exit]".length); // the limit plus one chunk
    expect(pacer.backlog).toBe(0);
  });

  it("drops what is queued once closed, and reports it done so nothing waits for it", () => {
    const written: string[] = [];
    const parsed: Array<() => void> = [];
    const done: string[] = [];
    const pacer = new OutputPacer((d, p) => {
      written.push(String(d));
      parsed.push(p);
    }, 1);
    pacer.push("a", () => done.push("a"));
    pacer.push(new Uint8Array([98]), () => done.push("b"));
    pacer.close();
    expect(done).toEqual(["b"]);
    parsed.shift()!();
    pacer.push("c", () => done.push("c"));
    expect(written).toEqual(["a"]);
    expect(done).toEqual(["b", "a", "c"]);
  });
});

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

describe("splash and helpers", () => {
  it.each([
    [{ elapsedMs: 700, exited: true, startFailed: false, altScreen: false, tool: "claude" }, false],
    [{ elapsedMs: 900, exited: true, startFailed: false, altScreen: false, tool: "claude" }, true],
    [{ elapsedMs: 900, exited: false, startFailed: true, altScreen: false, tool: "claude" }, true],
    [{ elapsedMs: 900, exited: false, startFailed: false, altScreen: true, tool: "claude" }, true],
    [
      { elapsedMs: 3001, exited: false, startFailed: false, altScreen: false, tool: "terminal" },
      true,
    ],
    [
      { elapsedMs: 3001, exited: false, startFailed: false, altScreen: false, tool: "codex" },
      false,
    ],
    [
      { elapsedMs: 15001, exited: false, startFailed: false, altScreen: false, tool: "codex" },
      true,
    ],
  ])("splash %o hides: %s", (facts, hide) => {
    expect(splashShouldHide(facts)).toBe(hide);
  });

  it("labels the splash", () => {
    expect(splashLabel("insights_prerun", undefined, en)).toBe("Personality Test (1/2)");
    expect(splashLabel("lumzid", "ignored", en)).toBe("Personality Test (2/2)");
    expect(splashLabel("claude", "Claude Code", en)).toBe("Claude Code");
    expect(splashLabel("installer", undefined, en)).toBe("Zorvik Installer");
    expect(splashLabel("remote", undefined, en)).toBe("Remote Terminal");
    expect(splashLabel("mystery", undefined, en)).toBe("Loading");
    expect(toolDisplayName("mystery", en)).toBeUndefined();
  });

  it.each([
    ["text", "string"],
    ["bytes", "bytes"],
  ])("tracks the alternate screen in %s, clearing tested after setting", (_, form) => {
    const as = (s: string) => (form === "bytes" ? new TextEncoder().encode(s) : s);
    expect(nextAltScreen(false, as("\x1b[?1049h"))).toBe(true);
    expect(nextAltScreen(true, as("text"))).toBe(true);
    expect(nextAltScreen(true, as("\x1b[?47l"))).toBe(false);
    expect(nextAltScreen(false, as("\x1b[?1049h...\x1b[?1049l"))).toBe(false);
    // An escape that is not the switch, and one cut short, change nothing.
    expect(nextAltScreen(false, as("\x1b[?1048h\x1b[?104"))).toBe(false);
    expect(nextAltScreen(true, as("é\x1b[?1049"))).toBe(true);
  });

  it("normalises pasted line endings", () => {
    expect(normalizeLineEndings("a\r\nb\rc\nd")).toBe("a\nb\nc\nd");
  });

  it("computes the cursor's window position", () => {
    const base = { rect: { left: 100, top: 50 }, cursorX: 3, cursorY: 2 };
    expect(
      cursorScreenPosition({ ...base, screenWidth: 800, screenHeight: 340, cols: 100, rows: 20 }),
    ).toEqual({ x: 100 + 24 + 3 * 8, y: 50 + 20 + 2 * 17 + 17 + 4 });
    expect(
      cursorScreenPosition({ ...base, screenWidth: 900, screenHeight: 400, cols: 100, rows: 20 }),
    ).toEqual({ x: 100 + 24 + 3 * 9, y: 50 + 20 + 2 * 20 + 20 + 4 });
    expect(
      cursorScreenPosition({ ...base, screenWidth: null, screenHeight: null, cols: 0, rows: 0 }),
    ).toEqual({ x: 100 + 24 + 24, y: 50 + 20 + 34 + 17 + 4 });
  });
});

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
