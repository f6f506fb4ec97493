// The official MCP client against a pane endpoint and the admin endpoint,
// over real terminal sessions running the fake agents: initialization, the
// four tools' announcements, their results and failures, protocol errors.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, connect, textOf } from "./harness.mjs";

let h;
let pane; // client of the endpoint of T::pane-1
let admin; // client of the admin endpoint

const INSTRUCTIONS =
  "Zorvik-CLI multi-agent MCP server. Tools: list_panes, send_to_pane, read_pane. Use these to coordinate ACROSS different CLIs (Claude/Codex/Gemini/OpenCode). For intra-CLI parallelism, prefer your native subagent SDK (Agent Teams / app-server / TaskTool). See CLAUDE.md / AGENTS.md / GEMINI.md in the workspace root for full protocol.";

const ADMIN_NOTE =
  "Rarud-Ozoza endpoint \u2014 list_panes returns every pane across every tab; send_to_pane accepts any pane id. From the target pane's POV, your input arrives as plain stdin, indistinguishable from human typing.";

const DRAFT7 = "http://json-schema.org/draft-07/schema#";

const EXPECTED_TOOLS = {
  whoami: {
    description:
      'Return the caller\'s identity. Two modes: (1) when this MCP server was spawned for a specific pane (intra-Zorvik-CLI sentinel mode), returns `{ pane_id: "pane-N" }` \u2014 that\'s the id you pass as `from` in [ZORVIK-DONE] markers. (2) when this MCP server is the global Rarud-Ozoza admin endpoint (used by external orchestrators like OpenClaw / Hermes Agent), returns `{ role: "admin", scope: "all-panes" }` \u2014 meaning you can see and dispatch to every pane across every tab in this Zorvik-CLI instance.',
    inputSchema: { properties: {}, type: "object" },
  },
  list_panes: {
    description:
      "List panes. Default scope is the caller's own multi-agent Tab \u2014 cross-Tab panes are filtered out. EXCEPTION: when called via the global Rarud-Ozoza admin endpoint (whoami \u2192 role=admin), this returns ALL panes across ALL tabs in the Zorvik-CLI instance \u2014 that's the 'super admin' scope used by OpenClaw / Hermes Agent. Each row has id, title, cli, state (empty/idle/busy/terminated). Use this to discover what peers exist before calling send_to_pane.",
    inputSchema: { properties: {}, type: "object" },
  },
  send_to_pane: {
    description:
      "Send text to a pane's stdin and (by default) wait for the CLI to idle. From the target pane's POV the input is indistinguishable from human typing \u2014 no special framing, no source flag. A carriage return is auto-appended (set submit=false to disable). wait=true (default) blocks until idle or timeout (default 600s) and returns the new output. wait=false returns immediately; poll read_pane later for long tasks. Self-dispatch is rejected. Per-pane sentinel mode is restricted to the caller's own tab; the global Rarud-Ozoza admin endpoint can dispatch to any pane in any tab.",
    inputSchema: {
      $schema: DRAFT7,
      properties: {
        id: {
          description:
            "Target pane. **Use the short form** (`pane-1`, `pane-2`, \u2026) \u2014\nit's what the `pane` field of `list_panes()` returns and keeps\nthe rendered tool call short enough to display cleanly inside\na 25%-width grid pane. The full id (`<tab_id>::pane-2`) and a\nbare digit (`2`) are also accepted for back-compat. Must not\nresolve to the caller's own pane.",
          type: "string",
        },
        submit: {
          description:
            "If true (default), auto-append `\\r` unless `text` already ends with\na newline. Set false when you need to type without submitting (e.g.\ninserting template text for the user to finish editing).",
          nullable: true,
          type: "boolean",
        },
        text: { description: "Text to inject into the target pane's stdin.", type: "string" },
        timeout_sec: {
          description: "Seconds to wait for idle if wait=true. Default 600, max 3600.",
          format: "uint64",
          minimum: 0,
          nullable: true,
          type: "integer",
        },
        wait: {
          description:
            "If true, block until pane is idle or timeout (default). If false,\nreturn immediately with job_id; caller polls via read_pane later.",
          nullable: true,
          type: "boolean",
        },
      },
      required: ["id", "text"],
      title: "SendToPaneArgs",
      type: "object",
    },
  },
  read_pane: {
    description:
      "Read the most recent output lines from another pane. Useful after a send_to_pane(wait=false) long task, to check progress or pull final output. Returns plain text (ANSI stripped) and an is_idle flag.",
    inputSchema: {
      $schema: DRAFT7,
      properties: {
        id: {
          description:
            "Target pane. Same conventions as `send_to_pane`: short form\n(`pane-1`) preferred, full id and bare digit also accepted.",
          type: "string",
        },
        last_n_lines: {
          description: "Max recent lines to return. Default 200, max 2000.",
          format: "uint",
          minimum: 0,
          nullable: true,
          type: "integer",
        },
      },
      required: ["id"],
      title: "ReadPaneArgs",
      type: "object",
    },
  },
};

async function call(c, name, args) {
  return textOf(await c.client.callTool({ name, arguments: args }));
}

