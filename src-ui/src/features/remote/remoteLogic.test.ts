import { beforeEach, describe, expect, it } from "vitest";
import {
  LAST_TARGET_KEY,
  RECENT_KEY,
  portNumber,
  readLastTarget,
  readRecent,
  recordTarget,
  writeLastTarget,
  writeRecent,
  type RecentTarget,
} from "./remoteLogic";

const target = (host: string, port = "22", protocol = "ssh"): Omit<RecentTarget, "id"> => ({
  protocol,
  host,
  port,
  user: "root",
});

describe("port number from the typed text", () => {
  it.each([
    ["2222", "ssh", 2222],
    ["0", "ssh", 22],
    ["abc", "ssh", 22],
    ["", "ssh", 22],
    ["", "ws", 7681],
    ["0", "ws", 7681],
    ["8080x", "ws", 8080],
    [" 2200", "ssh", 2200],
  ])("%j over %s is %d", (text, protocol, want) => {
    expect(portNumber(text, protocol)).toBe(want);
  });
});

describe("recent targets", () => {
  it("keeps one entry per host, port and protocol, newest first, with its id", () => {
    let list = recordTarget([], target("a"));
    list = recordTarget(list, target("b"));
    const firstId = list[1].id;
    list = recordTarget(list, { ...list[1] });
    expect(list.map((e) => e.host)).toEqual(["a", "b"]);
    expect(list[0].id).toBe(firstId);
    // Same host over another port or protocol is another target.
    list = recordTarget(list, target("a", "2222"));
    list = recordTarget(list, target("a", "22", "ws"));
    expect(list).toHaveLength(4);
    expect(new Set(list.map((e) => e.id)).size).toBe(4);
  });

  it("drops the oldest of eleven distinct targets", () => {
    let list: RecentTarget[] = [];
    for (let i = 0; i < 11; i++) list = recordTarget(list, target(`h${i}`));
    expect(list).toHaveLength(10);
    expect(list[0].host).toBe("h10");
    expect(list.map((e) => e.host)).not.toContain("h0");
  });

  it("reads nothing from a missing or broken list and skips malformed entries", () => {
    window.localStorage.removeItem(RECENT_KEY);
    expect(readRecent()).toEqual([]);
    window.localStorage.setItem(RECENT_KEY, "{not json");
    expect(readRecent()).toEqual([]);
    window.localStorage.setItem(
      RECENT_KEY,
      JSON.stringify([{ id: "1", protocol: "ssh", host: "h", port: 22 }, target("ok")]),
    );
    expect(readRecent()).toEqual([]); // the good one lacks an id
    writeRecent([{ id: "x", ...target("ok") }]);
    expect(readRecent()).toEqual([{ id: "x", ...target("ok") }]);
  });
});

describe("last target", () => {
  beforeEach(() => window.localStorage.clear());

  it("never stores a password, whatever the caller passes", () => {
    const withSecret = {
      protocol: "ssh" as const,
      host: "h",
      port: 22,
      username: "u",
      password: "hunter2",
    };
    writeLastTarget(withSecret);
    const raw = window.localStorage.getItem(LAST_TARGET_KEY) ?? "";
    expect(JSON.parse(raw)).toEqual({ protocol: "ssh", host: "h", port: 22, username: "u" });
    expect(raw).not.toContain("hunter2");
    expect(readLastTarget()).toEqual({ protocol: "ssh", host: "h", port: "22", username: "u" });
  });

  it("takes only the fields that are set", () => {
    window.localStorage.setItem(LAST_TARGET_KEY, JSON.stringify({ host: "only" }));
    expect(readLastTarget()).toEqual({ host: "only" });
    window.localStorage.setItem(LAST_TARGET_KEY, "[1,2");
    expect(readLastTarget()).toEqual({});
  });
});
