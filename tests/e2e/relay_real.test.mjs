// The done-marker relay with a real Claude Code and a real Gemini CLI (the npm
// packages pinned in tests/) in pane 2 of a two-agent grid, each against a
// loopback stand-in for its model service whose every answer ends with pane
// 2's done marker for pane 1. Pane 1 runs the stand-in agent, which records
// what is typed into it. Each turn of the real CLI is one completion: two
// turns with the same answer are two notices, and the redraws between them
// (the left panel hidden and shown, the window resized) are none.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { launchApp, pinCards, repoRoot, waitFor } from "./harness.mjs";

const ANSWER = "I fixed the failing test.\n\n[ZORVIK-DONE:pane2->pane1]";
const NOTICE = "input:[From pane 2] Task complete.";

/** Claude's Messages API: ANSWER to every request. */
async function claudeStandIn() {
  let turns = 0;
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
      if (req.url.split("?")[0].endsWith("/messages") && Array.isArray(wanted.tools) && wanted.tools.length) turns++;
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
  return { server, turns: () => turns };
}

/** The Gemini API's (stream)GenerateContent: ANSWER to every turn. */
async function geminiStandIn() {
  let turns = 0;
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const url = req.url.split("?")[0];
      if (url.endsWith(":countTokens")) {
        res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ totalTokens: 12 }));
        return;
      }
      if (req.method !== "POST" || !/:(stream)?[gG]enerateContent$/.test(url)) {
        res.writeHead(404, { "content-type": "application/json" });
        res.end(JSON.stringify({ error: { code: 404, message: "not served offline" } }));
        return;
      }
      let config = {};
      try {
        config = JSON.parse(body || "{}").generationConfig ?? {};
      } catch {
        // answered all the same
      }
      // The CLI's own side questions want JSON: the plainest answer to each.
      const side = config.responseMimeType === "application/json";
      if (!side) turns++;
      const text = side ? JSON.stringify({ reasoning: "Done.", next_speaker: "user", model_choice: "flash" }) : ANSWER;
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
  return { server, turns: () => turns };
}

const probe = (driver, fn, id) =>
  driver.executeScript(`const p = window.__ZORVIK_TERMINAL_PROBE__; return p ? p.${fn}(arguments[0]) : null;`, id);

const KEY = "sk-ant-offline-stand-in-0123456789abcdefghij";

const CLIS = {
  claude: {
    standIn: claudeStandIn,
    env: (port) => ({
      ANTHROPIC_API_KEY: KEY,
      ANTHROPIC_BASE_URL: `http://127.0.0.1:${port}`,
      DISABLE_AUTOUPDATER: "1",
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
      // Claude Code refuses to skip permissions as root outside a sandbox.
      ...(process.getuid() === 0 ? { IS_SANDBOX: "1" } : {}),
    }),
    // Past its first-run questions: signed in with this key, its folders trusted.
    settle(home) {
      const trusted = { hasTrustDialogAccepted: true };
      writeFileSync(
        path.join(home, ".claude.json"),
        JSON.stringify({
          hasCompletedOnboarding: true,
          theme: "dark",
          bypassPermissionsModeAccepted: true,
          customApiKeyResponses: { approved: [KEY.slice(-20)], rejected: [] },
          projects: { [home]: trusted, [repoRoot]: trusted, [process.cwd()]: trusted, "/": trusted },
        }),
      );
    },
    ready: /bypass permissions on/,
  },
  gemini: {
    standIn: geminiStandIn,
    env: (port) => ({
      GEMINI_API_KEY: "offline-stand-in",
      GOOGLE_GEMINI_BASE_URL: `http://127.0.0.1:${port}`,
      GEMINI_CLI_TRUST_WORKSPACE: "true",
    }),
    settle(home) {
      mkdirSync(path.join(home, ".gemini"), { recursive: true });
      writeFileSync(
        path.join(home, ".gemini", "settings.json"),
        JSON.stringify({
          security: { auth: { selectedType: "gemini-api-key" } },
          privacy: { usageStatisticsEnabled: false },
          general: { disableAutoUpdate: true, disableUpdateNag: true },
        }),
      );
    },
    ready: /Type your message/,
  },
};

