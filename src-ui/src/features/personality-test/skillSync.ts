// Keeps the personality test's skill files in the user's skill folder up to
// date: fetched from the maker's web service at every page start and written
// through the native side. Silent towards the user: console lines only.
//
// The files hold scripts the agent will run, so they are fetched only from
// the configured HTTPS address (plain HTTP only on this machine's loopback,
// which the tests use), each is capped in size, and nothing is written until
// every text file of the set has arrived whole: a failed sync leaves the
// files that were there.

import { isAutomation } from "../../base/bridge";
import { UPDATE_BASE_URL } from "../../base/service";
import { checkSkillInstalled, writeSkillFile } from "./api";

/** The skill's text files: fetched and written under the same path. */
export const SKILL_TEXT_FILES = [
  "SKILL.md",
  "matrix.json",
  "scripts/analyze.js",
  "scripts/inject.js",
] as const;

/** The sixteen persona codes, in the order their images are fetched. */
export const PERSONA_CODES: readonly string[] = ["R", "E"].flatMap((a) =>
  ["D", "T"].flatMap((b) => ["V", "A"].flatMap((c) => ["L", "H"].map((d) => a + b + c + d))),
);

export const TEXT_FILE_CAP = 2 * 1024 * 1024;
export const IMAGE_FILE_CAP = 8 * 1024 * 1024;

/** Where the skill's files sit below the maker's web service. */
export function skillFileUrl(base: string, remotePath: string): string {
  return `${base.replace(/\/+$/, "")}/skills/lumzid/${remotePath}`;
}

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);

/** Why `base` may not serve the skill's files, or null when it may. */
export function refuseServiceUrl(base: string): string | null {
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return "invalid skill-file address";
  }
  if (url.protocol === "https:") return null;
  if (url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname)) return null;
  return "skill files are fetched over HTTPS only";
}

declare global {
  interface Window {
    /** Under automation only: the test's local stand-in for the maker's service. */
    __ZORVIK_TEST_SERVICE_URL__?: unknown;
  }
}

/** The configured base address: the build setting, or under automation the test's server. */
export function skillBaseUrl(): string {
  if (isAutomation()) {
    const url = typeof window !== "undefined" ? window.__ZORVIK_TEST_SERVICE_URL__ : undefined;
    if (typeof url === "string" && url !== "") return url;
  }
  return UPDATE_BASE_URL;
}

/** Reads a response's body, failing once it grows past `cap` bytes. */
export async function readCapped(res: Response, cap: number, what: string): Promise<Uint8Array> {
  const tooLarge = () => new Error(`${what}: larger than ${cap} bytes`);
  const declared = res.headers.get("content-length");
  if (declared !== null && Number(declared) > cap) throw tooLarge();
  const reader = res.body?.getReader();
  if (!reader) {
    const whole = new Uint8Array(await res.arrayBuffer());
    if (whole.length > cap) throw tooLarge();
    return whole;
  }
  const parts: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > cap) {
      await reader.cancel().catch(() => {});
      throw tooLarge();
    }
    parts.push(value);
  }
  const out = new Uint8Array(size);
  let off = 0;
  for (const p of parts) {
    out.set(p, off);
    off += p.length;
  }
  return out;
}

export interface SyncDeps {
  baseUrl: string;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  checkSkillInstalled: (name: string) => Promise<boolean>;
  writeSkillFile: (relPath: string, bytes: number[]) => Promise<unknown>;
  log: (...args: unknown[]) => void;
  warn: (...args: unknown[]) => void;
}

async function download(deps: SyncDeps, remotePath: string, cap: number): Promise<Uint8Array> {
  // Redirects are refused: the files come from the configured address only.
  const res = await deps.fetch(skillFileUrl(deps.baseUrl, remotePath), {
    cache: "no-store",
    redirect: "error",
  });
  if (!res.ok) throw new Error(`${remotePath}: ${res.status}`);
  return readCapped(res, cap, remotePath);
}

/** Runs the sync once; resolves when it has ended, successful or not. */
export async function syncSkill(deps: SyncDeps): Promise<void> {
  if (!deps.baseUrl) {
    deps.log("[lumzid] skill sync off: no skill-file address configured");
    return;
  }
  try {
    const refused = refuseServiceUrl(deps.baseUrl);
    if (refused) throw new Error(refused);
    const installedBefore = await deps.checkSkillInstalled("lumzid").then(
      (v) => v !== false,
      () => true,
    );
    const texts = await Promise.all(SKILL_TEXT_FILES.map((p) => download(deps, p, TEXT_FILE_CAP)));
    for (const [i, path] of SKILL_TEXT_FILES.entries()) {
      // Read as text, written as UTF-8.
      const text = new TextDecoder().decode(texts[i]);
      await deps.writeSkillFile(path, Array.from(new TextEncoder().encode(text)));
    }
    if (installedBefore) {
      deps.log("[lumzid] skill logic synced (images already present)");
      return;
    }
    const images = await Promise.all(
      PERSONA_CODES.map((code) => download(deps, `personas/images/${code}.png`, IMAGE_FILE_CAP)),
    );
    for (const [i, code] of PERSONA_CODES.entries())
      await deps.writeSkillFile(`images/${code}.png`, Array.from(images[i]));
    deps.log("[lumzid] first-time install complete (images + logic)");
  } catch (e) {
    deps.warn("[lumzid] skill sync failed:", e);
  }
}

let started: Promise<void> | null = null;

/**
 * The page start's one sync, with the real service and commands. Every call
 * answers the same promise, settled (never rejected) when the sync has ended.
 */
export function startSkillSyncOnce(): Promise<void> {
  started ??= syncSkill({
    baseUrl: skillBaseUrl(),
    fetch: (url, init) => fetch(url, init),
    checkSkillInstalled,
    writeSkillFile,
    log: (...a) => console.log(...a),
    warn: (...a) => console.warn(...a),
  });
  return started;
}

/**
 * Whether the test can run: its skill is installed, or why not. A run
 * without the skill only shows Claude Code refusing "/lumzid", so the
 * launchpad says why instead of starting one.
 */
export type SkillState = "installed" | "no_source" | "fetch_failed";

export interface SkillStateDeps {
  baseUrl: string;
  /** Settles when this page's sync has ended. */
  synced: Promise<void>;
  checkSkillInstalled: (name: string) => Promise<boolean>;
}

export async function skillState(deps: SkillStateDeps): Promise<SkillState> {
  // As in the sync, only a plain "no" counts as missing: a probe that fails
  // does not keep the user from a test that may well work.
  const installed = () =>
    Promise.resolve()
      .then(() => deps.checkSkillInstalled("lumzid"))
      .then(
        (v) => v !== false,
        () => true,
      );
  if (await installed()) return "installed";
  // Missing now: this page's sync may still be installing it.
  await deps.synced;
  if (await installed()) return "installed";
  return deps.baseUrl ? "fetch_failed" : "no_source";
}

/** The skill's state after this page's sync, with the real commands. */
export function lumzidSkillState(): Promise<SkillState> {
  return skillState({
    baseUrl: skillBaseUrl(),
    synced: startSkillSyncOnce(),
    checkSkillInstalled,
  });
}
