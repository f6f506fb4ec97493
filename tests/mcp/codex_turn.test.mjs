// A Codex pane shows no prompt by which the end of its turn could be judged;
// Codex itself tells the terminal when a turn runs and when it is done. The
// real Codex CLI (the npm package pinned in this folder) runs in an agent
// grid pane against a loopback stand-in for its model service, which answers
// every request with a short streamed reply, so its turns really complete.
import { test, before, after } from "node:test";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { repoRoot, sendTwoTurnsToRealPane, startHarness } from "./harness.mjs";

const T = "5d6e7f80-91a2-4b3c-8d4e-5f60718293a4";
const REPLY = "pong from the stand-in";

let h;
let model;
let bin;
let requests = 0;

/** The Responses API as Codex streams it: one assistant message, then done. */
function answer(req, res) {
  req.resume();
  req.on("end", () => {
    if (req.method !== "POST" || !req.url.endsWith("/responses")) {
      res.writeHead(404).end();
      return;
    }
    requests++;
    const id = `resp_${requests}`;
    const item = { type: "message", role: "assistant", id: `msg_${requests}`, content: [] };
    const text = { type: "output_text", text: REPLY, annotations: [] };
    const events = [
      { type: "response.created", response: { id } },
      { type: "response.output_item.added", output_index: 0, item },
      { type: "response.output_text.delta", output_index: 0, item_id: item.id, content_index: 0, delta: REPLY },
      { type: "response.output_item.done", output_index: 0, item: { ...item, content: [text] } },
      {
        type: "response.completed",
        response: { id, usage: { input_tokens: 1, output_tokens: 1, total_tokens: 2 } },
      },
    ];
    res.writeHead(200, { "content-type": "text/event-stream" });
    for (const e of events) res.write(`event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`);
    res.end();
  });
}

before(async () => {
  model = http.createServer(answer);
  await new Promise((resolve) => model.listen(0, "127.0.0.1", resolve));
  // The real codex first on PATH, with the node that runs its launcher.
  bin = mkdtempSync(path.join(tmpdir(), "zorvik-codex-bin-"));
  symlinkSync(path.join(repoRoot, "tests", "node_modules", ".bin", "codex"), path.join(bin, "codex"));
  h = await startHarness({
    env: {
      PATH: `${bin}:${path.dirname(process.execPath)}:/usr/bin:/bin`,
      ZORVIK_TEST_MODEL_KEY: "offline-stand-in",
    },
  });
  // The user's own Codex settings: its model service is the stand-in.
  mkdirSync(path.join(h.home, ".codex"), { recursive: true });
  writeFileSync(
    path.join(h.home, ".codex", "config.toml"),
    [
      'model = "gpt-5"',
      'model_provider = "standin"',
      "[model_providers.standin]",
      'name = "stand-in"',
      `base_url = "http://127.0.0.1:${model.address().port}/v1"`,
      'env_key = "ZORVIK_TEST_MODEL_KEY"',
      'wire_api = "responses"',
      "",
    ].join("\n"),
  );
});

after(async () => {
  await h?.close();
  model?.close();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

// Without Codex's own word the pane counted as working for 120 s and the
// wait ended only after that, so a wait limited to 60 s would time out.
test("send_to_pane to a real Codex pane returns when Codex's turn is over", { timeout: 420000 }, async () => {
  await sendTwoTurnsToRealPane(h, {
    tab: T,
    tool: "codex",
    // Codex tells the terminal it waits for the first prompt.
    ready: "\x1b]7501;state=idle",
    reply: REPLY,
    requests: () => requests,
  });
});
