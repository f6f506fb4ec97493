// The remote connection form's rules that need no screen: the recent-target
// list, the last target, port numbers and the connection data a remote tab
// starts with. The password never goes into anything stored here.

import { newId } from "../../base/state";
import { storageGet, storageSet } from "../../base/storage";

export type Protocol = "ssh" | "ws";

export const LAST_TARGET_KEY = "zorvik_remote_cfg";
export const RECENT_KEY = "remote_terminal_history";
export const MAX_RECENT = 10;
export const FAILED_MS = 3000;

export interface RecentTarget {
  id: string;
  protocol: string;
  host: string;
  /** The port as it was typed. */
  port: string;
  user?: string;
}

export interface LastTarget {
  protocol: Protocol;
  host: string;
  port: number;
  username: string;
}

export const defaultPort = (protocol: string) => (protocol === "ssh" ? 22 : 7681);

/** The port typed, read as a decimal number; the protocol's default when it gives none or 0. */
export function portNumber(text: string, protocol: string): number {
  const n = parseInt(text, 10);
  if (!Number.isFinite(n) || n === 0) return defaultPort(protocol);
  return n;
}

/**
 * Puts `entry` at the front: every entry with the same host, port and
 * protocol leaves, the entry keeps its id or gets a new one, and only the
 * newest ten stay.
 */
export function recordTarget(
  list: readonly RecentTarget[],
  entry: Omit<RecentTarget, "id"> & { id?: string },
): RecentTarget[] {
  const rest = list.filter(
    (e) => !(e.host === entry.host && e.port === entry.port && e.protocol === entry.protocol),
  );
  const fresh: RecentTarget = {
    id: entry.id ?? newId(),
    protocol: entry.protocol,
    host: entry.host,
    port: entry.port,
  };
  if (entry.user !== undefined) fresh.user = entry.user;
  return [fresh, ...rest].slice(0, MAX_RECENT);
}

/**
 * What a recent-target pill shows: the host and the port the connection
 * uses, so that two targets on one host differ ("127.0.0.1:22",
 * "127.0.0.1:2222"); a numeric IPv6 address is bracketed as in an address.
 */
export function pillTarget(e: Pick<RecentTarget, "host" | "port" | "protocol">): string {
  const host = e.host.includes(":") && !e.host.startsWith("[") ? `[${e.host}]` : e.host;
  return `${host}:${portNumber(e.port.trim(), e.protocol)}`;
}

export function removeTarget(list: readonly RecentTarget[], id: string): RecentTarget[] {
  return list.filter((e) => e.id !== id);
}

function isRecent(v: unknown): v is RecentTarget {
  if (!v || typeof v !== "object") return false;
  const e = v as Record<string, unknown>;
  return (
    typeof e.id === "string" &&
    typeof e.protocol === "string" &&
    typeof e.host === "string" &&
    typeof e.port === "string" &&
    (e.user === undefined || typeof e.user === "string")
  );
}

/** The stored recent targets; missing or unreadable: none. */
export function readRecent(): RecentTarget[] {
  const raw = storageGet(RECENT_KEY);
  if (!raw) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed.filter(isRecent).slice(0, MAX_RECENT) : [];
  } catch {
    return [];
  }
}

export function writeRecent(list: readonly RecentTarget[]): void {
  // Only the fields of a target: nothing else a caller may have attached.
  const clean = list.map((e) =>
    e.user === undefined
      ? { id: e.id, protocol: e.protocol, host: e.host, port: e.port }
      : { id: e.id, protocol: e.protocol, host: e.host, port: e.port, user: e.user },
  );
  storageSet(RECENT_KEY, JSON.stringify(clean));
}

/** The fields of the last target that are set; each may be missing. */
export function readLastTarget(): Partial<{
  protocol: Protocol;
  host: string;
  port: string;
  username: string;
}> {
  const raw = storageGet(LAST_TARGET_KEY);
  if (!raw) return {};
  try {
    const v: unknown = JSON.parse(raw);
    if (!v || typeof v !== "object") return {};
    const o = v as Record<string, unknown>;
    const out: Partial<{ protocol: Protocol; host: string; port: string; username: string }> = {};
    if (o.protocol === "ssh" || o.protocol === "ws") out.protocol = o.protocol;
    if (typeof o.host === "string" && o.host) out.host = o.host;
    if (typeof o.port === "number" && o.port) out.port = String(o.port);
    else if (typeof o.port === "string" && o.port) out.port = o.port;
    if (typeof o.username === "string" && o.username) out.username = o.username;
    return out;
  } catch {
    return {};
  }
}

/** Stores the last target: never with a password, whatever the caller holds. */
export function writeLastTarget(t: LastTarget): void {
  storageSet(
    LAST_TARGET_KEY,
    JSON.stringify({ protocol: t.protocol, host: t.host, port: t.port, username: t.username }),
  );
}

/** The remote tab's tool data, keys in their fixed order. */
export function connectionData(
  protocol: Protocol,
  host: string,
  port: number,
  username: string,
  password: string,
): string {
  return JSON.stringify({ protocol, host, port, username, password });
}
