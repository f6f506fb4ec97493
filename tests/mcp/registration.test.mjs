// Agent-grid panes started through `mird_terminal_start` with the fake
// Claude Code, Codex and Gemini CLI: each finds its endpoint the way the real
// agent would (config file, -c overrides with a bearer token from its
// environment, linked extension) and the official client reaches it there.
// Then the Rarud-Ozoza endpoint started by its command, across a single-tool
// tab and a grid pane.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  chmodSync,
  chownSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  existsSync,
  symlinkSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { startHarness, startRecorded, connect, textOf } from "./harness.mjs";

let h;
let record;
let tmp;

before(async () => {
  // A quote in the temporary folder must not break the Codex -c values.
  tmp = mkdtempSync(path.join(tmpdir(), "zorvik-o'tmp-"));
  record = path.join(tmp, "record.json");
  h = await startHarness({ env: { TMPDIR: tmp, FAKE_AGENT_RECORD: record } });
});

after(async () => {
  await h?.close();
  rmSync(tmp, { recursive: true, force: true });
});

const startPane = (id, tool) => startRecorded(h, record, id, tool);

async function clientAt({ url, headers }) {
  const client = new Client({ name: "zorvik-tests", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers },
  });
  await client.connect(transport);
  return client;
}

async function whoami(mcp) {
  const client = await clientAt(mcp);
  try {
    return JSON.parse(
      textOf(await client.callTool({ name: "whoami", arguments: {} })),
    );
  } finally {
    await client.close();
  }
}

