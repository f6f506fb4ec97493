// The endpoints at the HTTP level, with a plain client: the Host, Origin and
// token guards, sessions, malformed requests, event-stream framing, and the
// byte order of what the tools announce.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { startHarness } from "./harness.mjs";

let h;
let port;
let token;
let sessionId;

function request({ method = "POST", path = `/${token}/mcp`, headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: "127.0.0.1",
        port,
        method,
        path,
        headers: {
          host: `127.0.0.1:${port}`,
          ...(body !== undefined ? { "content-type": "application/json" } : {}),
          ...headers,
        },
        agent: false,
      },
      (res) => {
        let data = "";
        res.setEncoding("utf8");
        res.on("data", (d) => (data += d));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
      },
    );
    req.on("error", reject);
    if (body !== undefined) req.write(typeof body === "string" ? body : JSON.stringify(body));
    req.end();
  });
}

const rpc = (id, method, params) => ({ jsonrpc: "2.0", id, method, ...(params ? { params } : {}) });

// The JSON-RPC messages of an event-stream body, checking its framing.
function events(body) {
  assert.match(body, /^(event: message\ndata: [^\n]*\n\n)*$/, body);
  return [...body.matchAll(/^data: (.*)$/gm)].map((m) => JSON.parse(m[1]));
}

async function call(method, params, id = 1) {
  const res = await request({
    headers: { "mcp-session-id": sessionId },
    body: rpc(id, method, params),
  });
  assert.equal(res.status, 200);
  assert.equal(res.headers["content-type"], "text/event-stream");
  const msgs = events(res.body);
  assert.equal(msgs.length, 1);
  return msgs[0];
}

before(async () => {
  h = await startHarness();
  await h.call("spawn", { id: "T::pane-2", program: "claude", tool: "claude" });
  const { endpoint } = await h.call("pane_endpoint", { id: "T::pane-1" });
  port = endpoint.port;
  token = endpoint.url.match(/^http:\/\/127\.0\.0\.1:\d+\/([0-9a-f]{32})\/mcp$/)[1];
  const init = await request({ body: rpc(0, "initialize", { protocolVersion: "2099-01-01" }) });
  assert.equal(init.status, 200);
  sessionId = init.headers["mcp-session-id"];
});

after(async () => {
  const stderr = h?.stderr() ?? "";
  await h?.close();
  // The token is the endpoint's only secret: it must not reach the log.
  assert.ok(token && !stderr.includes(token), "token appears in the log");
});

test("initialize answers 2024-11-05 whatever the client asked for, with a random session id", async () => {
  const res = await request({ body: rpc(1, "initialize", { protocolVersion: "2099-01-01" }) });
  const [msg] = events(res.body);
  assert.equal(msg.result.protocolVersion, "2024-11-05");
  assert.match(res.headers["mcp-session-id"], /^[0-9a-f]{32}$/);
  assert.notEqual(res.headers["mcp-session-id"], sessionId);
});

test("Host must name this loopback endpoint", async () => {
  const init = rpc(1, "initialize", {});
  for (const host of [
    "evil.example",
    `evil.example:${port}`,
    `127.0.0.1:${port + 1}`,
    "localhost",
    "127.0.0.1",
  ]) {
    const res = await request({ headers: { host }, body: init });
    assert.equal(res.status, 403, host);
    assert.ok(!res.headers["mcp-session-id"], host);
  }
  for (const host of [`localhost:${port}`, `[::1]:${port}`, `LOCALHOST:${port}`]) {
    assert.equal((await request({ headers: { host }, body: init })).status, 200, host);
  }
});

test("a foreign Origin is refused; a loopback origin of this port is not", async () => {
  const init = rpc(1, "initialize", {});
  for (const origin of [
    "http://evil.example",
    "null",
    `http://localhost:${port + 1}`,
    `https://localhost:${port}`,
  ]) {
    assert.equal((await request({ headers: { origin }, body: init })).status, 403, origin);
  }
  for (const origin of [
    `http://127.0.0.1:${port}`,
    `http://localhost:${port}`,
    `http://[::1]:${port}`,
  ]) {
    assert.equal((await request({ headers: { origin }, body: init })).status, 200, origin);
  }
});

test("the tools live only at /<token>/mcp and below it", async () => {
  const init = rpc(1, "initialize", {});
  const wrong = token.replace(/^./, (c) => (c === "0" ? "1" : "0"));
  for (const path of [
    "/mcp",
    "/mcp/",
    `/mcp/${token}`,
    `/${token}`,
    `/${token}/`,
    `/${token}/mcpx`,
    `/${token}/MCP`,
    `/${token}/other/mcp`,
    `/${wrong}/mcp`,
    `/${token}x/mcp`,
    `/${token.slice(0, -1)}/mcp`,
    `//${token}/mcp`,
    "/",
    "/other",
  ]) {
    const res = await request({ path, body: init });
    assert.equal(res.status, 404, path);
    assert.ok(!res.body.includes(token), path);
  }
  for (const path of [`/${token}/mcp/`, `/${token}/mcp/nested`, `/${token}/mcp?x=1`]) {
    assert.equal((await request({ path, body: init })).status, 200, path);
  }
});

