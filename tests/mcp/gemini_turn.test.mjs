// Gemini CLI 0.61 draws its input box and footer after its answer, so its
// output ends in no prompt mark by which the end of its turn could be judged;
// it says in its window title whether it is working or ready. The stand-in
// agent plays the real Gemini CLI's recorded output
// (tests/fixtures/agent-output/gemini.bin): what it printed before its turn at
// start, and its whole turn for every line typed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { connect, repoRoot, startHarness, textOf } from "./harness.mjs";

const T = "6e7f8091-a2b3-4c4d-9e5f-60718293a4b5";
const ANSWER = "Hello pane-1, the stand-in model read your message";

let h;
let pane; // client of T::pane-1's endpoint

before(async () => {
  h = await startHarness({
    env: { FAKE_AGENT_REPLAY: path.join(repoRoot, "tests", "fixtures", "agent-output", "gemini.bin") },
  });
  await h.call("spawn", { id: `${T}::pane-2`, program: "gemini", tool: "gemini", cols: 100, rows: 30 });
  await h.call("wait_output", { id: `${T}::pane-2`, text: "\x1b]0;\u25c7  Ready" });
  const { endpoint } = await h.call("pane_endpoint", { id: `${T}::pane-1` });
  pane = await connect(endpoint.url);
});

after(async () => {
  await pane?.client.close();
  await h?.close();
});

async function call(name, args) {
  return JSON.parse(textOf(await pane.client.callTool({ name, arguments: args }, undefined, { timeout: 120000 })));
}

// The pane counted as working for 120 s after each turn, and the wait ended
// only once the pane had been silent for 15 s, with the pane still busy.
test("send_to_pane to a Gemini CLI pane ends with Gemini's turn, and the pane reads idle at once", { timeout: 420000 }, async () => {
  for (const text of ["hello from gemini pane", "once more"]) {
    const reply = await call("send_to_pane", { id: "pane-2", text, timeout_sec: 60 });
    assert.equal(reply.status, "completed", JSON.stringify(reply));
    assert.ok(reply.output.includes(ANSWER), reply.output);
    const panes = await call("list_panes", {});
    assert.equal(panes.find((p) => p.id === "pane-2")?.state, "idle", JSON.stringify(panes));
    const read = await call("read_pane", { id: "pane-2", last_n_lines: 5 });
    assert.equal(read.is_idle, true);
  }
});
