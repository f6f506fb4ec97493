// Every native command wrapper of the page, wherever its feature keeps it:
// the command it names and the argument object it sends, with the real bridge
// in front of a recording shell.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Wrapper = (...args: never[]) => Promise<unknown>;
type ApiModule = Record<string, Wrapper>;

const apiLoaders = import.meta.glob<ApiModule>("../**/api.ts");

async function loadApis(): Promise<Record<string, ApiModule>> {
  vi.resetModules();
  const out: Record<string, ApiModule> = {};
  for (const [path, load] of Object.entries(apiLoaders)) out[path] = await load();
  return out;
}

// Wrapper name, its arguments, and the command and argument object it must send.
const table: Array<[string, unknown[], string, unknown]> = [
  ["showMainWindow", [], "show_main_window", undefined],
  ["openUrl", ["https://x.example"], "open_url", { url: "https://x.example" }],
  ["pickFolder", [], "pick_folder", undefined],
  ["windowMinimize", [], "window_minimize", undefined],
  ["windowMaximize", [], "window_maximize", undefined],
  ["windowClose", [], "window_close", undefined],
  [
    "mirdTerminalStart",
    ["s1", "claude", 80, 24, "dark"],
    "mird_terminal_start",
    {
      sessionId: "s1",
      tool: "claude",
      toolData: null,
      cols: 80,
      rows: 24,
      themeMode: "dark",
      locale: null,
      cwd: null,
    },
  ],
  ["mirdTerminalInput", ["s", "ls\r"], "mird_terminal_input", { sessionId: "s", data: "ls\r" }],
  [
    "mirdTerminalRawWrite",
    ["s", "pw\n"],
    "mird_terminal_raw_write",
    { sessionId: "s", data: "pw\n" },
  ],
  [
    "mirdTerminalSubmitLine",
    ["s", "note"],
    "mird_terminal_submit_line",
    { sessionId: "s", data: "note" },
  ],
  ["mirdTerminalKill", ["s"], "mird_terminal_kill", { sessionId: "s" }],
  [
    "mirdTerminalBusy",
    [["s", "s::pane-1"]],
    "mird_terminal_busy",
    { sessionIds: ["s", "s::pane-1"] },
  ],
  [
    "mirdTerminalResize",
    ["s", 100, 30],
    "mird_terminal_resize",
    { sessionId: "s", cols: 100, rows: 30 },
  ],
  ["getNativeHistory", [], "get_native_history", undefined],
  ["readNativeSession", ["/h/a.jsonl"], "read_native_session", { filePath: "/h/a.jsonl" }],
  [
    "mirdTerminalResume",
    ["s", "saved", "claude", "tok", 80, 24, "/w"],
    "mird_terminal_resume",
    {
      sessionId: "s",
      savedSessionId: "saved",
      tool: "claude",
      sessionToken: "tok",
      cols: 80,
      rows: 24,
      cwd: "/w",
    },
  ],
  ["checkNetworkPort", ["h", 22], "check_network_port", { host: "h", port: 22 }],
  ["checkToolsInstalled", [], "check_tools_installed", undefined],
  [
    "saveClipboardImage",
    ["AAAA", "png"],
    "save_clipboard_image",
    { dataBase64: "AAAA", extension: "png" },
  ],
  ["listDrives", [], "list_drives", undefined],
  ["listDirectory", ["/d"], "list_directory", { path: "/d" }],
  ["fsDelete", ["/d/f"], "fs_delete", { path: "/d/f" }],
  ["fsRename", ["/d/f", "g"], "fs_rename", { path: "/d/f", newName: "g" }],
  ["fsPaste", ["copy", "/a", "/b"], "fs_paste", { action: "copy", srcPath: "/a", targetDir: "/b" }],
  ["showInFolder", ["/d/f"], "show_in_folder", { path: "/d/f" }],
  ["listJsdosBundles", [], "list_jsdos_bundles", undefined],
  ["readJsdosBundle", ["/g.jsdos"], "read_jsdos_bundle", { path: "/g.jsdos" }],
  [
    "saveJsdosBundle",
    ["doom.jsdos", new Uint8Array([1, 2, 255])],
    "save_jsdos_bundle",
    // The bytes as they are: the bridge carries them as binary data.
    { name: "doom.jsdos", data: { binary: [1, 2, 255] } },
  ],
  ["loadTasks", [], "load_tasks", undefined],
  ["saveTasks", ["[]"], "save_tasks", { data: "[]" }],
  ["savePassword", ["h", "u", "p"], "save_password", { host: "h", username: "u", password: "p" }],
  ["loadPassword", ["h", "u"], "load_password", { host: "h", username: "u" }],
  ["deletePassword", ["h", "u"], "delete_password", { host: "h", username: "u" }],
  ["checkSkillInstalled", ["lumzid"], "check_skill_installed", { name: "lumzid" }],
  [
    "writeSkillFile",
    ["a/b.md", [104, 105]],
    "write_skill_file",
    { relPath: "a/b.md", bytes: [104, 105] },
  ],
  ["checkLumzidReportExists", [], "check_lumzid_report_exists", undefined],
  ["checkLumzidReportMtime", [], "check_lumzid_report_mtime", undefined],
  ["startFsWatcher", ["/d"], "start_fs_watcher", { path: "/d" }],
  ["stopFsWatcher", [], "stop_fs_watcher", undefined],
  [
    "enableMultiAgentMode",
    ["/w", ["claude"]],
    "enable_multi_agent_mode",
    { workspace: "/w", tools: ["claude"] },
  ],
  ["disableMultiAgentMode", ["/w"], "disable_multi_agent_mode", { workspace: "/w" }],
  ["startHyperAgentServer", [], "start_hyper_agent_server", undefined],
  ["getHyperAgentEndpoint", [], "get_hyper_agent_endpoint", undefined],
];

