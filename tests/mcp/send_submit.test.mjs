// send_to_pane's Enter against stand-ins that guard against pastes as Gemini
// CLI does (tests/fake-agents: guarded-agent, stuck-agent): an Enter read
// together with the typed text is kept as a new line of the input box, and
// the program says in its window title when a turn runs. The line must be
// submitted when the target starts late or is busy, and a line that starts
// no turn must never be called done.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startHarness, connect, textOf } from "./harness.mjs";

let h;
let admin;
let record;

async function send(args) {
  return JSON.parse(
    textOf(
      await admin.client.callTool({ name: "send_to_pane", arguments: args }, undefined, {
        timeout: 300000,
      }),
    ),
  );
}

// What the stand-in `name` logged: its submitted lines and kept new lines.
function logOf(name) {
  const file = record.replace("{name}", name) + ".log";
  return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : [];
}

async function spawn(id, program, args = []) {
  await h.call("spawn", { id, program, args, tool: "gemini" });
}

before(async () => {
  const dir = path.join(process.env.TMPDIR ?? "/tmp", `zorvik-submit-${process.pid}`);
  record = `${dir}-{name}.json`;
  h = await startHarness({ env: { FAKE_AGENT_RECORD: record } });
  admin = await connect((await h.call("admin_endpoint")).endpoint.url);
});

after(async () => {
  await admin?.client.close();
  await h?.close();
  for (const name of ["guarded-agent", "stuck-agent"]) {
    for (const end of [".json", ".json.log"])
      rmSync(record.replace("{name}.json", name + end), { force: true });
  }
});

// The stand-in reads nothing for its first seconds: the text and an Enter
// written meanwhile would reach it in one read, as a pasted new line. It
// starts reading before the Enter is due, or only long after it.
for (const deaf of ["3", "10"]) {
  test(`a line typed into a target that reads nothing for ${deaf} s is submitted, and only then done`, async () => {
    const id = `late-${deaf}`;
    const before = logOf("guarded-agent").filter((l) => l.startsWith("input:")).length;
    await spawn(id, "guarded-agent", ["--deaf", deaf]);
    const res = await send({ id, text: "hello from afar", timeout_sec: 120 });
    assert.equal(res.status, "completed", JSON.stringify(res));
    assert.equal(res.bytes_written, "hello from afar".length + 1);
    assert.match(res.output, /you said: hello from afar/);
    assert.deepEqual(
      logOf("guarded-agent")
        .filter((l) => l.startsWith("input:"))
        .slice(before),
      ["input:hello from afar"],
    );
  });
}

test("a line typed while the target is busy and not reading is submitted after its turn", async () => {
  await spawn("busy", "guarded-agent");
  await h.call("wait_output", { id: "busy", text: "Ready" });
  const first = await send({ id: "busy", text: "work", wait: false });
  assert.equal(first.status, "submitted", JSON.stringify(first));
  await h.call("wait_output", { id: "busy", text: "Working on it" });
  const call = send({ id: "busy", text: "next task", timeout_sec: 120 });
  // The turn ends once the call has typed its line and pressed Enter (it
  // waits at most a few seconds for the line to be drawn): both then reach
  // the stand-in in one read.
  await new Promise((r) => setTimeout(r, 6000));
  writeFileSync(h.release, "");
  const res = await call;
  rmSync(h.release);
  assert.equal(res.status, "completed", JSON.stringify(res));
  assert.match(res.output, /you said: next task/);
  const lines = logOf("guarded-agent").filter((l) => l.startsWith("input:"));
  assert.deepEqual(lines.slice(-2), ["input:work", "input:next task"]);
});

test("a line that starts no turn is reported as typed but not submitted", async () => {
  await spawn("stuck", "stuck-agent");
  await h.call("wait_output", { id: "stuck", text: "Ready" });
  const cases = [
    { wait: true, text: "first try" },
    { wait: false, text: "second try" },
  ];
  for (const { wait, text } of cases) {
    const before = logOf("stuck-agent").filter((l) => l === "newline").length;
    const res = await send({ id: "stuck", text, wait, timeout_sec: 60 });
    assert.equal(res.status, "not_submitted", JSON.stringify(res));
    assert.equal(
      res.error,
      "the text was typed into stuck but not submitted: no turn started after Enter",
    );
    assert.equal(res.bytes_written, text.length + 1);
    assert.equal(res.pane_id, "stuck");
    assert.equal("job_id" in res, false);
    if (wait) assert.match(res.output, /first try/);
    else assert.equal("output" in res, false);
    // Enter was pressed twice: the text still stood in the box after the first.
    assert.equal(logOf("stuck-agent").filter((l) => l === "newline").length - before, 2);
  }
});
