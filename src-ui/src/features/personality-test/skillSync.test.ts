// @vitest-environment node
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  IMAGE_FILE_CAP,
  PERSONA_CODES,
  SKILL_TEXT_FILES,
  TEXT_FILE_CAP,
  refuseServiceUrl,
  skillState,
  syncSkill,
  type SyncDeps,
} from "./skillSync";

// The sync against a real HTTP server on the loopback: which files are
// fetched and written, and that a sync that fails writes nothing it should
// not.
type Route = (res: http.ServerResponse) => void;
const routes = new Map<string, Route>();
const requested: string[] = [];
let server: http.Server;
let base = "";

const body =
  (text: string | Buffer): Route =>
  (res) => {
    res.writeHead(200, { "Access-Control-Allow-Origin": "*" });
    res.end(text);
  };

function serveWholeSkill() {
  routes.clear();
  routes.set("SKILL.md", body("# Skill ünïcode\n"));
  routes.set("matrix.json", body('{"m":1}'));
  routes.set("scripts/analyze.js", body("console.log('analyze');\n"));
  routes.set("scripts/inject.js", body("console.log('inject');\n"));
  for (const code of PERSONA_CODES)
    routes.set(`personas/images/${code}.png`, body(Buffer.from([0x89, 0x50, 0, 255, code.length])));
}

