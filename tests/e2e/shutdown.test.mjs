// The program's end by a signal ends every terminal session, even an agent
// that ignores the hangup: it gets SIGTERM after a short grace. Closing a tab,
// and the program's end, reach every process of the tab's session, also a
// shell's job in a process group of its own that ignores HUP and TERM.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { launchApp, invokeInPage, repoRoot, startBashTab, waitFor, waitSplashGone } from "./harness.mjs";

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

/** State, parent, group and session of a process, or null when it is gone. */
function statOf(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return null;
  }
  const [state, ppid, pgrp, session] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return { state, ppid: Number(ppid), pgrp: Number(pgrp), session: Number(session) };
}

function parentOf(pid) {
  return statOf(pid).ppid;
}

/** The processes of session `sid` that have not ended. */
function sessionMembers(sid) {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .filter((name) => {
      const st = statOf(Number(name));
      return st && st.session === sid && st.state !== "Z" && st.state !== "X";
    })
    .map(Number);
}

/**
 * Starts a bash tab and a job in it that ignores HUP and TERM, in the
 * foreground as a process group of its own; resolves with the shell's and
 * the job's pids.
 */
async function bashTabWithStubbornJob(d, dir) {
  await startBashTab(d);
  await waitSplashGone(d);
  const input = await d.findElement(By.css('.terminal-wrapper[style*="block"] .xterm-helper-textarea'));
  await input.sendKeys(
    `echo $$ > ${dir}/shell; trap '' HUP TERM; sh -c 'echo $$ > ${dir}/job; exec sleep 299'`,
    Key.ENTER,
  );
  const pidIn = (name) => {
    const file = path.join(dir, name);
    if (!existsSync(file)) return null;
    const text = readFileSync(file, "utf8");
    return text.endsWith("\n") ? Number(text) : null;
  };
  const shell = await waitFor(() => pidIn("shell"), 15000);
  const job = await waitFor(() => pidIn("job"), 15000);
  assert.ok(shell && job, "the shell started its job");
  const st = statOf(job);
  assert.equal(st.session, shell, "the job is of the tab's session");
  assert.notEqual(st.pgrp, shell, "the job has a process group of its own");
  return { shell, job };
}

/** Runs `body` with a window whose bash tab runs a job that ignores HUP and TERM. */
async function withStubbornBashJob(body) {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const app = await launchApp({ home });
  let job;
  try {
    const started = await bashTabWithStubbornJob(app.driver, home);
    job = started.job;
    await body(app.driver, started);
  } finally {
    if (job && running(job)) process.kill(job, "SIGKILL");
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
}

test("closing a bash tab ends its job that ignores HUP and TERM", () =>
  withStubbornBashJob(async (d, { shell, job }) => {
    await d.executeScript(`document.querySelector(".chrome-tab.active .chrome-tab-close").click()`);
    // The job runs in the foreground: the tab asks first.
    const asked = await waitFor(
      () => d.executeScript(`return !!document.querySelector(".close-question__close")`),
      15000,
    );
    assert.ok(asked, "the tab asks before it ends its job");
    await d.executeScript(`document.querySelector(".close-question__close").click()`);
    assert.ok(
      await waitFor(() => sessionMembers(shell).length === 0, 30000),
      `processes of the closed tab's session are left: ${sessionMembers(shell)}`,
    );
    assert.ok(!running(job), "the job ended with its tab");
  }));

test("the program's end ends a bash tab's job that ignores HUP and TERM", () =>
  withStubbornBashJob(async (d, { shell, job }) => {
    const appPid = parentOf(shell);
    assert.equal(readFileSync(`/proc/${appPid}/comm`, "utf8").trim(), "zorvik-cli");
    process.kill(appPid, "SIGTERM");
    assert.ok(await waitFor(() => !running(appPid), 30000), "the program ended");
    // The program waited for its sessions before it ended.
    assert.deepEqual(sessionMembers(shell), [], "no process of the tab's session is left");
    assert.ok(!running(job), "the job ended with the program");
  }));

test("SIGTERM to the program ends a grid pane's agent that ignores the hangup, and its files go", async () => {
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
      sessionId: "4e5f6a7b-8c9d-4e0f-9a1b-2c3d4e5f6a7b::pane-1",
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
    // The pane's extension is linked for Gemini CLI, from the pane's folder.
    assert.ok(info.mcp && !info.mcp.error, JSON.stringify(info.mcp));
    const link = path.join(home, ".gemini", "extensions", info.mcp.extension_name);
    const source = JSON.parse(readFileSync(path.join(link, ".gemini-extension-install.json"), "utf8")).source;
    assert.ok(source.includes(`/panes/${appPid}/`), source);
    const instanceDir = source.slice(0, source.indexOf(`/panes/${appPid}/`) + `/panes/${appPid}`.length);

    process.kill(appPid, "SIGTERM");
    assert.ok(await waitFor(() => !running(agentPid), 20000), `the agent (pid ${agentPid}) ended with the program`);
    assert.ok(await waitFor(() => !running(appPid), 20000), "the program ended");
    // A Gemini CLI started later must not load the pane's extension.
    assert.ok(!existsSync(link), "the extension link outlived the program");
    assert.ok(!existsSync(instanceDir), "the pane files outlived the program");
    const log = readFileSync(`${record}.log`, "utf8");
    assert.match(log, /^ignored SIGHUP$/m, "the agent survived the hangup, so SIGTERM ended it");
  } finally {
    if (agentPid && running(agentPid)) process.kill(agentPid, "SIGKILL");
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});
