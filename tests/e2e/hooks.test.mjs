import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
  existsSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchApp, invokeInPage, repoRoot, waitFor } from "./harness.mjs";

// The installed forwarder, run by python3 as an agent's hook would run it with
// the variables the program gave its agent child, reaches the program's hook
// server, and the page receives "agent-status". Without the run's hook token
// the same line is refused.
test("a hook event from the forwarder script reaches the page only with the hook token", async () => {
  // The program takes PATH from the login shell, so that is where it is set.
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const agents = path.join(repoRoot, "tests", "fake-agents");
  writeFileSync(
    path.join(home, ".profile"),
    `PATH="${agents}:/usr/local/bin:/usr/bin:/bin"\n`,
  );
  const record = path.join(home, "claude-record.json");
  const app = await launchApp({ home, env: { FAKE_AGENT_RECORD: record } });
  try {
    const { driver } = app;
    await driver.executeAsyncScript(`const done = arguments[0];
      window.__seenStatus = [];
      window.__ZORVIK__.event
        .listen("agent-status", (e) => window.__seenStatus.push(e.payload))
        .then(() => done());`);
    await waitFor(() =>
      /\[hook-server\] listening on 127\.0\.0\.1:\d+/.test(app.stderr()),
    );

    // A claude session started by the program carries the hook variables.
    const started = await invokeInPage(driver, "mird_terminal_start", {
      sessionId: "tab-e2e",
      tool: "claude",
      cols: 120,
      rows: 30,
    });
    assert.ok(started.ok, started.error);
    assert.ok(
      await waitFor(() => existsSync(record), 20000),
      "the fake claude never started",
    );
    const childEnv = JSON.parse(readFileSync(record, "utf8")).env;
    assert.equal(childEnv.ZORVIK_CLI_TAB_ID, "tab-e2e");
    assert.match(childEnv.ZORVIK_CLI_HOOK_TOKEN, /^[0-9a-f]{32}$/);
    assert.ok(
      !app.stderr().includes(childEnv.ZORVIK_CLI_HOOK_TOKEN),
      "token in the log",
    );

    const script = path.join(
      home,
      ".zorvik-cli",
      "hooks",
      "zorvik-cli-hook.py",
    );
    const forward = (env) =>
      spawnSync("python3", [script], {
        input: JSON.stringify({
          hook_event_name: "UserPromptSubmit",
          session_id: "s1",
        }),
        env: { ...process.env, ...env },
        timeout: 20000,
      });
    const hookVars = {
      ZORVIK_CLI_TAB_ID: childEnv.ZORVIK_CLI_TAB_ID,
      ZORVIK_CLI_HOOK_PORT: childEnv.ZORVIK_CLI_HOOK_PORT,
      ZORVIK_CLI_TOOL: childEnv.ZORVIK_CLI_TOOL,
    };

    // Without the token first: refused, logged, nothing reaches the page.
    const refused = forward({ ...hookVars, ZORVIK_CLI_TAB_ID: "forged" });
    assert.equal(refused.status, 0, refused.stderr?.toString());
    assert.ok(
      await waitFor(() =>
        app
          .stderr()
          .includes("[hook-server] refused a line without the hook token"),
      ),
      app.stderr(),
    );

    const run = forward({
      ...hookVars,
      ZORVIK_CLI_HOOK_TOKEN: childEnv.ZORVIK_CLI_HOOK_TOKEN,
    });
    assert.equal(run.status, 0, run.stderr?.toString());
    const seen = await waitFor(async () => {
      // Serialised in the page, where the payload keeps its field order.
      const list = await driver.executeScript(
        "return window.__seenStatus.map((p) => JSON.stringify(p));",
      );
      return list.length > 0 && list;
    });
    assert.ok(seen, "no agent-status event reached the page");
    assert.equal(seen.length, 1, seen.join("\n"));
    const first = JSON.parse(seen[0]);
    assert.equal(first.tab_id, "tab-e2e");
    assert.equal(first.tool, "claude");
    assert.equal(first.event, "UserPromptSubmit");
    assert.deepEqual(Object.keys(first), ["tab_id", "tool", "status", "event"]);
  } finally {
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});
