// The page's only door to the native side. The shell injects its bridge
// objects before any page script runs; in a plain browser (or under test)
// they are absent, `isNativeShell` is false and every command rejects, so the
// native features simply stay off. The wrappers of the shell's plugin
// commands live here; each feature wraps its own native commands in its
// `api.ts`.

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
  typeInto?: unknown;
  outputReady?: unknown;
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

/**
 * Types bytes into a terminal session without waiting for an answer: over
 * the shell's terminal socket when it is open (a path that a flood of output
 * cannot hold up), else as `mird_terminal_input`. Failures are ignored, as
 * the command's rejection is.
 */
export function typeIntoTerminal(sessionId: string, data: string): void {
  const internals = hasWindow() ? window.__ZORVIK_INTERNALS__ : undefined;
  if (typeof internals?.typeInto === "function") {
    try {
      (internals.typeInto as (id: string, d: string) => void).call(internals, sessionId, data);
    } catch {
      // ignored
    }
    return;
  }
  invoke("mird_terminal_input", { sessionId, data }).catch(() => {});
}

/**
 * Resolves once the shell's terminal output has settled on its road (the
 * socket is open, or will not be): terminals start after it, so that none of
 * their output takes the other road.
 */
export function terminalOutputReady(): Promise<void> {
  const internals = hasWindow() ? window.__ZORVIK_INTERNALS__ : undefined;
  if (typeof internals?.outputReady !== "function") return Promise.resolve();
  try {
    return Promise.resolve((internals.outputReady as () => Promise<unknown>).call(internals)).then(
      () => undefined,
    );
  } catch {
    return Promise.resolve();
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

/**
 * The clipboard's image as Base64 PNG, read by the shell itself: a desktop
 * image reaches a paste event in the web view without its bytes. Null when
 * the clipboard holds no image, or when no shell answers. An image the shell
 * refuses (one too large to save) rejects with the shell's error text, which
 * the caller reports as it would a failed save.
 */
export function readImage(): Promise<string | null> {
  if (!resolvedInvoke) return Promise.resolve(null);
  return invoke<unknown>("plugin:clipboard-manager|read_image").then((v) =>
    typeof v === "string" && v !== "" ? v : null,
  );
}

/**
 * The shell's file dialog; resolves with the chosen path, or null when
 * cancelled. It is drawn dark unless the page shows its light theme (the
 * page root marks the document with the theme's id).
 */
export function openDialog(options: Record<string, unknown>): Promise<unknown> {
  const dark = document.documentElement.getAttribute("data-theme") !== "light";
  return invoke<unknown>("plugin:dialog|open", { options: { dark, ...options } });
}

/** The program's version as the shell reports it. */
export function appVersion(): Promise<unknown> {
  return invoke<unknown>("plugin:app|version");
}
