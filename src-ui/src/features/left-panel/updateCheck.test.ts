import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { checkForUpdate, fetchJson, newer } from "./updateCheck";

describe("newer", () => {
  const cases: Array<[string, string, boolean]> = [
    ["1.9.0", "1.8.1", true],
    ["1.8.1", "1.8.1", false],
    ["1.8", "1.8.1", false],
    ["1.8.1.5", "1.8.1", false],
    ["2", "1.8.1", true],
    ["1.10.0", "1.8.1", true],
    ["1.8.2", "1.8.1", true],
    ["1.7.9", "1.8.1", false],
    ["0.9.9", "1.8.1", false],
    ["1..2", "1.0.1", true],
    ["1.x.2", "1.8.1", true],
    ["1.x.0", "1.8.1", false],
    ["abc", "1.8.1", false],
    ["1.8.1", "1.8", true],
  ];
  for (const [remote, local, expected] of cases) {
    it(`${remote} against ${local} is ${expected ? "" : "not "}newer`, () => {
      expect(newer(remote, local)).toBe(expected);
    });
  }
});

describe("checkForUpdate", () => {
  const deps = (file: unknown, version: unknown = "1.8.1", baseUrl = "http://127.0.0.1:1") => ({
    baseUrl,
    appVersion: async () => version,
    fetchJson: vi.fn(async () => {
      if (file instanceof Error) throw file;
      return file;
    }),
  });

  it("finds a newer published version", async () => {
    const d = deps({ version: "1.10.0" });
    await expect(checkForUpdate(d)).resolves.toBe(true);
    expect(d.fetchJson).toHaveBeenCalledWith("http://127.0.0.1:1/version.json");
  });

  const silent: Array<[string, unknown]> = [
    ["the same version", { version: "1.8.1" }],
    ["no version property", { name: "x" }],
    ["an empty version", { version: "" }],
    ["a version that is not text", { version: 2 }],
    ["a document that is not an object", "1.9.0"],
    ["an unreachable service", new Error("fetch failed")],
  ];
  for (const [name, file] of silent) {
    it(`${name} shows no notice`, async () => {
      await expect(checkForUpdate(deps(file))).resolves.toBe(false);
    });
  }

  it("is off without a base address", async () => {
    const d = deps({ version: "9.9.9" }, "1.8.1", "");
    await expect(checkForUpdate(d)).resolves.toBe(false);
    expect(d.fetchJson).not.toHaveBeenCalled();
  });

  it("a failing version query ends the check silently", async () => {
    const d = { ...deps({ version: "9.9.9" }), appVersion: async () => Promise.reject("no shell") };
    await expect(checkForUpdate(d)).resolves.toBe(false);
  });
});

describe("checkForUpdate against a local version server", () => {
  let server: Server;
  let base = "";
  let body = "";
  let status = 200;
  const paths: string[] = [];

  beforeAll(async () => {
    server = createServer((req, res) => {
      paths.push(req.url ?? "");
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(body);
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));

  const run = () => checkForUpdate({ baseUrl: base, appVersion: async () => "1.8.1", fetchJson });

  it("shows the notice for a newer file and not for the same version", async () => {
    status = 200;
    body = JSON.stringify({ version: "1.10.0" });
    await expect(run()).resolves.toBe(true);
    expect(paths.at(-1)).toBe("/version.json");
    body = JSON.stringify({ version: "1.8.1" });
    await expect(run()).resolves.toBe(false);
  });

  it("stays silent on an error status, broken JSON or a missing version", async () => {
    status = 404;
    body = JSON.stringify({ version: "9.0.0" });
    await expect(run()).resolves.toBe(false);
    status = 200;
    body = "{not json";
    await expect(run()).resolves.toBe(false);
    body = "{}";
    await expect(run()).resolves.toBe(false);
  });
});