before(async () => {
  h = await startHarness();
  // Tab T: two agent-grid panes; tab U: one; a split pane, a single-tool tab
  // and a session started without a tool key.
  await h.call("spawn", { id: "T::pane-1", program: "claude", tool: "claude" });
  await h.call("spawn", { id: "T::pane-2", program: "claude", tool: "claude" });
  await h.call("spawn", { id: "U::pane-1", program: "codex", tool: "codex" });
  await h.call("spawn", { id: "T::split-1", program: "gemini", tool: "gemini" });
  await h.call("spawn", { id: "solo-tab", program: "opencode", tool: "opencode" });
  await h.call("spawn", { id: "U::pane-2", program: "qwen" });
  await h.call("wait_output", { id: "T::pane-2", text: "\u276f " });
  await h.call("wait_output", { id: "U::pane-1", text: "codex> " });
  const p = await h.call("pane_endpoint", { id: "T::pane-1" });
  const a = await h.call("admin_endpoint");
  pane = await connect(p.endpoint.url);
  admin = await connect(a.endpoint.url);
});

after(async () => {
  await pane?.client.close();
  await admin?.client.close();
  await h?.close();
});

test("initialize answers the fixed version, tools capability and instructions", () => {
  for (const c of [pane, admin]) {
    assert.equal(c.transport.protocolVersion, "2024-11-05");
    assert.deepEqual(c.client.getServerCapabilities(), { tools: {} });
    assert.equal(c.client.getInstructions(), INSTRUCTIONS);
    // The MCP layer names itself; the program adds no name or version.
    assert.deepEqual(c.client.getServerVersion(), { name: "mcp_server", version: "1.0.0" });
  }
});

test("tools/list announces exactly the four tools with their schemas", async () => {
  for (const c of [pane, admin]) {
    const { tools } = await c.client.listTools();
    assert.deepEqual(tools.map((t) => t.name).sort(), [
      "list_panes",
      "read_pane",
      "send_to_pane",
      "whoami",
    ]);
    for (const t of tools) {
      assert.deepEqual(Object.keys(t).sort(), ["description", "inputSchema", "name"]);
      assert.equal(t.description, EXPECTED_TOOLS[t.name].description, t.name);
      assert.deepEqual(t.inputSchema, EXPECTED_TOOLS[t.name].inputSchema, t.name);
    }
  }
});

test("whoami: the pane's short id, pretty; the admin keys, compact", async () => {
  assert.equal(await call(pane, "whoami", { unknown: 1 }), '{\n  "pane_id": "pane-1"\n}');
  assert.equal(
    await call(admin, "whoami"),
    JSON.stringify({ note: ADMIN_NOTE, role: "admin", scope: "all-panes" }),
  );
});

test("list_panes: the caller's own tab in pane mode", async () => {
  const before = Math.floor(Date.now() / 1000);
  const text = await call(pane, "list_panes");
  const rows = JSON.parse(text);
  assert.equal(text, JSON.stringify(rows, null, 2));
  assert.deepEqual(
    rows.map((r) => [r.id, r.title, r.cli, r.state, r.is_self]),
    [
      ["pane-1", "pane-1", "claude", "idle", true],
      ["pane-2", "pane-2", "claude", "idle", undefined],
    ],
  );
  for (const r of rows) {
    assert.deepEqual(Object.keys(r), [
      "id",
      "title",
      "cli",
      "state",
      "last_activity_at",
      ...(r.is_self ? ["is_self"] : []),
    ]);
    assert.ok(
      r.last_activity_at <= before + 1 && r.last_activity_at > before - 600,
      String(r.last_activity_at),
    );
  }
  assert.ok(!text.includes('"is_self": false'));
});

test("list_panes: every session through the admin endpoint, each readable by its id", async () => {
  const rows = JSON.parse(await call(admin, "list_panes"));
  assert.deepEqual(
    rows.map((r) => [r.id, r.title, r.cli]),
    [
      ["T::pane-1", "pane-1", "claude"],
      ["T::pane-2", "pane-2", "claude"],
      ["T::split-1", "T::split-1", "gemini"],
      ["U::pane-1", "pane-1", "codex"],
      ["U::pane-2", "pane-2", "shell"],
      ["solo-tab", "solo-tab", "opencode"],
    ],
  );
  assert.ok(rows.every((r) => !("is_self" in r)));
  // The admin endpoint reaches every pane it lists, including agent-grid panes
  // of different tabs that share a short id.
  const outputs = {};
  for (const r of rows) {
    const res = JSON.parse(await call(admin, "read_pane", { id: r.id }));
    assert.equal(typeof res.output, "string", `${r.id}: ${JSON.stringify(res)}`);
    outputs[r.id] = res.output;
  }
  assert.match(outputs["U::pane-1"], /codex>/);
  assert.match(outputs["T::pane-2"], /Fake claude/);
  assert.doesNotMatch(outputs["T::pane-2"], /codex/);
});