for (const [cli, how] of Object.entries(CLIS)) {
  test(`a real ${cli} pane's two turns with the same answer are two notices, and its redraws none`, { timeout: 600000 }, async () => {
    const model = await how.standIn();
    const bin = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-bin-"));
    symlinkSync(path.join(repoRoot, "tests", "node_modules", ".bin", cli), path.join(bin, cli));
    symlinkSync(path.join(repoRoot, "tests", "fake-agents", "codex"), path.join(bin, "codex"));
    const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
    // The program takes PATH from the login shell.
    writeFileSync(path.join(home, ".profile"), `PATH='${bin}:${path.dirname(process.execPath)}:/usr/bin:/bin'\nexport PATH\n`);
    how.settle(home);
    const records = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-rec-"));
    const app = await launchApp({
      home,
      env: { FAKE_AGENT_RECORD: path.join(records, "{name}.json"), ...how.env(model.server.address().port) },
    });
    const d = app.driver;
    const log = () => {
      const file = path.join(records, "codex.json.log");
      return existsSync(file) ? readFileSync(file, "utf8").split("\n") : [];
    };
    const notices = () => log().filter((l) => l === NOTICE).length;
    try {
      await pinCards(d, ["opencode", "gemini"], ["two-agent", "four-split"]);
      await d.executeScript('document.querySelector(\'.launchpad-card[data-tool="two-agent"]\').click()');
      assert.ok(await waitFor(async () => (await d.findElements(By.css(".multi-agent-pane"))).length === 2));
      const tabId = await d.executeScript('return document.querySelector(".chrome-tab.active").dataset.tabId');
      for (const n of [1, 2]) {
        const head = await d.findElement(By.css(`.pane-slot-${n} .sentinel-toggle-head`));
        await d.executeScript("arguments[0].click()", head);
        assert.ok(await waitFor(async () => (await head.getAttribute("aria-pressed")) === "true", 5000));
      }
      await d.findElement(By.css('.pane-slot-1 .empty-pane-option[data-tool="codex"]')).click();
      await d.findElement(By.css(`.pane-slot-2 .empty-pane-option[data-tool="${cli}"]`)).click();
      const pane2 = `${tabId}::pane-2`;
      const ready = await waitFor(async () => how.ready.test((await probe(d, "text", pane2)) ?? ""), 150000);
      assert.ok(ready, `${cli} is ready for a prompt:\n${await probe(d, "text", pane2)}`);

      const ask = async (text, turn) => {
        const input = await d.findElement(By.css(".pane-slot-2 .xterm-helper-textarea"));
        // Enter only once the CLI shows the request in its input.
        const shown = async () => ((await probe(d, "text", pane2)) ?? "").split(text).length - 1;
        const before = await shown();
        await input.sendKeys(text);
        const echoed = await waitFor(async () => (await shown()) > before, 60000);
        assert.ok(echoed, `${cli} shows the request:\n${await probe(d, "text", pane2)}`);
        await input.sendKeys(Key.ENTER);
        assert.ok(
          await waitFor(async () => model.turns() >= turn, 150000),
          `${cli} asked its model (turn ${turn}):\n${await probe(d, "text", pane2)}`,
        );
        assert.ok(
          await waitFor(async () => notices() >= turn, 150000),
          `pane 1 was told of turn ${turn}:\n${log().join("\n")}\n${await probe(d, "text", pane2)}`,
        );
      };
      await ask("fix the failing test", 1);

      // Redraws between the turns: the left panel hidden and shown, the window resized.
      const resized = async (act) => {
        const before = JSON.stringify(await probe(d, "size", pane2));
        await act();
        await waitFor(async () => JSON.stringify(await probe(d, "size", pane2)) !== before, 15000);
      };
      const toggle = await d.findElement(By.css('.titlebar__toggle[aria-label="Toggle left panel"]'));
      for (const _ of [1, 2]) await resized(() => toggle.click());
      for (const dw of [-240, 240])
        await resized(async () => {
          const { width, height } = await d.manage().window().getRect();
          await d.manage().window().setRect({ width: width + dw, height });
        });

      // The same request, the same answer: a second completion.
      await ask("fix the failing test", 2);
      // Pane 1's stand-in answers each notice it reads; once it has answered
      // two, every notice typed so far has reached it.
      assert.ok(
        await waitFor(
          async () =>
            ((await probe(d, "text", `${tabId}::pane-1`)) ?? "").split("you said: [From pane 2] Task complete.").length - 1 >= 2,
          30000,
        ),
      );
      assert.equal(notices(), 2, `two turns, two notices:\n${log().join("\n")}`);
    } finally {
      await app.close();
      model.server.close();
      for (const dir of [home, records, bin]) rmSync(dir, { recursive: true, force: true });
    }
  });
}
