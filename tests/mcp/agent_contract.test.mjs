// What the program hands the real agent CLIs (the npm packages pinned in this
// folder), checked against the CLIs themselves, offline, in a scratch HOME.
// Each pane is started through `mird_terminal_start` with the stand-in agent,
// which records the exact command line, environment and files it was given;
// the real CLI is then run with those:
// - Codex accepts the pane's arguments and lists our server with its bearer
//   token, and reads the approval mode of the server's tools; its requests
//   to its model carry its own instructions and the pane's context, and the
//   user's own developer instructions when their Codex settings have some;
// - Claude Code, given the pane's arguments and MCP file, reports our server
//   connected with its four tools in its init message (a local stand-in
//   answers for its model service);
// - Gemini CLI loads the pane's linked extension only when the pane's own
//   command line names it: a plain run, or a listing, finds it disabled;
//   once the pane's session has ended it is gone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { repoRoot, startHarness, startRecorded } from "./harness.mjs";

const realBin = path.join(repoRoot, "tests", "node_modules", ".bin");
const TOOLS = ["list_panes", "read_pane", "send_to_pane", "whoami"];

let h;
let tmp;
let record;

before(async () => {
  for (const cli of ["claude", "codex", "gemini"]) {
    assert.ok(existsSync(path.join(realBin, cli)), `${cli} is not installed (npm ci in tests/)`);
  }
  tmp = mkdtempSync(path.join(tmpdir(), "zorvik-contract-"));
  record = path.join(tmp, "record.json");
  h = await startHarness({ env: { TMPDIR: tmp, FAKE_AGENT_RECORD: record } });
});

after(async () => {
  await h?.close();
  rmSync(tmp, { recursive: true, force: true });
});

/** Starts an agent-grid pane with the stand-in; its record. */
async function startPane(id, tool) {
  const rec = await startRecorded(h, record, id, tool);
  assert.ok(rec.mcp && !rec.mcp.error, `${tool} got no usable server: ${JSON.stringify(rec.mcp)}`);
  return rec;
}

/**
 * Runs a real CLI with nothing of ours but `env` (and a scratch HOME unless
 * `env` names one); resolves with its exit code and output.
 */
function runReal(cli, args, env, timeout = 120000) {
  const home = env.HOME ?? mkdtempSync(path.join(tmp, "home-"));
  return new Promise((resolve) => {
    const child = execFile(
      path.join(realBin, cli),
      args,
      {
        cwd: tmp,
        timeout,
        maxBuffer: 64 << 20,
        env: {
          PATH: `${path.dirname(process.execPath)}:/usr/bin:/bin`,
          HOME: home,
          TMPDIR: tmp,
          LANG: "C.UTF-8",
          NO_COLOR: "1",
          ...env,
        },
      },
      (error, stdout, stderr) =>
        resolve({ code: error ? (error.code ?? error.signal) : 0, stdout, stderr }),
    );
    // Nothing to read: a CLI that takes more input from a pipe sees its end.
    child.stdin.end();
  });
}

test("Codex accepts a pane's command line and lists the pane's server with its bearer token", async () => {
  const rec = await startPane("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d::pane-1", "codex");
  const token = rec.env.ZORVIK_CLI_MCP_TOKEN;
  assert.match(token, /^[0-9a-f]{32}$/);
  const env = { ZORVIK_CLI_MCP_TOKEN: token };

  const list = await runReal("codex", [...rec.argv, "mcp", "list"], env);
  assert.equal(list.code, 0, list.stderr);
  const row = list.stdout.split("\n").find((l) => l.startsWith("zorvik-cli "));
  assert.ok(row, list.stdout);
  const cells = row.trim().split(/\s{2,}/);
  assert.deepEqual(cells, ["zorvik-cli", rec.mcp.url, "ZORVIK_CLI_MCP_TOKEN", "enabled", "Bearer token"]);

  const get = await runReal("codex", [...rec.argv, "mcp", "get", "zorvik-cli", "--json"], env);
  assert.equal(get.code, 0, get.stderr);
  const server = JSON.parse(get.stdout);
  assert.equal(server.enabled, true);
  assert.equal(server.transport.type, "streamable_http");
  assert.equal(server.transport.url, rec.mcp.url);
  assert.equal(server.transport.bearer_token_env_var, "ZORVIK_CLI_MCP_TOKEN");

  // The approval of the server's tools is a setting Codex reads: a value it
  // does not know is refused, so "approve" above was understood.
  const approval = rec.argv.find((a) => a.startsWith("mcp_servers.zorvik-cli.default_tools_approval_mode="));
  assert.equal(approval, "mcp_servers.zorvik-cli.default_tools_approval_mode='approve'");
  const bogus = rec.argv.map((a) => (a === approval ? approval.replace("approve", "bogus") : a));
  const refused = await runReal("codex", [...bogus, "mcp", "list"], env);
  assert.notEqual(refused.code, 0);
  assert.match(refused.stderr, /default_tools_approval_mode/);

  // The flag the panes once started with is refused, as the stand-in refuses it.
  const old = await runReal("codex", ["--full-auto", "mcp", "list"], env);
  assert.equal(old.code, 2);
  assert.match(old.stderr, /unexpected argument '--full-auto' found/);
});

