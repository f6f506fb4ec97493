import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { launchApp, waitFor } from "./harness.mjs";

// The installed forwarder, run by python3 as an agent's hook would run it,
// reaches the program's hook server, and the page receives "agent-status".
test("a hook event from the forwarder script reaches the page", async () => {
  const app = await launchApp();
  try {
    const { driver } = app;
    await driver.executeAsyncScript(`const done = arguments[0];
      window.__seenStatus = [];
      window.__ZORVIK__.event
        .listen("agent-status", (e) => window.__seenStatus.push(e.payload))
        .then(() => done());`);
    const port = await waitFor(() => {
      const m = /\[hook-server\] listening on 127\.0\.0\.1:(\d+)/.exec(
        app.stderr(),
      );
      return m && m[1];
    });
    assert.ok(port, `hook server port in:\n${app.stderr()}`);

    const script = path.join(
      app.home,
      ".zorvik-cli",
      "hooks",
      "zorvik-cli-hook.py",
    );
    const run = spawnSync("python3", [script], {
      input: JSON.stringify({
        hook_event_name: "UserPromptSubmit",
        session_id: "s1",
      }),
      env: {
        ...process.env,
        ZORVIK_CLI_TAB_ID: "tab-e2e",
        ZORVIK_CLI_HOOK_PORT: port,
        ZORVIK_CLI_TOOL: "claude",
      },
      timeout: 20000,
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
    const first = JSON.parse(seen[0]);
    assert.equal(first.tab_id, "tab-e2e");
    assert.equal(first.tool, "claude");
    assert.equal(first.event, "UserPromptSubmit");
    assert.deepEqual(Object.keys(first), ["tab_id", "tool", "status", "event"]);
  } finally {
    await app.close();
  }
});
