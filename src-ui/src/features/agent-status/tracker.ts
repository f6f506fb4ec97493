// Turns the hook path's "agent-status" events into the status of the tab they
// name, and fills the gaps the hooks leave: a tool call that stays unanswered
// is taken for a permission question, a quiet agent falls back to idle, and
// Enter in a Claude Code pane marks its tab as thinking at once.
import { listen as bridgeListen } from "../../base/bridge";

/** Delay after "PreToolUse" before a pending permission question is assumed. */
export const PERMISSION_INFER_MS = 3_500;
/** Quiet time after a tab's last non-idle event before it is set idle. */
export const AUTO_IDLE_MS = 30_000;

/** Event names the tracker adds to those of the hooks. */
export const PERMISSION_INFERRED = "PermissionInferred";
export const AUTO_IDLE_FALLBACK = "AutoIdleFallback";
export const USER_SUBMITTED = "UserSubmitted";

/**
 * One status report. Hook events carry all four fields; events of the
 * terminal path carry `id` and `silence_ms` instead of `tab_id`, so they name
 * no tab and change nothing the user sees.
 */
export interface AgentStatusEvent {
  tab_id?: string;
  tool?: string;
  status: string;
  event?: string;
  [field: string]: unknown;
}

/** The one consumer of delivered events; the page root dispatches `SET_AGENT_STATUS` from it. */
export type AgentStatusSink = (event: AgentStatusEvent) => void;

/** Subscribes to a native event; resolves to the function that unsubscribes. */
export type ListenFn = (event: string, handler: (payload: unknown) => void) => Promise<() => void>;

type Timer = ReturnType<typeof setTimeout>;
type TabKey = string | undefined;

/** The tracker's rules and timers, without the event subscription. */
export class AgentStatusTracker {
  private readonly permissionTimers = new Map<TabKey, Timer>();
  private readonly idleTimers = new Map<TabKey, Timer>();
  private sink: AgentStatusSink | null;

  constructor(sink: AgentStatusSink) {
    this.sink = sink;
  }

  /** Applies one received "agent-status" event. */
  handle(event: AgentStatusEvent): void {
    if (!this.sink) return;
    const tab = event.tab_id;
    this.cancel(this.permissionTimers, tab);
    if (event.status === "idle") this.cancel(this.idleTimers, tab);
    else this.armIdle(tab, event.tool);

    if (event.status === "wait_input") {
      this.deliver(event);
      return;
    }
    if (event.event === "PreToolUse") {
      this.deliver(event);
      const timer = setTimeout(() => {
        this.permissionTimers.delete(tab);
        // Straight to the sink: the idle timer keeps counting from the PreToolUse.
        this.deliver({ ...event, status: "wait_input", event: PERMISSION_INFERRED });
      }, PERMISSION_INFER_MS);
      this.permissionTimers.set(tab, timer);
      return;
    }
    this.deliver(event);
  }

  /** The user pressed Enter in a Claude Code pane whose session id is `tabId`. */
  markUserSubmitted(tabId: string, tool: string): void {
    if (!this.sink) return;
    this.cancel(this.permissionTimers, tabId);
    this.deliver({ tab_id: tabId, tool, status: "thinking", event: USER_SUBMITTED });
    this.armIdle(tabId, tool);
  }

  /** Drops the sink and every pending timer. */
  stop(): void {
    this.sink = null;
    for (const t of this.permissionTimers.values()) clearTimeout(t);
    for (const t of this.idleTimers.values()) clearTimeout(t);
    this.permissionTimers.clear();
    this.idleTimers.clear();
  }

  private armIdle(tab: TabKey, tool: string | undefined): void {
    this.cancel(this.idleTimers, tab);
    const timer = setTimeout(() => {
      this.idleTimers.delete(tab);
      this.deliver({ tab_id: tab, tool, status: "idle", event: AUTO_IDLE_FALLBACK });
    }, AUTO_IDLE_MS);
    this.idleTimers.set(tab, timer);
  }

  private cancel(timers: Map<TabKey, Timer>, tab: TabKey): void {
    const t = timers.get(tab);
    if (t !== undefined) {
      clearTimeout(t);
      timers.delete(tab);
    }
  }

  private deliver(event: AgentStatusEvent): void {
    this.sink?.(event);
  }
}

/** A payload from the native side, or null when it is not a status report. */
export function toAgentStatusEvent(payload: unknown): AgentStatusEvent | null {
  if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return null;
  const event = payload as AgentStatusEvent;
  return typeof event.status === "string" ? event : null;
}

function nativeListen(event: string, handler: (payload: unknown) => void) {
  return bridgeListen(event, (e) => handler(e.payload));
}

let running: { tracker: AgentStatusTracker; stop: () => void } | null = null;

/**
 * Starts the tracker: installs `sink`, listens for "agent-status" and returns
 * the function that stops it (timers cancelled, listener released as soon as
 * its registration completes). Starting again replaces a running tracker.
 */
export function startAgentStatusTracker(
  sink: AgentStatusSink,
  listen: ListenFn = nativeListen,
): () => void {
  running?.stop();
  const tracker = new AgentStatusTracker(sink);
  let stopped = false;
  let unlisten: (() => void) | null = null;
  const release = (fn: () => void) => {
    try {
      fn();
    } catch {
      // Nothing more to release.
    }
  };

  const stop = () => {
    if (stopped) return;
    stopped = true;
    tracker.stop();
    if (unlisten) release(unlisten);
    unlisten = null;
    if (running?.tracker === tracker) running = null;
  };
  running = { tracker, stop };

  let registration: Promise<() => void>;
  try {
    registration = listen("agent-status", (payload) => {
      const event = toAgentStatusEvent(payload);
      if (!stopped && event) tracker.handle(event);
    });
  } catch {
    registration = Promise.reject(new Error("listen failed"));
  }
  registration.then(
    (fn) => {
      if (stopped) release(fn);
      else unlisten = fn;
    },
    () => {
      // Without the native side there are no hook events to follow.
    },
  );
  return stop;
}

/**
 * Called by the terminal pane when data holding "\r" or "\n" is typed into a
 * Claude Code pane. Does nothing while no tracker runs.
 */
export function markUserSubmitted(tabId: string, tool: string): void {
  running?.tracker.markUserSubmitted(tabId, tool);
}