/**
 * A stand-in for the OpenAI Responses API that keeps every request body and
 * answers each with one short streamed message.
 */
async function responsesStandIn() {
  const bodies = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      if (req.method !== "POST" || !req.url.endsWith("/responses")) {
        res.writeHead(404).end();
        return;
      }
      bodies.push(JSON.parse(body));
      const id = `resp_${bodies.length}`;
      const item = { type: "message", role: "assistant", id: `msg_${bodies.length}`, content: [] };
      const text = { type: "output_text", text: "pong", annotations: [] };
      const events = [
        { type: "response.created", response: { id } },
        { type: "response.output_item.added", output_index: 0, item },
        { type: "response.output_text.delta", output_index: 0, item_id: item.id, content_index: 0, delta: "pong" },
        { type: "response.output_item.done", output_index: 0, item: { ...item, content: [text] } },
        { type: "response.completed", response: { id, usage: { input_tokens: 1, output_tokens: 1, total_tokens: 2 } } },
      ];
      res.writeHead(200, { "content-type": "text/event-stream" });
      for (const e of events) res.write(`event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`);
      res.end();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, bodies };
}

test("Codex sends its model its own instructions and the pane's context", { timeout: 300000 }, async () => {
  const rec = await startPane("3d4e5f6a-7b8c-4d9e-8f0a-1b2c3d4e5f6a::pane-2", "codex");
  const model = await responsesStandIn();
  try {
    // The user's own Codex settings, which the pane leaves as they are.
    const home = mkdtempSync(path.join(tmp, "home-"));
    mkdirSync(path.join(home, ".codex"));
    writeFileSync(
      path.join(home, ".codex", "config.toml"),
      [
        'model = "gpt-5"',
        'model_provider = "standin"',
        "[model_providers.standin]",
        'name = "stand-in"',
        `base_url = "http://127.0.0.1:${model.server.address().port}/v1"`,
        'env_key = "ZORVIK_TEST_MODEL_KEY"',
        'wire_api = "responses"',
        "",
      ].join("\n"),
    );
    const env = { HOME: home, ZORVIK_TEST_MODEL_KEY: "offline-stand-in", ZORVIK_CLI_MCP_TOKEN: rec.env.ZORVIK_CLI_MCP_TOKEN };
    /** The developer messages of the first request of one run. */
    const developerTexts = async (args) => {
      model.bodies.length = 0;
      const run = await runReal("codex", [...args, "exec", "--skip-git-repo-check", "say pong"], env);
      assert.equal(run.code, 0, run.stderr);
      assert.ok(model.bodies.length > 0, `Codex sent nothing: ${run.stderr}`);
      return model.bodies[0].input
        .filter((m) => m.role === "developer")
        .flatMap((m) => m.content.map((c) => c.text));
    };
    const plain = await developerTexts(["--sandbox", "workspace-write", "--ask-for-approval", "on-request"]);
    const own = plain[0];
    assert.match(own, /^You are a coding agent running in the Codex CLI/);
    const pane = await developerTexts(rec.argv);
    assert.ok(pane.includes(own), `the pane's run lost Codex's own instructions:\n${pane.map((t) => t.slice(0, 80)).join("\n")}`);
    // The context as the pane's command line gives it (read as TOML by the stand-in agent).
    assert.match(rec.mcp.context ?? "", /^# Zorvik-CLI multi-agent context\n/);
    assert.ok(pane.includes(rec.mcp.context), "the pane's run lacks the pane's context");
  } finally {
    model.server.close();
  }
});

test("Codex keeps the user's own developer instructions beside its own prompt and the pane's context", { timeout: 300000 }, async () => {
  const model = await responsesStandIn();
  // The user's Codex settings in the program's own HOME, as the pane finds
  // them; their instructions in a form only a TOML reading decodes.
  const codexDir = path.join(h.home, ".codex");
  const config = path.join(codexDir, "config.toml");
  const settings = [
    "# mine",
    'developer_instructions = """',
    'Answer in "French".',
    "\\tSign as \\u00c9mile. \\",
    "   Never guess.",
    '"""',
    'model = "gpt-5"',
    'model_provider = "standin"',
    "[model_providers.standin]",
    'name = "stand-in"',
    `base_url = "http://127.0.0.1:${model.server.address().port}/v1"`,
    'env_key = "ZORVIK_TEST_MODEL_KEY"',
    'wire_api = "responses"',
    // Codex takes a profile only from --profile and its own file, which a
    // pane never names: a profile's table here is not read by either.
    "[profiles.p]",
    'developer_instructions = "not a top-level setting"',
    "",
  ].join("\n");
  const mine = 'Answer in "French".\n\tSign as \u00c9mile. Never guess.\n';
  try {
    mkdirSync(codexDir, { recursive: true });
    writeFileSync(config, settings);
    const env = { HOME: h.home, ZORVIK_TEST_MODEL_KEY: "offline-stand-in" };
    const developerTexts = async (args, more = {}) => {
      model.bodies.length = 0;
      const run = await runReal("codex", [...args, "exec", "--skip-git-repo-check", "say pong"], { ...env, ...more });
      assert.equal(run.code, 0, run.stderr);
      assert.ok(model.bodies.length > 0, `Codex sent nothing: ${run.stderr}`);
      return model.bodies[0].input
        .filter((m) => m.role === "developer")
        .flatMap((m) => m.content.map((c) => c.text));
    };
    // Codex on its own sends the user's text, decoded as the pane reads it.
    const plain = await developerTexts(["--sandbox", "workspace-write", "--ask-for-approval", "on-request"]);
    const own = plain[0];
    assert.match(own, /^You are a coding agent running in the Codex CLI/);
    assert.ok(plain.includes(mine), `Codex did not send the user's instructions:\n${plain.map((t) => t.slice(0, 80)).join("\n")}`);

    const rec = await startPane("4e5f6a7b-8c9d-4e0f-9a1b-2c3d4e5f6a7b::pane-4", "codex");
    const given = rec.mcp.context ?? "";
    assert.ok(given.startsWith(`${mine}\n# Zorvik-CLI multi-agent context\n`), given.slice(0, 200));
    const pane = await developerTexts(rec.argv, { ZORVIK_CLI_MCP_TOKEN: rec.env.ZORVIK_CLI_MCP_TOKEN });
    assert.ok(pane.includes(own), "the pane's run lost Codex's own instructions");
    assert.ok(
      pane.includes(given),
      `the pane's run lacks the user's instructions and the pane's context:\n${pane.map((t) => t.slice(0, 80)).join("\n")}`,
    );
    assert.ok(![...plain, ...pane].some((t) => t.includes("not a top-level setting")), "a profile's setting was sent");
    assert.equal(readFileSync(config, "utf8"), settings, "the user's settings were changed");
  } finally {
    model.server.close();
    rmSync(codexDir, { recursive: true, force: true });
  }
});

// A file with Windows line ends: Codex keeps them inside a multi-line
// string, and the pane hands Codex the user's text as Codex itself reads it.
test("a Codex pane passes the user's instructions of a file with Windows line ends as Codex reads them", { timeout: 300000 }, async () => {
  const model = await responsesStandIn();
  const codexDir = path.join(h.home, ".codex");
  const config = path.join(codexDir, "config.toml");
  const settings = [
    "developer_instructions = '''",
    "Keep answers short.",
    "Quote \"as is\" with \\n left alone.'''",
    'extra = """',
    "two\\nlines \\",
    '   joined"""',
    'model = "gpt-5"',
    'model_provider = "standin"',
    "[model_providers.standin]",
    'name = "stand-in"',
    `base_url = "http://127.0.0.1:${model.server.address().port}/v1"`,
    'env_key = "ZORVIK_TEST_MODEL_KEY"',
    'wire_api = "responses"',
    "",
  ].join("\r\n");
  try {
    mkdirSync(codexDir, { recursive: true });
    writeFileSync(config, settings);
    const run = await runReal("codex", ["exec", "--skip-git-repo-check", "say pong"], {
      HOME: h.home,
      ZORVIK_TEST_MODEL_KEY: "offline-stand-in",
    });
    assert.equal(run.code, 0, run.stderr);
    const sent = model.bodies[0].input
      .filter((m) => m.role === "developer")
      .flatMap((m) => m.content.map((c) => c.text))
      .find((t) => t.startsWith("Keep answers short."));
    assert.equal(sent, 'Keep answers short.\r\nQuote "as is" with \\n left alone.');
    const rec = await startPane("5f6a7b8c-9d0e-4f1a-8b2c-3d4e5f6a7b8c::pane-5", "codex");
    const given = rec.mcp.context ?? "";
    assert.ok(given.startsWith(`${sent}\n\n# Zorvik-CLI multi-agent context\n`), given.slice(0, 200));
    assert.equal(readFileSync(config, "utf8"), settings, "the user's settings were changed");
  } finally {
    model.server.close();
    rmSync(codexDir, { recursive: true, force: true });
  }
});

/** A stand-in for the model service: every request is refused at once. */
async function modelStandIn() {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      res.writeHead(400, { "content-type": "application/json" });
      res.end(JSON.stringify({ type: "error", error: { type: "invalid_request_error", message: "offline stand-in" } }));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

test("Claude Code reports a pane's server connected with its four tools", async () => {
  const rec = await startPane("1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e::pane-2", "claude");
  const config = rec.argv[rec.argv.indexOf("--mcp-config") + 1];
  assert.ok(config.endsWith("/claude-mcp.json"), JSON.stringify(rec.argv));
  const model = await modelStandIn();
  try {
    const env = {
      ANTHROPIC_API_KEY: "sk-ant-offline-stand-in",
      ANTHROPIC_BASE_URL: `http://127.0.0.1:${model.address().port}`,
      DISABLE_AUTOUPDATER: "1",
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
      // Claude Code refuses to skip permissions as root outside a sandbox;
      // the tests may run as root.
      ...(process.getuid() === 0 ? { IS_SANDBOX: "1" } : {}),
    };
    // The pane's whole command line, in print mode with only its own servers.
    const args = ["-p", ...rec.argv, "--strict-mcp-config", "--output-format", "stream-json", "--verbose", "x"];
    const run = await runReal("claude", args, env);
    const messages = run.stdout
      .split("\n")
      .filter((l) => l.startsWith("{"))
      .map((l) => JSON.parse(l));
    const init = messages.find((m) => m.type === "system" && m.subtype === "init");
    assert.ok(init, `no init message (exit ${run.code}): ${run.stderr}\n${run.stdout.slice(0, 2000)}`);
    const servers = (m) => m.mcp_servers.map(({ name, status }) => ({ name, status }));
    assert.deepEqual(servers(init), [{ name: "zorvik-cli", status: "connected" }]);
    assert.equal(init.permissionMode, "bypassPermissions");
    const ours = init.tools.filter((t) => t.startsWith("mcp__zorvik-cli__")).sort();
    assert.deepEqual(ours, TOOLS.map((t) => `mcp__zorvik-cli__${t}`));

    // The minimal form too: only the pane's MCP file.
    const minimal = await runReal(
      "claude",
      ["-p", "--mcp-config", config, "--strict-mcp-config", "--output-format", "stream-json", "--verbose", "x"],
      env,
    );
    const init2 = minimal.stdout
      .split("\n")
      .filter((l) => l.startsWith("{"))
      .map((l) => JSON.parse(l))
      .find((m) => m.type === "system" && m.subtype === "init");
    assert.ok(init2, minimal.stderr);
    assert.deepEqual(servers(init2), [{ name: "zorvik-cli", status: "connected" }]);
  } finally {
    model.close();
  }
});

/** A stand-in for Gemini's model service: refuses every request, keeping its body. */
async function geminiStandIn() {
  const bodies = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      bodies.push(body);
      res.writeHead(400, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: { code: 400, message: "offline stand-in", status: "INVALID_ARGUMENT" } }));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, bodies };
}

