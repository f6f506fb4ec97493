// The personality test in the real window: the skill's files come from a
// local stand-in for the maker's web service at each page start (the images
// only the first time), and the launchpad's card runs Claude Code's usage
// report, then, once the fake claude has written it, the skill under a new
// tab id.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { mkdtempSync } from "node:fs";
import { launchApp, repoRoot, waitFor, waitForLaunchpad } from "./harness.mjs";

const CODES = ["R", "E"].flatMap((a) =>
  ["D", "T"].flatMap((b) => ["V", "A"].flatMap((c) => ["L", "H"].map((d) => a + b + c + d))),
);

function skillServer() {
  const files = new Map([
    ["SKILL.md", Buffer.from("---\nname: lumzid\n---\n# Persönlichkeit\n")],
    ["matrix.json", Buffer.from('{"axes":4}')],
    ["scripts/analyze.js", Buffer.from("console.log('analyze');\n")],
    ["scripts/inject.js", Buffer.from("console.log('inject');\n")],
  ]);
  for (const [i, code] of CODES.entries())
    files.set(`personas/images/${code}.png`, Buffer.from([0x89, 0x50, 0x4e, 0x47, i, 0, 255]));
  const requests = [];
  const server = http.createServer((req, res) => {
    const prefix = "/svc/skills/lumzid/";
    const rel = req.url.startsWith(prefix) ? req.url.slice(prefix.length) : "";
    requests.push(rel);
    const body = files.get(rel);
    res.writeHead(body ? 200 : 404, { "Access-Control-Allow-Origin": "*" });
    res.end(body ?? "");
  });
  return { server, files, requests };
}

const activeTab = (d) =>
  d.executeScript(`
    const t = document.querySelector(".chrome-tab.active");
    return t && { id: t.dataset.tabId, tool: t.dataset.tool,
                  title: t.querySelector(".chrome-tab__title").textContent };`);

test("skill sync and the two-stage personality test", async () => {
  const { server, files, requests } = skillServer();
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}/svc`;

  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const agents = path.join(repoRoot, "tests", "fake-agents");
  // The program takes PATH from the login shell, so that is where it is set.
  writeFileSync(path.join(home, ".profile"), `PATH="${agents}:/usr/local/bin:/usr/bin:/bin"\n`);
  const record = path.join(home, "agent-record.json");
  const skill = path.join(home, ".claude", "skills", "lumzid");
  const report = path.join(home, ".claude", "usage-data", "report.html");

  const app = await launchApp({
    home,
    env: { ZORVIK_TEST_SERVICE_URL: base, FAKE_AGENT_RECORD: record },
  });
  const d = app.driver;
  try {
    await waitForLaunchpad(d);
    // First start: the four files and the sixteen images.
    const installed = await waitFor(
      () => existsSync(path.join(skill, "images", "ETAH.png")) && requests.length === 20,
      20000,
    );
    assert.ok(installed, `first-time install (requests: ${requests.join(", ")})`);
    for (const [remote, body] of files) {
      const local = remote.replace(/^personas\//, "");
      assert.deepEqual(readFileSync(path.join(skill, local)), body, local);
    }
    assert.deepEqual(readdirSync(path.join(skill, "images")).length, 16);

    // A later start fetches the four text files only; a changed file is
    // written again.
    files.set("SKILL.md", Buffer.from("# version 2\n"));
    requests.length = 0;
    await d.executeScript(`
      localStorage.setItem("zorvik_pinned_items", JSON.stringify(["agent:terminal", "agent:lumzid", "agent:multi-agent"]));
      localStorage.setItem("zk-lang", "en");`);
    await d.navigate().refresh();
    await waitForLaunchpad(d);
    assert.ok(
      await waitFor(() => readFileSync(path.join(skill, "SKILL.md"), "utf8") === "# version 2\n", 20000),
      "the second start synced the text files",
    );
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(
      [...requests].sort(),
      ["SKILL.md", "matrix.json", "scripts/analyze.js", "scripts/inject.js"],
    );

    // The test: stage 1 runs claude /insights in the active tab.
    assert.equal(existsSync(report), false);
    const before = await activeTab(d);
    await d.executeScript(`document.querySelector('.launchpad-card[data-tool="lumzid"]').click()`);
    const stage1 = await waitFor(async () => {
      const t = await activeTab(d);
      return t && t.tool === "insights_prerun" ? t : null;
    }, 15000);
    assert.ok(stage1, "stage 1 started");
    assert.equal(stage1.id, before.id);
    assert.equal(stage1.title, "Personality Test (1/2)");
    assert.equal(readFileSync(path.join(skill, ".user_lang"), "utf8"), "en");

    // The fake claude writes the report; the next poll starts stage 2 under
    // a new id, running claude /lumzid.
    const stage2 = await waitFor(async () => {
      const t = await activeTab(d);
      return t && t.tool === "lumzid" ? t : null;
    }, 20000);
    assert.ok(stage2, "stage 2 started");
    assert.ok(existsSync(report), "the fake claude wrote the report");
    assert.notEqual(stage2.id, before.id);
    assert.equal(stage2.title, "Personality Test (2/2)");
    const started = await waitFor(() => {
      try {
        const r = JSON.parse(readFileSync(record, "utf8"));
        return r.argv[0] === "/lumzid" ? r : null;
      } catch {
        return null;
      }
    }, 20000);
    assert.ok(started, "claude /lumzid started");
    const log = readFileSync(`${record}.log`, "utf8");
    assert.match(log, /report:/);
    const shown = await waitFor(
      () =>
        d.executeScript(
          `return window.__ZORVIK_TERMINAL_PROBE__?.text(arguments[0])?.includes("Fake claude")`,
          stage2.id,
        ),
      15000,
    );
    assert.ok(shown, "stage 2's pane shows the agent");
  } finally {
    await app.close();
    server.close();
  }
});