let calls: Array<[string, unknown]>;
let reply: (cmd: string) => Promise<unknown>;

beforeEach(() => {
  calls = [];
  reply = async () => null;
  window.__ZORVIK_INTERNALS__ = {
    invoke: (cmd: string, args: unknown) => {
      // Copied as sent; bytes handed over as binary data are recorded as such.
      const binary = (_k: string, v: unknown) =>
        ArrayBuffer.isView(v) ? { binary: Array.from(v as Uint8Array) } : v;
      calls.push([cmd, args === undefined ? undefined : JSON.parse(JSON.stringify(args, binary))]);
      return reply(cmd);
    },
  };
});

afterEach(() => {
  delete (window as { __ZORVIK_INTERNALS__?: unknown }).__ZORVIK_INTERNALS__;
});

describe("feature command wrappers", () => {
  it("each wrapper is defined once, and together they are the table", async () => {
    const apis = await loadApis();
    const owners = new Map<string, string[]>();
    for (const [path, mod] of Object.entries(apis))
      for (const name of Object.keys(mod)) owners.set(name, [...(owners.get(name) ?? []), path]);
    for (const [name, paths] of owners) expect(paths, name).toHaveLength(1);
    expect([...owners.keys()].sort()).toEqual(table.map(([name]) => name).sort());
    expect(new Set(table.map(([, , cmd]) => cmd)).size).toBe(table.length);
  });

  it.each(table)("%s sends its command and argument object", async (name, args, cmd, sent) => {
    const apis = await loadApis();
    const mod = Object.values(apis).find((m) => name in m);
    expect(mod, name).toBeDefined();
    await (mod![name] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(calls).toEqual([[cmd, sent]]);
  });

  it("mirdTerminalStart maps its trailing positional parameters to their keys", async () => {
    const { mirdTerminalStart } = (await loadApis())[
      "../features/terminal/api.ts"
    ] as unknown as typeof import("../features/terminal/api");
    await mirdTerminalStart("s1", "remote", 100, 30, "light", "en", "{}", "/tmp");
    expect(calls[0][1]).toMatchObject({ locale: "en", toolData: "{}", cwd: "/tmp" });
  });

  it("undefined parameters are left out of the argument object", async () => {
    const { mirdTerminalResume } = (await loadApis())[
      "../features/terminal/api.ts"
    ] as unknown as typeof import("../features/terminal/api");
    await mirdTerminalResume("s", "saved", "claude", undefined, 80, 24, undefined);
    expect(calls[0][1]).toEqual({
      sessionId: "s",
      savedSessionId: "saved",
      tool: "claude",
      cols: 80,
      rows: 24,
    });
  });

  it("passes a command's error text through unchanged", async () => {
    reply = async () => {
      throw "No active terminal session for id: x";
    };
    const { mirdTerminalResize, mirdTerminalInput } = (await loadApis())[
      "../features/terminal/api.ts"
    ] as unknown as typeof import("../features/terminal/api");
    await expect(mirdTerminalResize("x", 80, 24)).rejects.toBe(
      "No active terminal session for id: x",
    );
    // Keys are sent without waiting for an answer: a refusal is not theirs to report.
    await expect(mirdTerminalInput("x", "a")).resolves.toBeNull();
  });

  it("outside the shell every wrapper rejects without calling anything", async () => {
    delete (window as { __ZORVIK_INTERNALS__?: unknown }).__ZORVIK_INTERNALS__;
    const { windowClose } = (await loadApis())[
      "../features/titlebar/api.ts"
    ] as unknown as typeof import("../features/titlebar/api");
    await expect(windowClose()).rejects.toThrow(/not available/);
  });
});