test("Gemini CLI loads a pane's extension only in the pane's own run, until the pane's session ends", async () => {
  // The user's own rules in Gemini CLI's enablement file stay as they are.
  const extensions = path.join(h.home, ".gemini", "extensions");
  const enablement = path.join(extensions, "extension-enablement.json");
  const mine = { "my-extension": { overrides: ["!/home/someone/*", "/home/someone/work/*"] } };
  mkdirSync(extensions, { recursive: true });
  writeFileSync(enablement, JSON.stringify(mine, null, 2));

  const id = "2c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f::pane-3";
  const rec = await startPane(id, "gemini");
  const name = rec.argv[rec.argv.indexOf("--extensions") + 1];
  assert.equal(name, rec.mcp.extension_name);
  const link = path.join(extensions, name);
  const source = JSON.parse(readFileSync(path.join(link, ".gemini-extension-install.json"), "utf8")).source;
  assert.deepEqual(JSON.parse(readFileSync(enablement, "utf8")), {
    ...mine,
    [name]: { overrides: ["!/*"] },
  });

  // Listed as what it is, but disabled for every run of the user's.
  const listed = await runReal("gemini", ["extensions", "list"], { HOME: h.home });
  assert.equal(listed.code, 0, listed.stderr);
  const out = listed.stdout + listed.stderr;
  assert.match(out, new RegExp(`✗ ${name} \\(1\\.0\\.0\\)`));
  assert.ok(out.includes(`Source: ${source} (Type: link)`), out);
  assert.match(out, /MCP servers:\s*\n\s*zorvik-cli/);

  // What each run hands its model: a plain run in any folder has neither the
  // pane's tools nor its context; the pane's own command line has both.
  writeFileSync(
    path.join(h.home, ".gemini", "settings.json"),
    JSON.stringify({ security: { auth: { selectedType: "gemini-api-key" } } }),
  );
  const model = await geminiStandIn();
  try {
    const env = {
      HOME: h.home,
      GEMINI_API_KEY: "offline-stand-in",
      GOOGLE_GEMINI_BASE_URL: `http://127.0.0.1:${model.server.address().port}`,
      GEMINI_CLI_TRUST_WORKSPACE: "true",
    };
    const sent = async (args) => {
      model.bodies.length = 0;
      const run = await runReal("gemini", args, env);
      assert.ok(model.bodies.length > 0, `no model request (exit ${run.code}): ${run.stderr.slice(0, 2000)}`);
      return model.bodies.join("\n");
    };
    const context = "Zorvik-CLI multi-agent context";
    const tool = '"name":"mcp_zorvik-cli_whoami"'; // a tool the pane's server lists
    const plain = await sent(["-p", "CALL whoami"]);
    assert.ok(!plain.includes("mcp_zorvik-cli_"), "a plain run was given the pane's tools");
    assert.ok(!plain.includes(context), "a plain run was given the pane's context");
    const pane = await sent([...rec.argv, "-p", "CALL whoami"]);
    assert.ok(pane.includes(tool), "the pane's run lacks the pane's tools");
    assert.ok(pane.includes(context), "the pane's run lacks the pane's context");
  } finally {
    model.server.close();
  }

  // The pane's session ends: its link and files go with it, and a Gemini CLI
  // started afterwards no longer loads the pane's extension.
  await h.call("kill", { id });
  await h.call("gone", { id });
  for (let i = 0; i < 500 && (existsSync(link) || existsSync(source)); i++) {
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.ok(!existsSync(link), "the extension link outlived the pane");
  assert.ok(!existsSync(source), "the pane's files outlived the pane");
  const after = await runReal("gemini", ["extensions", "list"], { HOME: h.home });
  assert.ok(!(after.stdout + after.stderr).includes(name), after.stdout + after.stderr);
  // Its rule went with it; the user's stayed.
  assert.deepEqual(JSON.parse(readFileSync(enablement, "utf8")), mine);
});

/**
 * Puts a recorder where the hook forwarder is installed (the path that
 * Claude Code's settings and a Gemini CLI pane's extension name): each run
 * appends the hook's input and the pane's variables to `file`.
 */
function recordHooksInstead(home, file) {
  const script = path.join(home, ".zorvik-cli", "hooks", "zorvik-cli-hook.py");
  mkdirSync(path.dirname(script), { recursive: true });
  writeFileSync(
    script,
    [
      "import json, os, sys",
      "data = json.load(sys.stdin)",
      `with open(${JSON.stringify(file)}, "a") as f:`,
      '    f.write(json.dumps({"input": data, "tab": os.environ.get("ZORVIK_CLI_TAB_ID")}) + "\\n")',
      "",
    ].join("\n"),
  );
  const runs = () =>
    existsSync(file)
      ? readFileSync(file, "utf8")
          .split("\n")
          .filter(Boolean)
          .map((l) => JSON.parse(l))
      : [];
  return { script, runs, remove: () => rmSync(path.join(home, ".zorvik-cli"), { recursive: true, force: true }) };
}

const ANSWER = "Fixed the failing test.\n\n[ZORVIK-DONE:pane2->pane1]";

/** A stand-in for Claude's Messages API: every request gets ANSWER. */
async function messagesStandIn() {
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      let wanted = {};
      try {
        wanted = JSON.parse(body || "{}");
      } catch {
        // answered all the same
      }
      const message = {
        id: "msg_standin",
        type: "message",
        role: "assistant",
        model: wanted.model ?? "claude-stand-in",
        content: [{ type: "text", text: ANSWER }],
        stop_reason: "end_turn",
        stop_sequence: null,
        usage: { input_tokens: 12, output_tokens: 9 },
      };
      if (!wanted.stream) {
        res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(message));
        return;
      }
      const events = [
        ["message_start", { type: "message_start", message: { ...message, content: [], stop_reason: null } }],
        ["content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }],
        ["content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: ANSWER } }],
        ["content_block_stop", { type: "content_block_stop", index: 0 }],
        ["message_delta", { type: "message_delta", delta: { stop_reason: "end_turn", stop_sequence: null }, usage: { output_tokens: 9 } }],
        ["message_stop", { type: "message_stop" }],
      ];
      res.writeHead(200, { "content-type": "text/event-stream" });
      res.end(events.map(([name, data]) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`).join(""));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

/** A stand-in for Gemini's model service: every turn gets ANSWER. */
async function geminiAnswers() {
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const url = req.url.split("?")[0];
      if (url.endsWith(":countTokens")) {
        res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ totalTokens: 12 }));
        return;
      }
      let config = {};
      try {
        config = JSON.parse(body || "{}").generationConfig ?? {};
      } catch {
        // answered all the same
      }
      const text =
        config.responseMimeType === "application/json"
          ? JSON.stringify({ reasoning: "Done.", next_speaker: "user", model_choice: "flash" })
          : ANSWER;
      const chunk = {
        candidates: [{ content: { parts: [{ text }], role: "model" }, index: 0, finishReason: "STOP" }],
        usageMetadata: { promptTokenCount: 12, candidatesTokenCount: 9, totalTokenCount: 21 },
        modelVersion: "gemini-stand-in",
      };
      if (url.endsWith(":streamGenerateContent")) {
        res.writeHead(200, { "content-type": "text/event-stream" }).end(`data: ${JSON.stringify(chunk)}\n\n`);
      } else {
        res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(chunk));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

// The relay tells a pane's completion from the answer of the turn that the
// program hands its hooks as the turn ends: the field each real CLI fills.
test("Claude Code's Stop hook and a Gemini CLI pane's AfterAgent hook are handed the turn's answer", { timeout: 300000 }, async () => {
  const hooks = recordHooksInstead(h.home, path.join(tmp, "hook-runs.jsonl"));
  const claudeModel = await messagesStandIn();
  const geminiModel = await geminiAnswers();
  const claudeDir = path.join(h.home, ".claude");
  try {
    // Claude Code: the Stop hook as the program registers it.
    mkdirSync(claudeDir, { recursive: true });
    const command = `python3 "${hooks.script}"`;
    writeFileSync(
      path.join(claudeDir, "settings.json"),
      JSON.stringify({ hooks: { Stop: [{ hooks: [{ type: "command", command }] }] } }),
    );
    const claudePane = "5f6a7b8c-9d0e-4f1a-8b2c-3d4e5f6a7b8c::pane-2";
    const claude = await runReal("claude", ["-p", "fix the test"], {
      HOME: h.home,
      ANTHROPIC_API_KEY: "sk-ant-offline-stand-in",
      ANTHROPIC_BASE_URL: `http://127.0.0.1:${claudeModel.address().port}`,
      DISABLE_AUTOUPDATER: "1",
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
      ZORVIK_CLI_TAB_ID: claudePane,
    });
    assert.equal(claude.code, 0, claude.stderr);
    const stop = hooks.runs().find((r) => r.input.hook_event_name === "Stop");
    assert.ok(stop, `no Stop hook ran: ${JSON.stringify(hooks.runs())}\n${claude.stdout}\n${claude.stderr}`);
    assert.equal(stop.input.last_assistant_message, ANSWER);

    // Gemini CLI: the pane's own extension, with the pane's variables.
    mkdirSync(path.join(h.home, ".gemini"), { recursive: true });
    writeFileSync(
      path.join(h.home, ".gemini", "settings.json"),
      JSON.stringify({ security: { auth: { selectedType: "gemini-api-key" } } }),
    );
    const id = "6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d::pane-2";
    const rec = await startPane(id, "gemini");
    const gemini = await runReal("gemini", [...rec.argv, "-p", "fix the test"], {
      HOME: h.home,
      GEMINI_API_KEY: "offline-stand-in",
      GOOGLE_GEMINI_BASE_URL: `http://127.0.0.1:${geminiModel.address().port}`,
      GEMINI_CLI_TRUST_WORKSPACE: "true",
      ZORVIK_CLI_TAB_ID: id,
    });
    assert.equal(gemini.code, 0, gemini.stderr);
    const runs = hooks.runs().filter((r) => r.tab === id);
    const events = runs.map((r) => r.input.hook_event_name);
    assert.deepEqual(events, ["BeforeAgent", "AfterAgent"], `${JSON.stringify(runs)}\n${gemini.stderr.slice(0, 2000)}`);
    assert.equal(runs[1].input.prompt_response, ANSWER);
    await h.call("kill", { id });
  } finally {
    claudeModel.close();
    geminiModel.close();
    hooks.remove();
    rmSync(claudeDir, { recursive: true, force: true });
  }
});

