// The page's only door to the native side. The shell injects its bridge
// objects before any page script runs; in a plain browser (or under test)
// they are absent, `isNativeShell` is false and every command rejects, so the
// native features simply stay off.

type InvokeFn = (cmd: string, args?: unknown) => Promise<unknown>;

export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}

type EventHandler<T> = (event: NativeEvent<T>) => void;
type ListenFn = (event: string, handler: EventHandler<unknown>) => Promise<() => void>;

interface InternalBridge {
  invoke?: unknown;
  listen?: unknown;
}

interface PublicBridge {
  invoke?: unknown;
  core?: { invoke?: unknown };
  event?: { listen?: unknown };
}

declare global {
  interface Window {
    __ZORVIK_INTERNALS__?: InternalBridge;
    __ZORVIK__?: PublicBridge;
    /** Defined, read-only and true, by the shell only when run for test drivers. */
    __ZORVIK_AUTOMATION__?: unknown;
  }
}

const NOT_AVAILABLE = "Zorvik IPC is not available (not running inside the native shell)";

function hasWindow(): boolean {
  return typeof window !== "undefined";
}

/** True when the page runs inside the native shell (checked once at load). */
export const isNativeShell: boolean =
  hasWindow() && (window.__ZORVIK_INTERNALS__ !== undefined || window.__ZORVIK__ !== undefined);

/**
 * True only when the shell runs the page for test drivers (it defines the
 * flag before any page script when started with ZORVIK_AUTOMATION=1). Test
 * hooks that expose what the page holds are installed only then.
 */
export function isAutomation(): boolean {
  return hasWindow() && window.__ZORVIK_AUTOMATION__ === true;
}

/** Finds the shell's invoke function: internal bridge, then `core`, then the global itself. */
export function findInvoke(): InvokeFn | null {
  if (!hasWindow()) return null;
  const internals = window.__ZORVIK_INTERNALS__;
  const pub = window.__ZORVIK__;
  const candidates: Array<[unknown, unknown]> = [
    [internals?.invoke, internals],
    [pub?.core?.invoke, pub?.core],
    [pub?.invoke, pub],
  ];
  for (const [fn, owner] of candidates) {
    if (typeof fn === "function") {
      return (cmd, args) =>
        (fn as (c: string, a?: unknown) => Promise<unknown>).call(owner, cmd, args);
    }
  }
  return null;
}

let resolvedInvoke: InvokeFn | null = isNativeShell ? findInvoke() : null;
let retried = false;

/**
 * The one later search, scheduled by the page root shortly after it mounts:
 * it covers a bridge that appeared after this module loaded. Runs at most once
 * and only inside the shell when nothing was found before.
 */
export function retryFindInvoke(): void {
  if (retried) return;
  retried = true;
  if (!isNativeShell || resolvedInvoke) return;
  resolvedInvoke = findInvoke();
}