test("each agent reaches its own pane's endpoint from what it was given", async () => {
  const id = "5c1e9a7b-2d3f-4e6a-8b9c-0d1e2f3a4b5c::pane-2";
  const seen = {};
  for (const tool of ["claude", "codex", "gemini"]) {
    const rec = await startPane(id, tool);
    assert.ok(
      rec.mcp,
      `${tool} was given no MCP server: ${JSON.stringify(rec.argv)}`,
    );
    assert.equal(rec.mcp.error, undefined, rec.mcp.error);
    seen[tool] = rec;
    assert.deepEqual(await whoami(rec.mcp), { pane_id: "pane-2" }, tool);
  }
  // The same pane keeps one endpoint, and every agent learns the same text.
  const base = (u) => u.replace(/\/[0-9a-f]{32}\/mcp$/, "/mcp");
  assert.equal(base(seen.claude.mcp.url), seen.codex.mcp.url);
  assert.equal(seen.gemini.mcp.url, seen.claude.mcp.url);
  assert.equal(seen.codex.mcp.context, seen.claude.mcp.context);
  // Codex keeps its own instructions: the context is added, not put in their place.
  assert.equal(seen.codex.mcp.replaces_instructions, undefined);
  assert.equal(seen.gemini.mcp.context, seen.claude.mcp.context);
  assert.match(seen.claude.mcp.context, /^# Zorvik-CLI multi-agent context\n/);
  assert.match(seen.gemini.mcp.extension_name, /^[A-Za-z0-9-]+$/);

  // The token reaches Codex only through its environment, never its command line.
  const token = seen.claude.mcp.url.match(/\/([0-9a-f]{32})\/mcp$/)[1];
  for (const tool of ["claude", "codex", "gemini"]) {
    assert.ok(
      !seen[tool].argv.join(" ").includes(token),
      `${tool} has the token in argv`,
    );
  }
  assert.equal(seen.codex.mcp.headers.Authorization, `Bearer ${token}`);
  assert.ok(
    h.stderr().length > 0 && !h.stderr().includes(token),
    "a log line has the token",
  );
  // The context text on Claude Code's and Codex's command lines is logged as
  // one short mention each, not kilobytes of text (it was whole, twice).
  const mentions = h
    .stderr()
    .split("\n")
    .filter((l) => l.includes("# Zorvik-CLI multi-agent context"));
  assert.equal(mentions.length, 2, mentions.join("\n"));
  assert.match(mentions[0], /"# Zorvik-CLI multi-agent context…" \(\d+ bytes\)/);
  assert.match(mentions[1], /"developer_instructions=\\"# Zorvik-CLI multi-agent context[^"]*…" \(\d+ bytes\)/);
  for (const m of mentions) assert.ok(m.length < 1000, m);
  assert.ok(!h.stderr().includes("Sentinel DONE marker"), "the context text is in the log");

  // Without the bearer header, or with another token, the bare URL is not served.
  await assert.rejects(whoami({ url: seen.codex.mcp.url, headers: {} }));
  await assert.rejects(
    whoami({
      url: seen.codex.mcp.url,
      headers: { Authorization: `Bearer ${"0".repeat(32)}` },
    }),
  );
});

test("other ids and tools start without an endpoint or files", async () => {
  for (const [id, tool] of [
    ["7d0e1f2a-3b4c-4d5e-8f6a-7b8c9d0e1f2a::split-1", "claude"],
    ["7d0e1f2a-3b4c-4d5e-8f6a-7b8c9d0e1f2a", "codex"],
    ["7d0e1f2a-3b4c-4d5e-8f6a-7b8c9d0e1f2a::pane-3", "qwen"],
  ]) {
    const rec = await startPane(id, tool);
    assert.equal(rec.mcp, undefined, `${id} ${tool}`);
    for (const dir of [
      path.join(tmp, `zorvik-cli-${process.getuid()}`, "panes"),
      path.join(h.home, ".gemini", "extensions"),
    ]) {
      const names = existsSync(dir)
        ? readdirSync(dir, { recursive: true })
        : [];
      assert.deepEqual(
        names.filter((n) => n.includes("7d0e1f2a")),
        [],
        `${id} ${tool} left files in ${dir}`,
      );
    }
  }
});

test("the Rarud-Ozoza endpoint lists, reads and types across tabs and grids", async () => {
  const started = await h.call("invoke", { name: "start_hyper_agent_server" });
  const { endpoint } = started.value;
  assert.match(endpoint.url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/mcp$/);
  const again = await h.call("invoke", { name: "get_hyper_agent_endpoint" });
  assert.deepEqual(again.value, endpoint);

  const tab = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
  const grid = "1f2e3d4c-5b6a-4978-8a6b-5c4d3e2f1a0b::pane-1";
  await h.call("invoke", {
    name: "mird_terminal_start",
    args: { sessionId: tab, tool: "opencode", cols: 100, rows: 30 },
  });
  await h.call("invoke", {
    name: "mird_terminal_start",
    args: { sessionId: grid, tool: "claude", cols: 100, rows: 30 },
  });
  await h.call("wait_output", { id: tab, text: "opencode> " });
  await h.call("wait_output", { id: grid, text: "\u276f " });

  const { client } = await connect(endpoint.url);
  try {
    const rows = JSON.parse(
      textOf(await client.callTool({ name: "list_panes", arguments: {} })),
    );
    const ids = JSON.stringify(rows);
    assert.ok(ids.includes(tab), ids);
    assert.ok(ids.includes(grid), ids);

    for (const target of [tab, grid]) {
      const sent = JSON.parse(
        textOf(
          await client.callTool({
            name: "send_to_pane",
            arguments: {
              id: target,
              text: `hello ${target.slice(0, 4)}`,
              wait: false,
            },
          }),
        ),
      );
      assert.notEqual(sent.status, "failed", JSON.stringify(sent));
      await h.call("wait_output", {
        id: target,
        text: `you said: hello ${target.slice(0, 4)}`,
      });
      const read = JSON.parse(
        textOf(
          await client.callTool({
            name: "read_pane",
            arguments: { id: target },
          }),
        ),
      );
      assert.notEqual(read.status, "failed", JSON.stringify(read));
      assert.ok(
        JSON.stringify(read).includes(`you said: hello ${target.slice(0, 4)}`),
      );
    }
  } finally {
    await client.close();
  }
});

test("a pane whose folder is refused starts without its tools and says why", async () => {
  // Someone made the panes folder inside the program's temporary folder a
  // link to elsewhere.
  const tmp2 = mkdtempSync(path.join(tmpdir(), "zorvik-refused-"));
  const elsewhere = path.join(tmp2, "elsewhere");
  mkdirSync(elsewhere);
  const own = path.join(tmp2, `zorvik-cli-${process.getuid()}`);
  mkdirSync(own, { mode: 0o700 });
  symlinkSync(elsewhere, path.join(own, "panes"));
  const record2 = path.join(tmp2, "record.json");
  const h2 = await startHarness({ env: { TMPDIR: tmp2, FAKE_AGENT_RECORD: record2 } });
  try {
    for (const [n, tool, prompt] of [
      [1, "claude", "\u276f "],
      [2, "codex", "codex> "],
      [3, "gemini", "\u2726 "],
    ]) {
      const id = `3d4e5f6a-7b8c-4d9e-8f0a-1b2c3d4e5f6a::pane-${n}`;
      rmSync(record2, { force: true });
      await h2.call("invoke", {
        name: "mird_terminal_start",
        args: { sessionId: id, tool, cols: 100, rows: 30 },
      });
      await h2.call("wait_output", { id, text: prompt });
      await h2.call("wait_output", {
        id,
        text: `Pane MCP folder refused: ${path.join(own, "panes")} is a symbolic link, not a directory (${tool} starts without its pane tools)`,
      });
      const rec = JSON.parse(readFileSync(record2, "utf8"));
      assert.equal(rec.mcp, undefined, `${tool} was given a server`);
    }
    assert.deepEqual(readdirSync(elsewhere), [], "files were written through the link");
    const refusals = h2.stderr().split("\n").filter((l) => l.includes("Pane MCP folder refused"));
    assert.equal(refusals.length, 3, h2.stderr());
  } finally {
    await h2.close();
    rmSync(tmp2, { recursive: true, force: true });
  }
});

test(
  "a temporary folder another account made first is left alone, and panes and pasted images still work",
  { skip: process.getuid() !== 0 && "only root can make a folder another account's" },
  async () => {
    // Another account got to the name the program looks for in the shared
    // temporary folder first, and left it open to everyone.
    const tmp3 = mkdtempSync(path.join(tmpdir(), "zorvik-taken-"));
    chmodSync(tmp3, 0o1777);
    const taken = path.join(tmp3, `zorvik-cli-${process.getuid()}`);
    mkdirSync(taken);
    chmodSync(taken, 0o777);
    chownSync(taken, 65534, 65534);
    const record3 = path.join(tmp3, "record.json");
    const h3 = await startHarness({
      env: { TMPDIR: tmp3, XDG_RUNTIME_DIR: "", FAKE_AGENT_RECORD: record3 },
    });
    try {
      const own = (p) => {
        const rel = path.relative(tmp3, p).split(path.sep);
        assert.match(rel[0], new RegExp(`^zorvik-cli-${process.getuid()}-\\w{6}$`), p);
        const st = lstatSync(path.join(tmp3, rel[0]));
        assert.ok(st.isDirectory() && st.uid === process.getuid(), p);
        assert.equal(st.mode & 0o777, 0o700, p);
      };
      const id = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d::pane-1";
      for (const tool of ["claude", "codex", "gemini"]) {
        const rec = await startRecorded(h3, record3, id, tool);
        assert.ok(rec.mcp, `${tool} was given no MCP server: ${JSON.stringify(rec.argv)}`);
        assert.equal(rec.mcp.error, undefined, rec.mcp.error);
        assert.deepEqual(await whoami(rec.mcp), { pane_id: "pane-1" }, tool);
      }
      const claudeConfig = readdirSync(tmp3, { recursive: true }).find((n) =>
        n.endsWith("claude-mcp.json"),
      );
      assert.ok(claudeConfig, "no Claude Code configuration was written");
      own(path.join(tmp3, claudeConfig));

      const png = Buffer.from("89504e470d0a1a0a", "hex");
      const saved = await h3.call("invoke", {
        name: "save_clipboard_image",
        args: { dataBase64: png.toString("base64"), extension: "png" },
      });
      own(saved.value);
      assert.deepEqual(readFileSync(saved.value), png);

      assert.deepEqual(readdirSync(taken), [], "something was written into the other account's folder");
      assert.ok(!h3.stderr().includes("Pane MCP folder refused"), h3.stderr());
    } finally {
      await h3.close();
      rmSync(tmp3, { recursive: true, force: true });
    }
  },
);
