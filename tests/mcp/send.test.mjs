// send_to_pane through the official client into real terminal sessions of
// the fake agents: typing and framing, the wait for the reply, time-outs, the
// swallowed Enter, a target that exits, and a client that cancels.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { crc32 } from "node:zlib";
import { rmSync, writeFileSync } from "node:fs";
import { startHarness, connect, textOf } from "./harness.mjs";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let h;
let pane; // client of the endpoint of S::pane-1
let admin;
let watched; // client of the admin endpoint whose tools/call streams are watched
const callStreamsEnded = [];

// A fetch that reports when the body of each tools/call answer has ended,
// which shows what the server did with the call's event stream.
async function watchingFetch(url, init) {
  if (init?.method !== "POST" || !String(init.body).includes('"tools/call"'))
    return fetch(url, init);
  let ended;
  callStreamsEnded.push(new Promise((resolve) => (ended = resolve)));
  const res = await fetch(url, init);
  if (!res.body) {
    ended();
    return res;
  }
  const reader = res.body.getReader();
  const body = new ReadableStream({
    async pull(controller) {
      const { value, done } = await reader.read();
      if (done) {
        ended();
        controller.close();
      } else controller.enqueue(value);
    },
    cancel(reason) {
      return reader.cancel(reason);
    },
  });
  return new Response(body, {
    status: res.status,
    statusText: res.statusText,
    headers: res.headers,
  });
}

async function send(c, args, options) {
  return textOf(
    await c.client.callTool({ name: "send_to_pane", arguments: args }, undefined, options),
  );
}

async function spawnAgent(id) {
  await h.call("spawn", { id, program: "claude", tool: "claude" });
  await h.call("wait_output", { id, text: "\u276f " });
}

// Lets every fake agent busy with "work" finish, and waits for `id` to do so.
// Puts the stand-in in its "noread" state by typing the command straight into
// its terminal: a send_to_pane would press its Enter again when a busy
// machine holds the answer back, and that Enter would be read as input.
async function noRead(id) {
  await h.call("invoke", { name: "mird_terminal_input", args: { sessionId: id, data: "noread\r" } });
  await h.call("wait_output", { id, text: "noread-ready" });
  await h.call("wait_status", { id, status: "wait_input" });
}

async function release(id) {
  writeFileSync(h.release, "");
  await h.call("wait_output", { id, text: "all done" });
  rmSync(h.release);
}

before(async () => {
  h = await startHarness();
  for (const id of [
    "S::pane-1",
    "S::pane-2",
    "S::pane-3",
    "work-a",
    "work-b",
    "work-c",
    "work-d",
    "raw-e",
    "typing-f",
    "turns-g",
  ]) {
    await spawnAgent(id);
  }
  const p = await h.call("pane_endpoint", { id: "S::pane-1" });
  const a = await h.call("admin_endpoint");
  pane = await connect(p.endpoint.url);
  admin = await connect(a.endpoint.url);
  watched = await connect(a.endpoint.url, { fetch: watchingFetch });
});

after(async () => {
  for (const c of [pane, admin, watched]) await c?.client.close();
  await h?.close();
});

test("pane mode without waiting: framed text, trailing line breaks dropped, one Enter", async () => {
  const text = await send(pane, { id: "pane-2", text: "hello\r\n\n", wait: false });
  const res = JSON.parse(text);
  assert.equal(
    text,
    JSON.stringify(
      { bytes_written: 20, job_id: res.job_id, pane_id: "pane-2", status: "submitted" },
      null,
      2,
    ),
  );
  assert.match(res.job_id, UUID);
  await h.call("wait_output", { id: "S::pane-2", text: "you said: [From pane-1] hello\r" });
  const again = JSON.parse(await send(pane, { id: "2", text: "again", wait: false }));
  assert.notEqual(again.job_id, res.job_id);
});

test("pane mode waiting (wait null counts as absent): the reply since typing", async () => {
  // The agent answers at once and then stays silent at its prompt: the wait
  // ends once that silence has lasted long enough.
  const text = await send(pane, { id: "S::pane-2", text: "ping", wait: null });
  const res = JSON.parse(text);
  assert.deepEqual(Object.keys(res), ["bytes_written", "output", "pane_id", "status"]);
  assert.equal(res.status, "completed");
  assert.equal(res.bytes_written, "[From pane-1] ping".length + 1);
  assert.equal(res.pane_id, "pane-2");
  assert.match(res.output, /you said: \[From pane-1\] ping/);
  assert.doesNotMatch(res.output, /hello|again|Fake claude/); // only what came after the typing
  assert.ok(!res.output.includes("\x1b"));
});

test("admin mode waits while the agent works and returns what it printed", async () => {
  const call = send(admin, { id: "work-a", text: "work" });
  await h.call("wait_output", { id: "work-a", text: "Working on it" });
  await h.call("wait_status", { id: "work-a", status: "working" });
  writeFileSync(h.release, "");
  const res = JSON.parse(await call);
  rmSync(h.release);
  assert.equal(res.status, "completed");
  assert.equal(res.bytes_written, 5); // admin text is typed unframed
  assert.equal(res.pane_id, "work-a");
  assert.match(res.output, /Working on it/);
  assert.match(res.output, /all done/);
  assert.doesNotMatch(res.output, /Fake claude/);
});

