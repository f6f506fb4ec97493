// The text send_to_pane and read_pane return through the official client, for
// real terminal sessions: an agent that draws its answer again on the rows its
// last one stood on (the same short text sent twice), and a shell whose pane
// is narrowed and widened.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHarness, connect, textOf } from "./harness.mjs";

let h;
let pane; // client of the endpoint of S::pane-1
let admin;

async function call(c, name, args) {
  return JSON.parse(textOf(await c.client.callTool({ name, arguments: args })));
}

async function resize(id, cols, rows) {
  await h.call("invoke", {
    name: "mird_terminal_resize",
    args: { sessionId: id, cols, rows },
  });
}

before(async () => {
  // The stand-ins answer in place, as an inline agent CLI redraws its area.
  h = await startHarness({ env: { FAKE_AGENT_IN_PLACE: "1" } });
  for (const id of ["S::pane-1", "S::pane-2"]) {
    await h.call("spawn", { id, program: "claude", tool: "claude" });
    await h.call("wait_output", { id, text: "\u276f " });
  }
  // A shell without start-up files, its prompt fixed.
  await h.call("spawn", {
    id: "shell-1",
    program: "bash",
    args: ["--norc", "--noprofile", "-i"],
    cols: 40,
    rows: 10,
  });
  await h.call("invoke", {
    name: "mird_terminal_input",
    args: { sessionId: "shell-1", data: "PS1='sh$ '\r" },
  });
  await h.call("wait_output", { id: "shell-1", text: "sh$ " });
  pane = await connect(
    (await h.call("pane_endpoint", { id: "S::pane-1" })).endpoint.url,
  );
  admin = await connect((await h.call("admin_endpoint")).endpoint.url);
});

after(async () => {
  for (const c of [pane, admin]) await c?.client.close();
  await h?.close();
});

test("an answer drawn again where the same text stood is returned whole, each time", async () => {
  const exchange = [
    "\u276f [From pane-1] hi",
    "\u25cf you said: [From pane-1] hi",
    "",
    "\u273b Brewed for 1s",
    "\u276f",
  ].join("\n");
  for (const turn of [1, 2, 3]) {
    const res = await call(pane, "send_to_pane", {
      id: "pane-2",
      text: "hi",
      timeout_sec: 60,
    });
    assert.equal(res.status, "completed", `turn ${turn}`);
    assert.equal(res.output, exchange, `turn ${turn}`);
  }
  // The pane reads as it shows: one exchange, on the rows of the first.
  const read = await call(pane, "read_pane", { id: "pane-2" });
  assert.ok(read.output.endsWith(exchange), read.output);
  assert.equal(read.output.split("you said").length, 2, read.output);
});

test("a narrowed and widened shell pane reads every line whole", async () => {
  // A shell reports no turns: the wait ends at its limit, with the output.
  const sent = await call(admin, "send_to_pane", {
    id: "shell-1",
    text: "echo SOAK-SEND-1 and-a-longer-tail",
    timeout_sec: 3,
  });
  assert.equal(
    sent.output,
    "sh$ echo SOAK-SEND-1 and-a-longer-tail\nSOAK-SEND-1 and-a-longer-tail\nsh$",
  );
  await call(admin, "send_to_pane", {
    id: "shell-1",
    text: "for i in $(seq 10 49); do echo line $i abcdefghijklmnopqrstuvwxyz; done",
    wait: false,
  });
  await h.call("wait_output", {
    id: "shell-1",
    text: "line 49 abcdefghijklmnopqrstuvwxyz\r\n",
  });
  const lines = Array.from(
    { length: 40 },
    (_, i) => `line ${i + 10} abcdefghijklmnopqrstuvwxyz`,
  );

  // Narrowed, each line the shell printed is broken anew, none cut.
  await resize("shell-1", 31, 10);
  let read = await call(admin, "read_pane", {
    id: "shell-1",
    last_n_lines: 2000,
  });
  const narrow = read.output.split("\n");
  assert.ok(
    narrow.every((l) => [...l].length <= 31),
    read.output,
  );
  // The line with the command, 38 columns, on two rows.
  assert.ok(narrow.includes("sh$ echo SOAK-SEND-1 and-a-long"), read.output);
  assert.ok(narrow.includes("er-tail"), read.output);
  for (const l of lines) {
    assert.ok(
      narrow.includes(l.slice(0, 31)) && narrow.includes(l.slice(31)),
      `${l}:\n${read.output}`,
    );
  }

  // Five more changes of width, back to the first: the lines read as printed.
  for (const cols of [40, 25, 40, 31, 40]) await resize("shell-1", cols, 10);
  read = await call(admin, "read_pane", { id: "shell-1", last_n_lines: 2000 });
  const back = read.output.split("\n");
  for (const l of lines) assert.ok(back.includes(l), `${l}:\n${read.output}`);
  assert.ok(
    back.includes("sh$ echo SOAK-SEND-1 and-a-longer-tail"),
    read.output,
  );
});
