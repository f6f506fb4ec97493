// The update check: compares the running version with the one the maker's
// web service publishes. Silent on every failure; no retry, no schedule.

import { appVersion } from "../../base/bridge";
import { UPDATE_BASE_URL } from "../../base/service";

/** True when `remote` is newer than `local` over the first three numbers. */
export function newer(remote: string, local: string): boolean {
  const parts = (v: string) => v.split(".").map((p) => (p === "" ? 0 : Number(p)));
  const r = parts(remote);
  const l = parts(local);
  for (let i = 0; i < 3; i++) {
    const a = r[i] ?? 0;
    const b = l[i] ?? 0;
    // A part that is not a number is neither greater nor smaller.
    if (a > b) return true;
    if (a < b) return false;
  }
  return false;
}

export function versionFileUrl(base: string): string {
  return `${base}/version.json`;
}

/** The maker's web page, opened from the update notice. */
export function downloadPageUrl(base: string): string {
  return `${base}/`;
}

export interface UpdateDeps {
  baseUrl: string;
  appVersion: () => Promise<unknown>;
  fetchJson: (url: string) => Promise<unknown>;
}

/** Fetches a JSON document; an error status counts as a failure. */
export async function fetchJson(url: string): Promise<unknown> {
  const res = await fetch(url, { cache: "no-store" });
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return res.json();
}

const defaultDeps = (): UpdateDeps => ({
  baseUrl: UPDATE_BASE_URL,
  appVersion,
  fetchJson,
});

/** Resolves true only when a newer version is published; never rejects. */
export async function checkForUpdate(deps: UpdateDeps = defaultDeps()): Promise<boolean> {
  if (!deps.baseUrl) return false;
  try {
    const [local, file] = await Promise.all([
      deps.appVersion(),
      deps.fetchJson(versionFileUrl(deps.baseUrl)),
    ]);
    const remote =
      file && typeof file === "object" ? (file as { version?: unknown }).version : undefined;
    if (typeof remote !== "string" || remote === "" || typeof local !== "string") return false;
    return newer(remote, local);
  } catch {
    return false;
  }
}
