// Hostile local input against a real endpoint: a flood of idle connections
// from a process that does not know the token, in a harness whose descriptor
// table is small, must neither lock out a real client nor stop a terminal
// from starting.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import { startHarness, connect, textOf } from "./harness.mjs";

let h;
let url;
let port;

before(async () => {
  h = await startHarness({ nofile: 512 });
  ({
    endpoint: { url, port },
  } = await h.call("pane_endpoint", { id: "T::pane-1" }));
});

after(async () => {
  await h?.close();
});

// Opens `n` connections that never send a byte; resolves once all are up.
async function idleConnections(n) {
  const sockets = [];
  for (let i = 0; i < n; i += 100) {
    const batch = [];
    for (let k = i; k < Math.min(n, i + 100); k++) {
      const s = net.connect({ host: "127.0.0.1", port });
      s.on("error", () => {});
      sockets.push(s);
      batch.push(new Promise((resolve) => s.once("connect", resolve).once("close", resolve)));
    }
    await Promise.all(batch);
  }
  return sockets;
}

test("a thousand idle connections leave room for a real client and a new terminal", async () => {
  const sockets = await idleConnections(1000);
  try {
    const { client } = await connect(url);
    const who = await client.callTool({ name: "whoami", arguments: {} });
    assert.equal(JSON.parse(textOf(who)).pane_id, "pane-1");
    await client.close();

    await h.call("spawn", { id: "T::pane-2", program: "claude", tool: "claude" });
    await h.call("wait_output", { id: "T::pane-2", text: "\u276f " });
    // Most of the idle connections were closed to make room; the endpoint
    // keeps a bounded number open.
    const stillOpen = () => sockets.filter((s) => s.readyState === "open").length;
    for (let i = 0; i < 300 && stillOpen() > 200; i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(stillOpen() <= 200, `${stillOpen()} idle connections still open`);
  } finally {
    for (const s of sockets) s.destroy();
  }
});

test("arguments with 300,000 keys are read whole and answered", async () => {
  const { client } = await connect(url);
  try {
    const args = { id: "pane-9" };
    for (let i = 0; i < 300000; i++) args[`k${i}`] = 0; // about 3.3 MB
    const res = await client.callTool({ name: "read_pane", arguments: args });
    assert.deepEqual(JSON.parse(textOf(res)), {
      error: "pane not found: T::pane-9",
      status: "failed",
    });
    // Unknown keys are ignored, but a wrong type among them is still found.
    args.last_n_lines = -1;
    await assert.rejects(client.callTool({ name: "read_pane", arguments: args }), /-32602/);
  } finally {
    await client.close();
  }
});
