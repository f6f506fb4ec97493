// What the pane tools read follows the terminal, not the page: a page that
// has stopped drawing, or draws slowly, delays nothing that MCP peers see.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startHarness, connect, textOf } from "./harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function call(c, name, args = {}) {
  return textOf(await c.client.callTool({ name, arguments: args }));
}

async function readUntil(c, id, needle, ms = 20000) {
  const deadline = Date.now() + ms;
  let last = "";
  while (Date.now() < deadline) {
    last = JSON.parse(await call(c, "read_pane", { id })).output ?? "";
    if (last.includes(needle)) return last;
    await sleep(100);
  }
  return last;
}

test("a stalled page: a child that prints a marker and exits is read back", async () => {
  const dir = mkdtempSync(path.join(tmpdir(), "zorvik-page-hold-"));
  const hold = path.join(dir, "page-draws");
  const held = await startHarness({ env: { ZORVIK_HARNESS_PAGE_HOLD: hold } });
  try {
    await held.call("spawn", {
      id: "marker",
      program: "sh",
      args: ["-c", "echo ZK-MARK-$((6*7)); exit 0"],
    });
    const a = await held.call("admin_endpoint");
    const admin = await connect(a.endpoint.url);
    try {
      const out = await readUntil(admin, "marker", "ZK-MARK-42");
      assert.match(out, /ZK-MARK-42/);
      assert.ok(!existsSync(hold), "the page never drew");
    } finally {
      writeFileSync(hold, "");
      await admin.client.close();
    }
  } finally {
    writeFileSync(hold, "");
    await held.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

let slow;
let pane;

before(async () => {
  slow = await startHarness({ env: { ZORVIK_HARNESS_PAGE_DELAY_MS: "400" } });
  for (const id of ["S::pane-1", "S::pane-2"]) {
    await slow.call("spawn", { id, program: "claude", tool: "claude" });
    await slow.call("wait_output", { id, text: "\u276f " });
  }
  const p = await slow.call("pane_endpoint", { id: "S::pane-1" });
  pane = await connect(p.endpoint.url);
});

after(async () => {
  await pane?.client.close();
  await slow?.close();
});

test("a slow page: send_to_pane returns the whole reply, its last batch included", async () => {
  for (const word of ["ping", "pong", "again"]) {
    const res = JSON.parse(await call(pane, "send_to_pane", { id: "pane-2", text: word }));
    assert.equal(res.status, "completed");
    assert.match(res.output, new RegExp(`you said: \\[From pane-1\\] ${word}`));
    // The agent's prompt comes after its answer, in the last batch.
    assert.match(res.output, /\u276f\s*$/);
  }
});