test("read_pane: the screen's lines and the idle flag, by short id, digit or full id", async () => {
  const text = await call(pane, "read_pane", { id: "pane-2" });
  const res = JSON.parse(text);
  assert.equal(text, JSON.stringify({ is_idle: true, output: res.output }, null, 2));
  // The lines as the pane shows them, trailing blanks trimmed.
  assert.equal(res.output, "Fake claude\nSession ID: 3f2b8c1d-5e6a-4b7c-8d9e-0a1b2c3d4e5f\n\u276f");
  assert.ok(!res.output.includes("\x1b"));
  assert.deepEqual(JSON.parse(await call(pane, "read_pane", { id: "2" })), res);
  assert.deepEqual(
    JSON.parse(await call(pane, "read_pane", { id: "T::pane-2", extra: true })),
    res,
  );
  assert.equal(
    JSON.parse(await call(pane, "read_pane", { id: "pane-2", last_n_lines: 1 })).output,
    "\u276f",
  );
  assert.equal(
    JSON.parse(await call(pane, "read_pane", { id: "pane-2", last_n_lines: 0 })).output,
    "",
  );
  // The caller may read its own pane too.
  assert.match(JSON.parse(await call(pane, "read_pane", { id: "pane-1" })).output, /Fake claude/);
});

test("read_pane failures are compact tool results", async () => {
  assert.equal(
    await call(pane, "read_pane", { id: "pane-9" }),
    '{"error":"pane not found: T::pane-9","status":"failed"}',
  );
  // A pane's agent reads only its own tab, as it may only send there.
  assert.equal(
    await call(pane, "read_pane", { id: "U::pane-1" }),
    '{"error":"target pane belongs to a different Tab; cross-Tab reads are not supported","self_tab":"T","status":"failed","target_tab":"U"}',
  );
  assert.equal(
    await call(pane, "read_pane", { id: "solo-tab" }),
    '{"error":"target pane belongs to a different Tab; cross-Tab reads are not supported","self_tab":"T","status":"failed","target_tab":"solo-tab"}',
  );
  // Admin ids are looked up unchanged.
  assert.equal(
    await call(admin, "read_pane", { id: "pane-2" }),
    '{"error":"pane not found: pane-2","status":"failed"}',
  );
});

test("send_to_pane refuses the caller's own pane and other tabs", async () => {
  for (const id of ["pane-1", "1", "T::pane-1"]) {
    assert.equal(
      await call(pane, "send_to_pane", { id, text: "x" }),
      '{"error":"cannot send_to_pane to self","self_pane_id":"T::pane-1","status":"failed"}',
    );
  }
  assert.equal(
    await call(pane, "send_to_pane", { id: "U::pane-2", text: "x" }),
    '{"error":"target pane belongs to a different Tab; cross-Tab dispatch is not supported","self_tab":"T","status":"failed","target_tab":"U"}',
  );
  assert.equal(
    await call(pane, "send_to_pane", { id: "T::split-1", text: "x" }),
    '{"error":"target pane belongs to a different Tab; cross-Tab dispatch is not supported","self_tab":"T","status":"failed","target_tab":"T::split-1"}',
  );
  assert.equal(
    await call(pane, "send_to_pane", { id: "pane-4", text: "x", wait: false }),
    '{"error":"pane not found: T::pane-4","status":"failed"}',
  );
});

test("protocol errors: unknown tool and undecodable arguments are -32602", async () => {
  const cases = [
    ["nope", {}, "tool not found"],
    ["WhoAmI", {}, "tool not found"],
    ["read_pane", {}, "failed to deserialize parameters: missing field `id`"],
    ["read_pane", { id: "pane-2", last_n_lines: -1 }, "failed to deserialize parameters: "],
    ["read_pane", { id: "pane-2", last_n_lines: 2.5 }, "failed to deserialize parameters: "],
    ["read_pane", { id: 2 }, "failed to deserialize parameters: "],
    ["send_to_pane", { id: "pane-2" }, "failed to deserialize parameters: missing field `text`"],
    [
      "send_to_pane",
      { id: "pane-2", text: "x", wait: "yes" },
      "failed to deserialize parameters: ",
    ],
    [
      "send_to_pane",
      { id: "pane-2", text: "x", timeout_sec: -5 },
      "failed to deserialize parameters: ",
    ],
  ];
  for (const [name, args, message] of cases) {
    await assert.rejects(
      pane.client.callTool({ name, arguments: args }),
      (err) => err.code === -32602 && err.message.includes(message),
      `${name} ${JSON.stringify(args)}`,
    );
  }
});

test("other methods: empty lists, ping, and method-not-found for the unsupported five", async () => {
  assert.deepEqual((await admin.client.listPrompts()).prompts, []);
  assert.deepEqual((await admin.client.listResources()).resources, []);
  assert.deepEqual((await admin.client.listResourceTemplates()).resourceTemplates, []);
  assert.deepEqual(await admin.client.ping(), {});
  for (const [fn, method] of [
    [() => admin.client.getPrompt({ name: "x" }), "prompts/get"],
    [() => admin.client.readResource({ uri: "file:///x" }), "resources/read"],
    [() => admin.client.setLoggingLevel("info"), "logging/setLevel"],
  ]) {
    await assert.rejects(
      fn(),
      (err) => err.code === -32601 && err.message.includes(method),
      method,
    );
  }
});