test("a deadline of 0 seconds answers timeout with the output so far", async () => {
  const res = JSON.parse(await send(admin, { id: "work-b", text: "work", timeout_sec: 0 }));
  assert.equal(res.status, "timeout");
  assert.match(res.output, /Working on it/);
  await release("work-b");
});

test("a target that exits during the wait is reported as not found", async () => {
  const call = send(admin, { id: "work-c", text: "work" });
  await h.call("wait_output", { id: "work-c", text: "Working on it" });
  await h.call("kill", { id: "work-c" });
  await h.call("gone", { id: "work-c" });
  assert.equal(await call, '{"error":"pane not found: work-c","status":"failed"}');
});

test(
  "a cancelled call stops waiting and its stream ends without an answer",
  { timeout: 120_000 },
  async () => {
    const controller = new AbortController();
    const call = send(watched, { id: "work-d", text: "work" }, { signal: controller.signal });
    await h.call("wait_output", { id: "work-d", text: "Working on it" });
    assert.equal(callStreamsEnded.length, 1);
    controller.abort("no longer needed");
    await assert.rejects(call);
    // Without the cancellation this stream would stay open for the default
    // 600 s wait.
    await callStreamsEnded[0];
    // The endpoint and the session go on serving.
    assert.equal(
      JSON.parse(await send(watched, { id: "work-d", text: "x", wait: false, submit: false }))
        .status,
      "submitted",
    );
    await release("work-d");
  },
);

test("two callers sending to one pane take turns: each gets its own exchange", async () => {
  const third = await connect((await h.call("pane_endpoint", { id: "S::pane-3" })).endpoint.url);
  try {
    // Sent together: the second types only once the first has its answer.
    const [one, two] = (
      await Promise.all([
        send(pane, { id: "pane-2", text: "first caller" }),
        send(third, { id: "pane-2", text: "second caller" }),
      ])
    ).map((t) => JSON.parse(t));
    assert.equal(one.status, "completed", JSON.stringify(one));
    assert.equal(two.status, "completed", JSON.stringify(two));
    assert.match(one.output, /you said: \[From pane-1\] first caller\n/);
    assert.doesNotMatch(one.output, /second caller/);
    assert.match(two.output, /you said: \[From pane-3\] second caller\n/);
    assert.doesNotMatch(two.output, /first caller/);
  } finally {
    await third.client.close();
  }
});

test("a caller waiting for its turn gets a failure when its time limit passes first", async () => {
  const other = await connect((await h.call("admin_endpoint")).endpoint.url);
  try {
    const first = send(admin, { id: "turns-g", text: "work" });
    await h.call("wait_output", { id: "turns-g", text: "Working on it" });
    const second = JSON.parse(await send(other, { id: "turns-g", text: "never typed", timeout_sec: 1 }));
    assert.deepEqual(second, {
      error: "another send_to_pane call to turns-g did not finish within 1 s; nothing was typed",
      status: "failed",
    });
    await release("turns-g");
    const res = JSON.parse(await first);
    assert.equal(res.status, "completed");
    assert.doesNotMatch(res.output, /never typed/);
  } finally {
    await other.client.close();
  }
});

test("an Enter the agent swallowed is pressed again", async () => {
  // "noread" makes the fake agent stop echoing and reading; typed bytes pile
  // up unread, so the first Enter draws no output.
  await noRead("raw-e");
  assert.equal(
    JSON.parse(await send(admin, { id: "raw-e", text: "abc", wait: false })).bytes_written,
    4,
  );
  writeFileSync(h.release, "");
  await send(admin, { id: "raw-e", text: "\x1dEND", submit: false, wait: false });
  // The agent reports what it read: the text and two carriage returns.
  await h.call("wait_output", { id: "raw-e", text: `noread-got 5 ${crc32("abc\r\r")}` });
  rmSync(h.release);
});

test("pane mode types no control character that could erase the frame or submit early", async () => {
  // The target reads raw bytes, so what arrives is exactly what was typed.
  await noRead("S::pane-3");
  const text = "\x15erase\x1b[2K\x7f\x08\rline two\r\nthree\x03\t\u009b2K!\r\n";
  const typed = "[From pane-1] erase[2K\nline two\nthree\t2K!";
  const res = JSON.parse(await send(pane, { id: "pane-3", text, wait: false }));
  assert.equal(res.bytes_written, Buffer.byteLength(typed) + 1);
  writeFileSync(h.release, "");
  await send(admin, { id: "S::pane-3", text: "\x1dEND", submit: false, wait: false });
  // The frame, the cleaned text, the Enter and the repeated Enter; no other
  // carriage return.
  const bytes = Buffer.from(typed + "\r\r");
  await h.call("wait_output", { id: "S::pane-3", text: `noread-got ${bytes.length} ${crc32(bytes)}` });
  rmSync(h.release);
});

test("submit false types without Enter; an empty admin text just presses Enter", async () => {
  const typed = JSON.parse(
    await send(admin, { id: "typing-f", text: "abc", submit: false, wait: false }),
  );
  assert.equal(typed.bytes_written, 3);
  assert.equal(typed.status, "submitted");
  const enter = JSON.parse(await send(admin, { id: "typing-f", text: "", wait: false }));
  assert.equal(enter.bytes_written, 1);
  await h.call("wait_output", { id: "typing-f", text: "you said: abc\r" });
});
