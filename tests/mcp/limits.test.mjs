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

// Sends a request's headers alone, announcing a body it never sends, and
// resolves with the status line of the answer and whether the server then
// closed the connection. A server that waited for the body would answer
// nothing (until its body deadline ends the connection).
function headersOnly(head) {
  return new Promise((resolve, reject) => {
    const s = net.connect({ host: "127.0.0.1", port });
    let got = "";
    s.setEncoding("latin1");
    s.on("data", (d) => (got += d));
    s.on("error", reject);
    s.on("close", () => resolve({ status: got.split("\r\n")[0], answer: got }));
    s.on("connect", () => s.write(head.join("\r\n") + "\r\n\r\n"));
  });
}

test("a request that may not reach the tools is answered from its headers, its body never read", async () => {
  const { pathname } = new URL(url);
  const token = pathname.split("/")[1];
  const wrong = token.replace(/^./, (c) => (c === "a" ? "b" : "a"));
  const host = `127.0.0.1:${port}`;
  const cases = [
    { what: "a wrong token in the path", target: `/${wrong}/mcp`, status: "HTTP/1.1 404 Not Found" },
    { what: "no token at all", target: "/mcp", status: "HTTP/1.1 404 Not Found" },
    {
      what: "a wrong bearer token",
      target: "/mcp",
      extra: [`Authorization: Bearer ${wrong}`],
      status: "HTTP/1.1 404 Not Found",
    },
    { what: "a foreign Host", target: pathname, host: "evil.example:80", status: "HTTP/1.1 403 Forbidden" },
    {
      what: "a foreign Origin",
      target: pathname,
      extra: ["Origin: http://evil.example"],
      status: "HTTP/1.1 403 Forbidden",
    },
  ];
  for (const c of cases) {
    for (const length of [3 * 1024 * 1024, 100 * 1024 * 1024]) {
      const r = await headersOnly([
        `POST ${c.target} HTTP/1.1`,
        `Host: ${c.host ?? host}`,
        "Content-Type: application/json",
        `Content-Length: ${length}`,
        ...(c.extra ?? []),
      ]);
      assert.equal(r.status, c.status, `${c.what}, ${length} bytes announced: ${r.answer}`);
      assert.match(r.answer, /\r\nConnection: close\r\n/i, `${c.what}: the connection is not kept`);
    }
  }
  // The right token still has its body read, within the body limit.
  const r = await headersOnly([
    `POST ${pathname} HTTP/1.1`,
    `Host: ${host}`,
    "Content-Type: application/json",
    `Content-Length: ${100 * 1024 * 1024}`,
  ]);
  assert.equal(r.status, "HTTP/1.1 413 Payload Too Large");
  // And a real client is served as before.
  const { client } = await connect(url);
  const who = await client.callTool({ name: "whoami", arguments: {} });
  assert.equal(JSON.parse(textOf(who)).pane_id, "pane-1");
  await client.close();
});