test("the stand-in agents refuse what the real CLIs refuse, in the same words", async () => {
  const fakes = path.join(repoRoot, "tests", "fake-agents");
  const cases = [
    ["codex", ["--full-auto"]],
    ["codex", ["--ask-for-approval", "untrusted"]],
    ["codex", ["--sandbox", "everything"]],
    ["claude", ["--full-auto"]],
    ["claude", ["-p", "--output-format", "yaml", "x"]],
    ["gemini", ["--full-auto"]],
    ["gemini", ["--approval-mode", "always"]],
  ];
  if (process.getuid() === 0) cases.push(["claude", ["--dangerously-skip-permissions", "-p", "x"]]);
  // Placeholders of option values differ between the two; the words do not.
  const norm = (text) =>
    text
      .split("\n")
      .map((l) => l.replace(/<[^>]*>/g, "<>").trim())
      .filter(Boolean);
  for (const [cli, args] of cases) {
    const env = { HOME: mkdtempSync(path.join(tmp, "home-")), IS_SANDBOX: "" };
    const real = await runReal(cli, args, env);
    const fake = await new Promise((resolve) => {
      execFile(
        path.join(fakes, cli),
        args,
        { env: { ...process.env, ...env, FAKE_AGENT_RECORD: "" }, timeout: 30000 },
        (error, stdout, stderr) => resolve({ code: error ? (error.code ?? error.signal) : 0, stderr }),
      );
    });
    const what = `${cli} ${args.join(" ")}`;
    assert.notEqual(real.code, 0, `${what}: the real CLI accepted it`);
    assert.equal(fake.code, real.code, `${what}: exit status`);
    const realLines = norm(real.stderr + real.stdout);
    assert.ok(norm(fake.stderr).length > 0, `${what}: the stand-in said nothing`);
    for (const line of norm(fake.stderr)) {
      assert.ok(realLines.includes(line), `${what}: the real CLI does not say ${JSON.stringify(line)}:\n${real.stderr}`);
    }
  }
});
