import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const native = vi.hoisted(() => ({ fetch: vi.fn<() => Promise<unknown[]>>() }));
vi.mock("./api", () => ({ getNativeHistory: () => native.fetch() }));

import {
  getHistorySnapshot,
  loadHistoryOnce,
  resetHistoryCache,
  subscribeHistory,
} from "./historyCache";

const row = (id: string, saved_at: string) => ({ id, name: id, tool: "codex", cwd: "", saved_at });

describe("history cache", () => {
  beforeEach(() => {
    resetHistoryCache();
    native.fetch.mockReset();
  });
  afterEach(() => vi.restoreAllMocks());

  it("fetches once, sorts the rows and keeps them", async () => {
    native.fetch.mockResolvedValue([row("old", "1000000000000"), row("new", "2000000000000"), 7]);
    const seen: string[] = [];
    subscribeHistory(() => seen.push(getHistorySnapshot().status));
    loadHistoryOnce(true);
    loadHistoryOnce(true); // while loading: no second fetch
    expect(getHistorySnapshot().status).toBe("loading");
    await vi.waitFor(() => expect(getHistorySnapshot().status).toBe("ready"));
    expect(getHistorySnapshot().sessions.map((r) => r.id)).toEqual(["new", "old"]);
    loadHistoryOnce(true);
    expect(native.fetch).toHaveBeenCalledTimes(1);
    expect(seen).toEqual(["loading", "ready"]);
  });

  it("reports a failed fetch and tries again on the next load", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    native.fetch.mockRejectedValueOnce("History task join failed: x");
    loadHistoryOnce(true);
    await vi.waitFor(() => expect(getHistorySnapshot().status).toBe("error"));
    expect(error).toHaveBeenCalledWith(
      "[history-cache] fetch failed:",
      "History task join failed: x",
    );
    native.fetch.mockResolvedValueOnce([row("a", "1")]);
    loadHistoryOnce(true);
    await vi.waitFor(() => expect(getHistorySnapshot().status).toBe("ready"));
    expect(getHistorySnapshot().sessions).toHaveLength(1);
  });

  it("does nothing outside the native shell", () => {
    loadHistoryOnce(false);
    expect(native.fetch).not.toHaveBeenCalled();
    expect(getHistorySnapshot().status).toBe("idle");
  });
});