beforeAll(async () => {
  server = http.createServer((req, res) => {
    const prefix = "/svc/skills/lumzid/";
    const path = (req.url ?? "").startsWith(prefix) ? req.url!.slice(prefix.length) : "";
    requested.push(path);
    const route = routes.get(path);
    if (route) route(res);
    else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/svc`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

function deps(installed: boolean | Error) {
  const written = new Map<string, string>();
  const d = {
    baseUrl: base,
    fetch: (url: string, init: RequestInit) => fetch(url, init),
    checkSkillInstalled: vi.fn(() =>
      installed instanceof Error ? Promise.reject(installed) : Promise.resolve(installed),
    ),
    writeSkillFile: vi.fn((rel: string, bytes: number[]) => {
      written.set(rel, Buffer.from(bytes).toString("latin1"));
      return Promise.resolve(null);
    }),
    log: vi.fn(),
    warn: vi.fn(),
  } satisfies SyncDeps;
  return { d, written };
}

beforeEach(() => {
  requested.length = 0;
  serveWholeSkill();
});

describe("skill sync", () => {
  it("first install writes the four files as UTF-8 and the sixteen images at their local paths", async () => {
    const { d, written } = deps(false);
    await syncSkill(d);
    expect(d.warn).not.toHaveBeenCalled();
    expect(d.checkSkillInstalled).toHaveBeenCalledWith("lumzid");
    expect([...written.keys()]).toEqual([
      ...SKILL_TEXT_FILES,
      ...PERSONA_CODES.map((c) => `images/${c}.png`),
    ]);
    expect(Buffer.from(written.get("SKILL.md")!, "latin1").toString("utf8")).toBe(
      "# Skill ünïcode\n",
    );
    expect(written.get("images/ETAH.png")).toBe("\x89\x50\x00\xff\x04");
    expect(PERSONA_CODES.slice(0, 4)).toEqual(["RDVL", "RDVH", "RDAL", "RDAH"]);
    expect(PERSONA_CODES.at(-1)).toBe("ETAH");
    expect(new Set(PERSONA_CODES).size).toBe(16);
    expect(d.log).toHaveBeenCalledWith("[lumzid] first-time install complete (images + logic)");
  });

  it("later starts, or an unanswered probe, fetch and write only the four files", async () => {
    for (const installed of [true, new Error("probe failed")]) {
      requested.length = 0;
      const { d, written } = deps(installed);
      await syncSkill(d);
      expect([...written.keys()]).toEqual([...SKILL_TEXT_FILES]);
      expect([...requested].sort()).toEqual([...SKILL_TEXT_FILES].sort());
      expect(d.log).toHaveBeenCalledWith("[lumzid] skill logic synced (images already present)");
    }
  });

  it("writes nothing unless all four text files arrive whole", async () => {
    const cases: Array<[string, Route, string]> = [
      ["an error status", (res) => (res.writeHead(503), res.end()), "scripts/inject.js: 503"],
      [
        "a body cut short",
        (res) => {
          res.writeHead(200, { "Content-Length": "1000" });
          res.write("console.log(");
          setTimeout(() => res.destroy(), 20);
        },
        "",
      ],
      [
        "a body past the cap",
        (res) => {
          res.writeHead(200);
          const chunk = Buffer.alloc(64 * 1024, 0x61);
          for (let sent = 0; sent <= TEXT_FILE_CAP; sent += chunk.length) res.write(chunk);
          res.end();
        },
        `scripts/inject.js: larger than ${TEXT_FILE_CAP} bytes`,
      ],
      [
        "a declared size past the cap",
        (res) => {
          res.writeHead(200, { "Content-Length": String(TEXT_FILE_CAP + 1) });
          res.end();
        },
        `scripts/inject.js: larger than ${TEXT_FILE_CAP} bytes`,
      ],
    ];
    for (const [what, route, message] of cases) {
      serveWholeSkill();
      routes.set("scripts/inject.js", route);
      const { d } = deps(false);
      await syncSkill(d);
      expect(d.writeSkillFile, what).not.toHaveBeenCalled();
      expect(d.warn, what).toHaveBeenCalledTimes(1);
      expect(d.warn.mock.calls[0][0], what).toBe("[lumzid] skill sync failed:");
      if (message) expect(String(d.warn.mock.calls[0][1]), what).toBe(`Error: ${message}`);
    }
  });

  it("a missing image ends the sync before any image is written", async () => {
    routes.delete("personas/images/EDAL.png");
    const { d, written } = deps(false);
    await syncSkill(d);
    expect([...written.keys()]).toEqual([...SKILL_TEXT_FILES]);
    expect(String(d.warn.mock.calls[0][1])).toBe("Error: personas/images/EDAL.png: 404");
    expect(IMAGE_FILE_CAP).toBeGreaterThan(TEXT_FILE_CAP);
  });

  it("a failed write ends the sync with the warning", async () => {
    const { d } = deps(false);
    d.writeSkillFile.mockImplementation((rel: string) =>
      rel === "matrix.json"
        ? Promise.reject("Failed to write skill file: x")
        : Promise.resolve(null),
    );
    await syncSkill(d);
    expect(d.writeSkillFile).toHaveBeenCalledTimes(2);
    expect(d.warn).toHaveBeenCalledWith(
      "[lumzid] skill sync failed:",
      "Failed to write skill file: x",
    );
  });

  it("is off without an address and refuses addresses that are not HTTPS or loopback", async () => {
    const { d } = deps(false);
    d.baseUrl = "";
    await syncSkill(d);
    expect(requested).toEqual([]);
    expect(d.checkSkillInstalled).not.toHaveBeenCalled();
    expect(d.warn).not.toHaveBeenCalled();
    expect(d.log).toHaveBeenCalledTimes(1);

    const table: Array<[string, boolean]> = [
      ["https://example.org/zorvik", true],
      ["http://127.0.0.1:8080/x", true],
      ["http://localhost:1", true],
      ["http://[::1]:1/", true],
      ["http://example.org/zorvik", false],
      ["http://127.0.0.1.example.org/", false],
      ["ftp://127.0.0.1/", false],
      ["file:///etc", false],
      ["not a url", false],
    ];
    for (const [url, ok] of table) expect(refuseServiceUrl(url) === null, url).toBe(ok);

    const refused = deps(false).d;
    refused.baseUrl = "http://example.org/zorvik";
    await syncSkill(refused);
    expect(refused.writeSkillFile).not.toHaveBeenCalled();
    expect(refused.warn).toHaveBeenCalledTimes(1);
  });

  it("does not follow a redirect away from the configured address", async () => {
    routes.set("SKILL.md", (res) => {
      res.writeHead(302, { Location: `${base}/skills/lumzid/matrix.json` });
      res.end();
    });
    const { d } = deps(true);
    await syncSkill(d);
    expect(d.writeSkillFile).not.toHaveBeenCalled();
    expect(d.warn).toHaveBeenCalledTimes(1);
  });
});

describe("whether the test can run", () => {
  it.each([
    // installed answer, service address, state
    [true, "", "installed"],
    [false, "", "no_source"],
    [false, "https://example.org/z", "fetch_failed"],
    // A probe that fails is no reason to refuse the test.
    ["reject", "", "installed"],
  ] as const)("installed %s, address %j: %s", async (answer, baseUrl, state) => {
    const checkSkillInstalled = vi.fn(() =>
      answer === "reject" ? Promise.reject(new Error("no home")) : Promise.resolve(answer),
    );
    expect(await skillState({ baseUrl, synced: Promise.resolve(), checkSkillInstalled })).toBe(
      state,
    );
    expect(checkSkillInstalled).toHaveBeenCalledWith("lumzid");
  });

  it("an installed skill answers at once, without waiting for a sync that has not ended", async () => {
    const state = await skillState({
      baseUrl: "https://example.org/z",
      synced: new Promise(() => {}),
      checkSkillInstalled: () => Promise.resolve(true),
    });
    expect(state).toBe("installed");
  });

  it("a missing skill is looked for again once this page's sync has ended: a first install counts", async () => {
    let installed = false;
    let finish!: () => void;
    const synced = new Promise<void>((r) => (finish = r));
    const state = skillState({
      baseUrl: "https://example.org/z",
      synced,
      checkSkillInstalled: () => Promise.resolve(installed),
    });
    // Time passes before the sync has written SKILL.md.
    await new Promise((r) => setTimeout(r, 0));
    installed = true;
    finish();
    expect(await state).toBe("installed");
  });
});
