// The agents' saved conversations in the real window: the History side lists
// a fixture conversation, the reader shows its messages, and Continue opens a
// terminal tab in which the fake agent runs with the resume arguments, its
// output reaches that tab and no fresh start replaces it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchApp, repoRoot, waitFor, waitForLaunchpad } from "./harness.mjs";

const TOKEN = "3f2b8c1d-5e6a-4b7c-8d9e-0a1b2c3d4e5f";

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code !== "ESRCH";
  }
}

// The reader's bubbles (class and text) once it shows any.
const readerBubbles = (d) =>
  waitFor(
    () =>
      d.executeScript(`
        const r = document.querySelector(".chat-reader");
        const bubbles = r ? [...r.querySelectorAll(".chat-message")] : [];
        return bubbles.length ? bubbles.map((b) => b.className + "|" + b.textContent) : null;`),
    20000,
  );

const jsonl = (...lines) => lines.map((l) => JSON.stringify(l)).join("\n") + "\n";

test("history list -> reader -> Continue resumes the conversation in a new tab", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const agents = path.join(repoRoot, "tests", "fake-agents");
  // The program takes PATH from the login shell, so that is where it is set.
  writeFileSync(path.join(home, ".profile"), `PATH="${agents}:/usr/local/bin:/usr/bin:/bin"\n`);
  const project = path.join(home, "proj");
  mkdirSync(project);

  const claudeDir = path.join(home, ".claude", "projects", "-proj");
  mkdirSync(claudeDir, { recursive: true });
  const claudeFile = path.join(claudeDir, `${TOKEN}.jsonl`);
  writeFileSync(
    claudeFile,
    jsonl(
      { type: "summary", summary: "x" },
      {
        uuid: "u1",
        sessionId: TOKEN,
        cwd: project,
        message: { role: "user", content: "Rename the parser module" },
      },
      {
        uuid: "a1",
        message: {
          role: "assistant",
          content: [
            { type: "thinking", thinking: "It lives in src/parse" },
            { type: "text", text: "Renamed it to reader." },
          ],
        },
      },
    ),
  );
  // An older Codex conversation below it in the list.
  const codexDir = path.join(home, ".codex", "sessions", "2026", "01", "01");
  mkdirSync(codexDir, { recursive: true });
  const codexFile = path.join(codexDir, "rollout-old.jsonl");
  writeFileSync(
    codexFile,
    jsonl({
      type: "response_item",
      payload: { type: "message", role: "user", content: [{ type: "input_text", text: "Old codex task" }] },
    }),
  );
  utimesSync(codexFile, new Date(Date.now() - 3 * 86400e3), new Date(Date.now() - 3 * 86400e3));

  const record = path.join(home, "agent-record.json");
  const app = await launchApp({ home, env: { FAKE_AGENT_RECORD: record } });
  const d = app.driver;
  try {
    await waitForLaunchpad(d);
    await d.executeScript(`document.querySelector('.task-switch-btn[data-side="sessions"]').click()`);
    const rows = await waitFor(
      () =>
        d.executeScript(`
          return [...document.querySelectorAll(".history-row")].map((r) => ({
            id: r.dataset.rowId,
            text: r.textContent,
          }));`).then((r) => (r.length >= 2 ? r : null)),
      20000,
    );
    assert.ok(rows, "the history rows appeared");
    assert.equal(rows[0].id, `claude_native_${TOKEN}`);
    assert.match(rows[0].text, /Rename the parser module/);
    assert.match(rows[0].text, /Claude Code · /);
    assert.equal(rows[1].id, "codex_native_rollout-old");

    await d.executeScript(`document.querySelector(".history-row").click()`);
    const reader = await readerBubbles(d);
    assert.ok(reader, "the reader showed the conversation");
    assert.equal(reader.length, 2);
    assert.match(reader[0], /chat-message--user\|Rename the parser module/);
    assert.match(reader[1], /chat-message--assistant\|Thinking ProcessIt lives in src\/parseRenamed it to reader\./);
    assert.ok(!existsSync(record), "opening the reader started nothing");
    assert.ok(
      await d.executeScript(`return document.querySelector(".chat-reader__continue") !== null`),
      "Continue is offered for a Claude Code conversation",
    );

    // Resume cannot continue a Codex conversation: no Continue for it.
    await d.executeScript(`document.querySelectorAll(".history-row")[1].click()`);
    const codexReader = await waitFor(
      () =>
        d.executeScript(`
          const r = document.querySelector(".chat-reader");
          return r && r.dataset.rowId === "codex_native_rollout-old" &&
            r.textContent.includes("Old codex task") ? r.querySelector(".chat-reader__continue") === null : null;`),
      20000,
    );
    assert.equal(codexReader, true, "the Codex conversation is shown without Continue");

    await d.executeScript(`document.querySelector(".history-row").click()`);
    assert.ok(
      await waitFor(
        () =>
          d.executeScript(`
            const r = document.querySelector(".chat-reader");
            return r && r.dataset.rowId === "claude_native_${TOKEN}" && r.querySelector(".chat-reader__continue") !== null;`),
        20000,
      ),
      "the Claude Code conversation is back with Continue",
    );
    await d.executeScript(`document.querySelector(".chat-reader__continue").click()`);
    assert.ok(await waitFor(() => existsSync(record), 20000), "the fake agent was started");
    const rec = JSON.parse(readFileSync(record, "utf8"));
    assert.equal(rec.program, "claude");
    assert.deepEqual(rec.argv, ["--resume", TOKEN]);
    assert.equal(rec.cwd, project);

    // The resumed session is the new tab's: its output reaches that tab's terminal.
    const tab = await waitFor(
      () =>
        d.executeScript(`
          const tab = document.querySelector(".chrome-tab.active");
          const id = tab?.dataset.tabId;
          const text = id && window.__ZORVIK_TERMINAL_PROBE__?.text(id);
          return text && text.includes("Session ID: ${TOKEN}") ? id : null;`),
      20000,
    );
    assert.ok(tab, "the resumed agent's output is drawn in the active tab");
    const readerLeft = await d.executeScript(`return document.querySelector(".chat-reader") === null`);
    assert.ok(readerLeft, "the reader tab closed");

    // The pane did not start the agent afresh: the record is still the resumed
    // one and that process still runs after the pane has settled.
    await new Promise((r) => setTimeout(r, 1500));
    const again = JSON.parse(readFileSync(record, "utf8"));
    assert.equal(again.pid, rec.pid);
    assert.deepEqual(again.argv, ["--resume", TOKEN]);
    assert.ok(alive(rec.pid), "the resumed agent still runs");
    assert.doesNotMatch(app.stderr(), /Killing existing session/);
  } finally {
    await app.close();
  }
});

