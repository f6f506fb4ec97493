// The real Claude Code (the npm package pinned in this folder) in an agent
// grid pane against a loopback stand-in for its model service, which answers
// every message with the same short streamed reply. The same text sent three
// times: each send_to_pane returns one exchange as the pane shows it, from
// the echoed text to the answer after it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { connect, repoRoot, startHarness, textOf } from "./harness.mjs";

const T = "5d6e7f80-9a1b-4c2d-8e3f-405162738495";
const REPLY = "pong from the stand-in";

let h;
let model;
let bin;
let requests = 0;

/** The Anthropic Messages API, streamed or not, for one short answer. */
function answer(req, res) {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    const url = req.url.split("?")[0];
    if (req.method === "GET") {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ data: [], has_more: false }));
      return;
    }
    if (url.endsWith("/messages/count_tokens")) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ input_tokens: 12 }));
      return;
    }
    if (!url.endsWith("/messages")) {
      res.writeHead(404, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: { type: "not_found_error", message: "not served offline" } }));
      return;
    }
    const ask = JSON.parse(body || "{}");
    requests++;
    const usage = { input_tokens: 12, output_tokens: 6 };
    const message = {
      id: `msg_standin_${requests}`,
      type: "message",
      role: "assistant",
      model: ask.model ?? "claude-stand-in",
      content: [],
      stop_reason: null,
      stop_sequence: null,
      usage,
    };
    if (!ask.stream) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ ...message, content: [{ type: "text", text: REPLY }], stop_reason: "end_turn" }));
      return;
    }
    const events = [
      ["message_start", { type: "message_start", message }],
      ["content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }],
      ["content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: REPLY } }],
      ["content_block_stop", { type: "content_block_stop", index: 0 }],
      [
        "message_delta",
        { type: "message_delta", delta: { stop_reason: "end_turn", stop_sequence: null }, usage: { output_tokens: 6 } },
      ],
      ["message_stop", { type: "message_stop" }],
    ];
    res.writeHead(200, { "content-type": "text/event-stream" });
    res.end(events.map(([name, data]) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`).join(""));
  });
}

before(async () => {
  model = http.createServer(answer);
  await new Promise((resolve) => model.listen(0, "127.0.0.1", resolve));
  bin = mkdtempSync(path.join(tmpdir(), "zorvik-claude-bin-"));
  symlinkSync(path.join(repoRoot, "tests", "node_modules", ".bin", "claude"), path.join(bin, "claude"));
  h = await startHarness({
    env: {
      PATH: `${bin}:${path.dirname(process.execPath)}:/usr/bin:/bin`,
      ANTHROPIC_API_KEY: "sk-ant-offline-stand-in",
      ANTHROPIC_BASE_URL: `http://127.0.0.1:${model.address().port}`,
      DISABLE_AUTOUPDATER: "1",
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
    },
  });
  // Claude Code as after its first run: signed in with the key, the folder
  // it starts in trusted.
  writeFileSync(
    path.join(h.home, ".claude.json"),
    JSON.stringify({
      hasCompletedOnboarding: true,
      theme: "dark",
      bypassPermissionsModeAccepted: true,
      customApiKeyResponses: { approved: ["ant-offline-stand-in"], rejected: [] },
      projects: { [h.home]: { hasTrustDialogAccepted: true } },
    }),
  );
});

after(async () => {
  await h?.close();
  model?.close();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

test(
  "send_to_pane to a real Claude Code pane returns each exchange, the same text three times",
  { timeout: 600000 },
  async () => {
    const target = `${T}::pane-2`;
    await h.call("invoke", {
      name: "mird_terminal_start",
      args: { sessionId: target, tool: "claude", cols: 120, rows: 30 },
    });
    await h.call("wait_output", { id: target, text: "\u276f" });
    const { endpoint } = await h.call("pane_endpoint", { id: `${T}::pane-1` });
    const { client } = await connect(endpoint.url);
    try {
      for (const turn of [1, 2, 3]) {
        const before = requests;
        const res = JSON.parse(
          textOf(
            await client.callTool(
              { name: "send_to_pane", arguments: { id: "pane-2", text: "say pong", timeout_sec: 90 } },
              undefined,
              { timeout: 180000 },
            ),
          ),
        );
        assert.ok(requests > before, `turn ${turn}: Claude Code never asked its model service`);
        const lines = res.output.split("\n");
        // From the echoed text on: the text, then the answer after it.
        assert.match(lines[0], /\[From pane-1\] say pong$/, `turn ${turn}:\n${res.output}`);
        assert.ok(
          lines.slice(1).some((l) => l.includes(REPLY)),
          `turn ${turn}: the answer after the text:\n${res.output}`,
        );
        assert.equal(
          res.output.split("[From pane-1] say pong").length,
          2,
          `turn ${turn}, one exchange:\n${res.output}`,
        );
      }
    } finally {
      await client.close();
    }
  },
);