/** Calls a native command; resolves with its JSON result, rejects with its error text. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const fn = resolvedInvoke;
  if (!fn) return Promise.reject(new Error(NOT_AVAILABLE));
  try {
    return fn(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

function findListen(): ListenFn | null {
  if (!hasWindow()) return null;
  const internals = window.__ZORVIK_INTERNALS__;
  const pub = window.__ZORVIK__;
  if (typeof internals?.listen === "function") {
    const fn = internals.listen as ListenFn;
    return (e, h) => fn.call(internals, e, h);
  }
  if (typeof pub?.event?.listen === "function") {
    const owner = pub.event;
    const fn = owner.listen as ListenFn;
    return (e, h) => fn.call(owner, e, h);
  }
  return null;
}

/** Subscribes to every native event of that name; resolves with the unsubscribe function. */
export function listen<T = unknown>(
  event: string,
  handler: (event: NativeEvent<T>) => void,
): Promise<() => void> {
  const fn = findListen();
  if (!fn) return Promise.reject(new Error(NOT_AVAILABLE));
  try {
    return fn(event, handler as EventHandler<unknown>);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Writes text to the system clipboard; never rejects. */
export function copyText(text: string): Promise<void> {
  return invoke("plugin:clipboard-manager|write_text", { text }).then(
    () => undefined,
    () => undefined,
  );
}

/** Reads the clipboard text; empty text when there is none or on any failure. */
export function readText(): Promise<string> {
  return invoke<unknown>("plugin:clipboard-manager|read_text").then(
    (v) => (typeof v === "string" ? v : ""),
    () => "",
  );
}

const nullable = <T>(v: T | undefined): T | null => (v === undefined ? null : v);

/** One wrapper per native command, with the argument object each expects. */
export const ipc = {
  pickFolder: () => invoke<string | null>("pick_folder"),
  windowMinimize: () => invoke<null>("window_minimize"),
  windowMaximize: () => invoke<null>("window_maximize"),
  windowClose: () => invoke<null>("window_close"),
  mirdTerminalStart: (
    sessionId: string,
    tool: string,
    cols: number,
    rows: number,
    themeMode: string,
    locale?: string | null,
    toolData?: string | null,
    cwd?: string | null,
  ) =>
    invoke<null>("mird_terminal_start", {
      sessionId,
      tool,
      toolData: nullable(toolData),
      cols,
      rows,
      themeMode,
      locale: nullable(locale),
      cwd: nullable(cwd),
    }),
  mirdTerminalInput: (sessionId: string, data: string) =>
    invoke<null>("mird_terminal_input", { sessionId, data }),
  mirdTerminalRawWrite: (sessionId: string, data: string) =>
    invoke<null>("mird_terminal_raw_write", { sessionId, data }),
  mirdTerminalKill: (sessionId: string) => invoke<null>("mird_terminal_kill", { sessionId }),
  mirdTerminalResize: (sessionId: string, cols: number, rows: number) =>
    invoke<null>("mird_terminal_resize", { sessionId, cols, rows }),
  getNativeHistory: () => invoke<unknown[]>("get_native_history"),
  readNativeSession: (filePath: string) => invoke<unknown>("read_native_session", { filePath }),
  mirdTerminalResume: (
    sessionId: string,
    savedSessionId: string,
    tool: string,
    sessionToken: string | null | undefined,
    cols: number,
    rows: number,
    cwd: string | null | undefined,
  ) =>
    invoke<null>("mird_terminal_resume", {
      sessionId,
      savedSessionId,
      tool,
      sessionToken,
      cols,
      rows,
      cwd,
    }),
  checkNetworkPort: (host: string, port: number) =>
    invoke<boolean>("check_network_port", { host, port }),
  checkToolsInstalled: () => invoke<Record<string, boolean>>("check_tools_installed"),
  saveClipboardImage: (dataBase64: string, extension: string) =>
    invoke<string>("save_clipboard_image", { dataBase64, extension }),
  listDrives: () => invoke<unknown[]>("list_drives"),
  listDirectory: (path: string) => invoke<unknown[]>("list_directory", { path }),
  fsDelete: (path: string) => invoke<null>("fs_delete", { path }),
  fsRename: (path: string, newName: string) => invoke<null>("fs_rename", { path, newName }),
  fsPaste: (action: string, srcPath: string, targetDir: string) =>
    invoke<null>("fs_paste", { action, srcPath, targetDir }),
  showInFolder: (path: string) => invoke<null>("show_in_folder", { path }),
  listJsdosBundles: () => invoke<unknown[]>("list_jsdos_bundles"),
  readJsdosBundle: (path: string) => invoke<unknown>("read_jsdos_bundle", { path }),
  saveJsdosBundle: (name: string, data: ArrayLike<number>) =>
    invoke<string>("save_jsdos_bundle", { name, data: Array.from(data) }),
  loadTasks: () => invoke<string>("load_tasks"),
  saveTasks: (data: string) => invoke<null>("save_tasks", { data }),
  savePassword: (host: string, username: string, password: string) =>
    invoke<null>("save_password", { host, username, password }),
  loadPassword: (host: string, username: string) =>
    invoke<string | null>("load_password", { host, username }),
  deletePassword: (host: string, username: string) =>
    invoke<null>("delete_password", { host, username }),
  openUrl: (url: string) => invoke<null>("open_url", { url }),
  checkSkillInstalled: (name: string) => invoke<boolean>("check_skill_installed", { name }),
  writeSkillFile: (relPath: string, bytes: number[]) =>
    invoke<null>("write_skill_file", { relPath, bytes }),
  checkLumzidReportExists: () => invoke<boolean>("check_lumzid_report_exists"),
  checkLumzidReportMtime: () => invoke<number>("check_lumzid_report_mtime"),
  startFsWatcher: (path: string) => invoke<null>("start_fs_watcher", { path }),
  stopFsWatcher: () => invoke<null>("stop_fs_watcher"),
  enableMultiAgentMode: (workspace: string, tools: string[]) =>
    invoke<unknown>("enable_multi_agent_mode", { workspace, tools }),
  disableMultiAgentMode: (workspace: string) =>
    invoke<unknown>("disable_multi_agent_mode", { workspace }),
  startHyperAgentServer: () => invoke<unknown>("start_hyper_agent_server"),
  getHyperAgentEndpoint: () => invoke<unknown>("get_hyper_agent_endpoint"),
};