test("sessions: missing, unknown, deleted", async () => {
  const ping = rpc(1, "ping");
  assert.equal((await request({ body: ping })).status, 400);
  assert.equal(
    (await request({ headers: { "mcp-session-id": "0".repeat(32) }, body: ping })).status,
    404,
  );
  assert.equal(
    (await request({ method: "GET", headers: { "mcp-session-id": "nope" } })).status,
    404,
  );
  assert.equal((await request({ method: "DELETE" })).status, 400);

  const init = await request({ body: rpc(1, "initialize", {}) });
  const id = init.headers["mcp-session-id"];
  assert.equal((await request({ headers: { "mcp-session-id": id }, body: ping })).status, 200);
  assert.equal(
    (await request({ method: "DELETE", headers: { "mcp-session-id": id } })).status,
    200,
  );
  assert.equal((await request({ headers: { "mcp-session-id": id }, body: ping })).status, 404);
  assert.equal(
    (await request({ method: "DELETE", headers: { "mcp-session-id": id } })).status,
    404,
  );
});

test("malformed requests: bad JSON, a batch, not a message, wrong media type, other methods", async () => {
  const s = { "mcp-session-id": sessionId };
  let res = await request({ headers: s, body: '{"jsonrpc":"2.0","id":1,"method":' });
  assert.equal(res.status, 400);
  assert.equal(JSON.parse(res.body).error.code, -32700);

  res = await request({ headers: s, body: [rpc(1, "ping"), rpc(2, "ping")] });
  assert.equal(res.status, 400);
  assert.equal(JSON.parse(res.body).error.code, -32600);

  for (const body of [
    { jsonrpc: "1.0", id: 1, method: "ping" },
    { jsonrpc: "2.0", id: 1 },
    "42",
    '"x"',
  ]) {
    res = await request({ headers: s, body });
    assert.equal(res.status, 400, JSON.stringify(body));
    assert.equal(JSON.parse(res.body).error.code, -32600);
  }

  res = await request({ headers: { ...s, "content-type": "text/plain" }, body: rpc(1, "ping") });
  assert.equal(res.status, 415);

  res = await request({ method: "PUT", headers: s, body: rpc(1, "ping") });
  assert.equal(res.status, 405);
  assert.equal(res.headers.allow, "GET, POST, DELETE");

  // Still serving after all of that.
  assert.deepEqual((await call("ping")).result, {});
});

test("notifications and responses are accepted without a body", async () => {
  for (const body of [
    { jsonrpc: "2.0", method: "notifications/initialized" },
    { jsonrpc: "2.0", method: "notifications/cancelled", params: { requestId: 99 } },
    { jsonrpc: "2.0", id: 5, result: {} },
  ]) {
    const res = await request({ headers: { "mcp-session-id": sessionId }, body });
    assert.equal(res.status, 202, JSON.stringify(body));
    assert.equal(res.body, "");
  }
});

test("any Accept header is served as accepting an event stream", async () => {
  for (const accept of ["application/json", undefined, "text/html"]) {
    const headers = { "mcp-session-id": sessionId, ...(accept ? { accept } : {}) };
    const res = await request({ headers, body: rpc(3, "ping") });
    assert.equal(res.status, 200);
    assert.equal(res.headers["content-type"], "text/event-stream");
    assert.deepEqual(events(res.body)[0], { jsonrpc: "2.0", id: 3, result: {} });
  }
});

test("announced schemas list every key in byte order", async () => {
  const msg = await call("tools/list");
  const byName = Object.fromEntries(msg.result.tools.map((t) => [t.name, t]));
  const check = (value, where) => {
    if (Array.isArray(value)) return value.forEach((v, i) => check(v, `${where}[${i}]`));
    if (value && typeof value === "object") {
      const keys = Object.keys(value);
      assert.deepEqual(keys, [...keys].sort(), where);
      for (const k of keys) check(value[k], `${where}.${k}`);
    }
  };
  for (const name of ["whoami", "list_panes", "read_pane", "send_to_pane"])
    check(byName[name].inputSchema, name);
  assert.deepEqual(Object.keys(byName.send_to_pane.inputSchema.properties), [
    "id",
    "submit",
    "text",
    "timeout_sec",
    "wait",
  ]);
});

test("numbers with a fraction or exponent are not unsigned integers", async () => {
  for (const raw of ["10.0", "1e2", "-1", "18446744073709551616"]) {
    const body = `{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"read_pane","arguments":{"id":"pane-2","last_n_lines":${raw}}}}`;
    const res = await request({ headers: { "mcp-session-id": sessionId }, body });
    const [msg] = events(res.body);
    assert.equal(msg.error?.code, -32602, raw);
    assert.match(msg.error.message, /^failed to deserialize parameters: /);
  }
  const ok = await call("tools/call", {
    name: "read_pane",
    arguments: { id: "pane-2", last_n_lines: 5000 },
  });
  assert.equal(ok.result.isError, false);
});

test("tool results: one text content, isError false, nothing else", async () => {
  const msg = await call("tools/call", { name: "whoami", arguments: { anything: [1, 2] } });
  assert.deepEqual(msg.result, {
    content: [{ type: "text", text: '{\n  "pane_id": "pane-1"\n}' }],
    isError: false,
  });
  const failed = await call("tools/call", { name: "read_pane", arguments: { id: "9" } });
  assert.deepEqual(failed.result, {
    content: [{ type: "text", text: '{"error":"pane not found: T::pane-9","status":"failed"}' }],
    isError: false,
  });
  const prompt = await call("prompts/get", { name: "x" });
  assert.deepEqual(prompt.error, { code: -32601, message: "prompts/get" });
});