test("a Gemini CLI 0.61 conversation is listed with its title and opens in the reader", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const project = path.join(home, "proj");
  mkdirSync(project);
  mkdirSync(path.join(home, ".gemini"), { recursive: true });
  writeFileSync(path.join(home, ".gemini", "projects.json"), JSON.stringify({ projects: { [project]: "proj" } }));
  const chats = path.join(home, ".gemini", "tmp", "proj", "chats");
  mkdirSync(chats, { recursive: true });
  const sessionId = "5a14ad6a-1065-49dc-8f6e-3fa0505d26b0";
  const context = {
    id: "c0",
    timestamp: "2026-12-16T09:34:45.833Z",
    type: "user",
    content: [{ text: "<session_context>\nThis is the Gemini CLI.\n</session_context>" }],
  };
  const prompt = { id: "u1", timestamp: "2026-12-16T09:35:00.000Z", type: "user", content: [{ text: "Rename the parser module" }] };
  const answer = { id: "g1", timestamp: "2026-12-16T09:35:02.100Z", type: "gemini", content: "Renamed it to reader.", thoughts: [], model: "gemini-2.5-flash" };
  // As the CLI writes it: metadata, the context as a "$set" list, then the
  // turns, the answer written again once its tokens are known.
  writeFileSync(
    path.join(chats, "session-2026-12-16T09-34-5a14ad6a.jsonl"),
    jsonl(
      { sessionId, projectHash: "c36bbaee", startTime: "2026-12-16T09:34:45.832Z", lastUpdated: "2026-12-16T09:34:45.832Z", kind: "main" },
      { $set: { messages: [context], lastUpdated: "2026-12-16T09:34:45.900Z" } },
      prompt,
      { $set: { lastUpdated: "2026-12-16T09:35:00.000Z" } },
      answer,
      { ...answer, tokens: { input: 5, output: 7, total: 12 } },
      { $set: { lastUpdated: "2026-12-16T09:35:03.000Z" } },
    ),
  );

  const app = await launchApp({ home });
  const d = app.driver;
  try {
    await waitForLaunchpad(d);
    await d.executeScript(`document.querySelector('.task-switch-btn[data-side="sessions"]').click()`);
    const row = await waitFor(
      () =>
        d.executeScript(`
          const r = document.querySelector(".history-row");
          return r ? { id: r.dataset.rowId, text: r.textContent } : null;`),
      20000,
    );
    assert.ok(row, "the history row appeared");
    assert.equal(row.id, `gemini_native_${sessionId}`);
    assert.match(row.text, /Rename the parser module/);
    assert.match(row.text, /Gemini CLI · .* · /, "with its turns");

    await d.executeScript(`document.querySelector(".history-row").click()`);
    const reader = await readerBubbles(d);
    assert.ok(reader, "the reader showed the conversation");
    assert.equal(reader.length, 2);
    assert.match(reader[0], /chat-message--user\|Rename the parser module/);
    assert.match(reader[1], /chat-message--assistant\|Renamed it to reader\./);
  } finally {
    await app.close();
  }
});

