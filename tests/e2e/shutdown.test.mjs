// The program's end by a signal ends every terminal session, even an agent
// that ignores the hangup: it gets SIGTERM after a short grace.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchApp, invokeInPage, repoRoot, waitFor } from "./harness.mjs";

/** Running, and not a zombie waiting for its parent. */
function running(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return false;
  }
  const state = stat.slice(stat.lastIndexOf(")") + 2)[0];
  return state !== "Z" && state !== "X";
}

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
}

test("SIGTERM to the program ends an agent that ignores the hangup", async () => {
  // The fake agents come first on the PATH that the login shell gives the program.
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const agents = path.join(repoRoot, "tests", "fake-agents");
  writeFileSync(path.join(home, ".profile"), `PATH='${agents}':"$PATH"\nexport PATH\n`);
  const record = path.join(home, "agent.json");
  const app = await launchApp({ home, env: { FAKE_AGENT_IGNORE: "HUP", FAKE_AGENT_RECORD: record } });
  let agentPid;
  try {
    const d = app.driver;
    assert.ok(await waitFor(() => d.executeScript("return !!window.__ZORVIK__")), "the bridge is up");
    const started = await invokeInPage(d, "mird_terminal_start", {
      sessionId: "stubborn",
      tool: "gemini",
      cols: 100,
      rows: 30,
    });
    assert.ok(started.ok, started.error);
    const info = await waitFor(() => (existsSync(record) ? JSON.parse(readFileSync(record, "utf8")) : null), 15000);
    assert.ok(info, "the agent started");
    agentPid = info.pid;
    const appPid = parentOf(agentPid);
    assert.equal(readFileSync(`/proc/${appPid}/comm`, "utf8").trim(), "zorvik-cli");

    process.kill(appPid, "SIGTERM");
    assert.ok(await waitFor(() => !running(agentPid), 20000), `the agent (pid ${agentPid}) ended with the program`);
    assert.ok(await waitFor(() => !running(appPid), 20000), "the program ended");
    const log = readFileSync(`${record}.log`, "utf8");
    assert.match(log, /^ignored SIGHUP$/m, "the agent survived the hangup, so SIGTERM ended it");
  } finally {
    if (agentPid && running(agentPid)) process.kill(agentPid, "SIGKILL");
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});
