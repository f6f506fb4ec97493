// The real Gemini CLI (the npm package pinned in this folder) in an agent
// grid pane against a loopback stand-in for its model service, which answers
// every request with a short streamed reply, so its turns really complete:
// Gemini CLI says in its window title when it works and when it is ready.
import { test, before, after } from "node:test";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { repoRoot, sendTwoTurnsToRealPane, startHarness } from "./harness.mjs";

const T = "8091a2b3-c4d5-4e6f-9071-8293a4b5c6d7";
const REPLY = "pong from the stand-in";

let h;
let model;
let bin;
let requests = 0;

/** The Gemini API's streamGenerateContent (and its plain form) for a short answer. */
function answer(req, res) {
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    const url = req.url.split("?")[0];
    if (req.method !== "POST" || !/:(stream)?[gG]enerateContent$|:countTokens$/.test(url)) {
      res.writeHead(404, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: { code: 404, message: "not served offline" } }));
      return;
    }
    if (url.endsWith(":countTokens")) {
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ totalTokens: 12 }));
      return;
    }
    requests++;
    const config = JSON.parse(body || "{}").generationConfig ?? {};
    // The CLI's own side questions want JSON: the plainest answer to each.
    const text =
      config.responseMimeType === "application/json"
        ? JSON.stringify({ reasoning: "A short greeting.", next_speaker: "user", model_choice: "flash" })
        : REPLY;
    const chunk = {
      candidates: [{ content: { parts: [{ text }], role: "model" }, index: 0, finishReason: "STOP" }],
      usageMetadata: { promptTokenCount: 12, candidatesTokenCount: 4, totalTokenCount: 16 },
      modelVersion: "gemini-stand-in",
    };
    if (url.endsWith(":streamGenerateContent")) {
      res.writeHead(200, { "content-type": "text/event-stream" });
      res.end(`data: ${JSON.stringify(chunk)}\n\n`);
    } else {
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(chunk));
    }
  });
}

before(async () => {
  model = http.createServer(answer);
  await new Promise((resolve) => model.listen(0, "127.0.0.1", resolve));
  bin = mkdtempSync(path.join(tmpdir(), "zorvik-gemini-bin-"));
  symlinkSync(path.join(repoRoot, "tests", "node_modules", ".bin", "gemini"), path.join(bin, "gemini"));
  h = await startHarness({
    env: {
      PATH: `${bin}:${path.dirname(process.execPath)}:/usr/bin:/bin`,
      GEMINI_API_KEY: "offline-stand-in",
      GOOGLE_GEMINI_BASE_URL: `http://127.0.0.1:${model.address().port}`,
      GEMINI_CLI_TRUST_WORKSPACE: "true",
    },
  });
  // The user's own Gemini CLI settings: signed in with an API key.
  mkdirSync(path.join(h.home, ".gemini"), { recursive: true });
  writeFileSync(
    path.join(h.home, ".gemini", "settings.json"),
    JSON.stringify({
      security: { auth: { selectedType: "gemini-api-key" } },
      privacy: { usageStatisticsEnabled: false },
      general: { disableAutoUpdate: true, disableUpdateNag: true },
    }),
  );
});

after(async () => {
  await h?.close();
  model?.close();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

// Without Gemini CLI's own word the pane counted as working for 120 s after
// each turn, and the wait ended only after 15 s of silence.
test("send_to_pane to a real Gemini CLI pane returns when Gemini's turn is over", { timeout: 420000 }, async () => {
  await sendTwoTurnsToRealPane(h, {
    tab: T,
    tool: "gemini",
    // Gemini CLI's title says it is ready for the first prompt.
    ready: "\x1b]0;\u25c7  Ready",
    reply: REPLY,
    requests: () => requests,
  });
});