// Two exchanges as the real Claude Code, Codex and Gemini CLI saved them
// (tests/fixtures/history): each row says two turns, and the reader shows
// each prompt once, without the context the CLIs keep beside it.
test("real conversations of two exchanges list two turns and read each prompt once", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const fixture = (name) => readFileSync(path.join(repoRoot, "tests", "fixtures", "history", name), "utf8");
  const files = [
    [".claude/projects/-home-me-project/d397f449-53d1-47a9-8923-39d18dfde234.jsonl", "claude.jsonl", 3],
    [".codex/sessions/2026/12/17/rollout-2026-12-17T05-36-35-01a28280-9a2f-77f1-b245-871d62f93f6c.jsonl", "codex.jsonl", 2],
    [".gemini/tmp/project/chats/session-2026-12-17T05-38-46be22e0.jsonl", "gemini.jsonl", 1],
  ];
  for (const [rel, name, minutesAgo] of files) {
    const file = path.join(home, rel);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, fixture(name));
    const when = new Date(Date.now() - minutesAgo * 60e3);
    utimesSync(file, when, when);
  }

  const app = await launchApp({ home });
  const d = app.driver;
  try {
    await waitForLaunchpad(d);
    await d.executeScript(`document.querySelector('.task-switch-btn[data-side="sessions"]').click()`);
    const rows = await waitFor(
      () =>
        d.executeScript(`
          return [...document.querySelectorAll(".history-row")].map((r) => ({
            id: r.dataset.rowId,
            text: r.textContent,
          }));`).then((r) => (r.length >= 3 ? r : null)),
      20000,
    );
    assert.ok(rows, "the history rows appeared");
    assert.deepEqual(
      rows.map((r) => r.id),
      [
        "gemini_native_46be22e0-f27e-4e0d-b18a-53213e194a15",
        "codex_native_01a28280-9a2f-77f1-b245-871d62f93f6c",
        "claude_native_d397f449-53d1-47a9-8923-39d18dfde234",
      ],
    );
    for (const [i, cli] of ["gemini", "codex", "claude"].entries()) {
      assert.match(rows[i].text, new RegExp(`\\[From pane-1\\] hello from ${cli} pane`));
      // The count ends the line, in the window's language ("2 turns").
      assert.match(rows[i].text, / · 2 [^·\d]+$/, rows[i].text);
    }

    for (const [i, cli] of ["gemini", "codex", "claude"].entries()) {
      await d.executeScript(`document.querySelectorAll(".history-row")[${i}].click()`);
      const reader = await waitFor(
        () =>
          readerBubbles(d).then((b) => (b && b[0].includes(`hello from ${cli} pane`) ? b : null)),
        20000,
      );
      assert.ok(reader, `the reader showed the ${cli} conversation`);
      assert.deepEqual(
        reader.map((b) => b.replace(/^.*chat-message--(user|assistant).*?\|/, "$1|")),
        [
          `user|[From pane-1] hello from ${cli} pane`,
          "assistant|Hello pane-1, the stand-in model read your message and answers in plain words.",
          "user|and a second question",
          "assistant|The second answer, short and plain.",
        ],
      );
    }
  } finally {
    await app.close();
  }
});
