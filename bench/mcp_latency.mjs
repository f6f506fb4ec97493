// tools/call latency through the official MCP client: our endpoint (the real
// program's MCP layer over a real terminal session holding 2000 output
// chunks) against the official SDK's own TypeScript server serving an
// equivalent tool, in the same run. Prints median and 99th percentile in
// milliseconds and the ratio ours / SDK (below 1 means ours is faster).
//
// A second series takes the client's own cost out: a lean client (plain
// keep-alive HTTP POSTs of tools/call) against our endpoint and against a bare
// Beast JSON-RPC server built with the benchmark (bench/support), the floor
// for an HTTP answer on this machine; the ratio is ours / bare.
//
// A third series reads a pane whose 2000 output chunks are real agent CLIs'
// recorded output (tests/fixtures/agent-output) against whoami on the same
// endpoint: what reading a busy agent's screen costs over the cheapest tool.
import http from "node:http";
import { readFileSync } from "node:fs";
import { spawn } from "node:child_process";
import path from "node:path";
import { createInterface } from "node:readline";
import { performance } from "node:perf_hooks";
import { startHarness, connect } from "../tests/mcp/harness.mjs";
import { startReferenceServer, benchmarkChunks } from "../tests/mcp/sdk_reference_server.mjs";

const WARMUP = Number(process.env.MCP_BENCH_WARMUP ?? 50);
const CALLS = Number(process.env.MCP_BENCH_CALLS ?? 500);
// The lean calls are cheap, and a 99th percentile needs many of them to
// stand still from run to run.
const LEAN_CALLS = Number(process.env.MCP_BENCH_LEAN_CALLS ?? 10000);
const PANE = "B::pane-1";
const RECORDED_PANE = "B::pane-2";

// The SDK's server leaves out isError; only the text is compared.
const textOf = (result) => result.content[0].text;

function percentile(sorted, p) {
  const i = Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1);
  return sorted[Math.max(0, i)];
}

const buildDir = process.env.ZORVIK_BUILD_DIR ?? path.resolve("build");
const recordingsDir = new URL("../tests/fixtures/agent-output/", import.meta.url);

// The last `count` chunks of the recorded CLIs' output as a terminal reader
// hands it over: each recording cut into pieces of at most `size` bytes (at
// character boundaries), the recordings in turn, each followed by what a CLI
// writes as it quits (the main screen back, a new line) so that the next one
// starts below it and what was shown before scrolls off into the kept lines.
// The pane ends showing the last recording's exchange.
function recordedChunks(count = 2000, size = 512) {
  const quit = Buffer.from("\x1b[?1049l\x1b[0m\r\n");
  const recordings = ["claude", "codex", "gemini"].map((cli) =>
    Buffer.concat([readFileSync(new URL(`${cli}.bin`, recordingsDir)), quit]),
  );
  const chunks = [];
  while (chunks.length < count) {
    for (const bytes of recordings) {
      for (let at = 0; at < bytes.length;) {
        let end = Math.min(bytes.length, at + size);
        while (end < bytes.length && (bytes[end] & 0xc0) === 0x80) end--;
        chunks.push(bytes.subarray(at, end).toString("utf8"));
        at = end;
      }
    }
  }
  return chunks.slice(-count);
}

// Starts the bare server answering `text`; resolves with its port and a stop.
async function startBareServer(text) {
  const child = spawn(path.join(buildDir, "bench-support", "mcp_bare_server"), [text], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", () => reject(new Error("mcp_bare_server ended")));
  });
  return { port: Number(line.split(" ")[1]), stop: () => child.stdin.end() };
}

// A keep-alive connection that POSTs one JSON-RPC message at a time and reads
// the whole answer.
function leanClient(port, urlPath) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  let sessionId;
  const post = (message) =>
    new Promise((resolve, reject) => {
      const body = JSON.stringify(message);
      const req = http.request(
        {
          host: "127.0.0.1",
          port,
          path: urlPath,
          method: "POST",
          agent,
          headers: {
            host: `127.0.0.1:${port}`,
            "content-type": "application/json",
            accept: "application/json, text/event-stream",
            "content-length": Buffer.byteLength(body),
            ...(sessionId ? { "mcp-session-id": sessionId } : {}),
          },
        },
        (res) => {
          const chunks = [];
          res.on("data", (d) => chunks.push(d));
          res.on("end", () => {
            sessionId ??= res.headers["mcp-session-id"];
            resolve(Buffer.concat(chunks).toString());
          });
        },
      );
      req.on("error", reject);
      req.end(body);
    });
  return { post, close: () => agent.destroy() };
}

// The lean series alternates the two servers call by call (which goes first
// swaps every pair), so that a busy moment of the machine falls on both alike;
// whole rounds of one server then the other let a slow stretch land on one.
async function measureLeanPair(a, b, name, args) {
  let id = 1;
  const run = async (client, times) => {
    const t0 = performance.now();
    const body = await client.post({
      jsonrpc: "2.0",
      id: id++,
      method: "tools/call",
      params: { name, arguments: args },
    });
    if (times) times.push(performance.now() - t0);
    if (!body.includes('"result"')) throw new Error(`unexpected answer: ${body}`);
  };
  for (let i = 0; i < WARMUP; i++) {
    await run(a);
    await run(b);
  }
  const ta = [];
  const tb = [];
  for (let i = 0; i < LEAN_CALLS; i++) {
    if (i & 1) {
      await run(a, ta);
      await run(b, tb);
    } else {
      await run(b, tb);
      await run(a, ta);
    }
  }
  const figures = (times) => {
    times.sort((x, y) => x - y);
    return { median: percentile(times, 50), p99: percentile(times, 99) };
  };
  return [figures(ta), figures(tb)];
}

// Two tools through one client, alternating call by call (which goes first
// swaps every pair), so that a busy moment of the machine falls on both.
async function measurePair(client, [nameA, argsA], [nameB, argsB]) {
  const run = (name, args) => client.callTool({ name, arguments: args });
  for (let i = 0; i < WARMUP; i++) {
    await run(nameA, argsA);
    await run(nameB, argsB);
  }
  const ta = [];
  const tb = [];
  const timed = async (name, args, times) => {
    const t0 = performance.now();
    await run(name, args);
    times.push(performance.now() - t0);
  };
  for (let i = 0; i < CALLS; i++) {
    if (i & 1) {
      await timed(nameA, argsA, ta);
      await timed(nameB, argsB, tb);
    } else {
      await timed(nameB, argsB, tb);
      await timed(nameA, argsA, ta);
    }
  }
  const figures = (times) => {
    times.sort((x, y) => x - y);
    return { median: percentile(times, 50), p99: percentile(times, 99) };
  };
  return [figures(ta), figures(tb)];
}

async function measure(client, name, args) {
  const run = async () => textOf(await client.callTool({ name, arguments: args }));
  for (let i = 0; i < WARMUP; i++) await run();
  const times = [];
  let text = "";
  for (let i = 0; i < CALLS; i++) {
    const t0 = performance.now();
    text = await run();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return { median: percentile(times, 50), p99: percentile(times, 99), bytes: text.length };
}

// The fake agent the pane runs draws on the alternate screen, as the real
// one does; the chunks begin by leaving it and clearing the screen, so that
// the pane shows their last lines as the reference server reads them.
const chunks = benchmarkChunks();
chunks[0] = "\x1b[?1049l\x1b[2J\x1b[H" + chunks[0];
const h = await startHarness();
const reference = await startReferenceServer(new Map([[PANE, chunks]]));
try {
  await h.call("spawn", { id: PANE, program: "claude", tool: "claude" });
  await h.call("wait_output", { id: PANE, text: "\u276f " });
  await h.call("fill", { id: PANE, data: chunks });
  await h.call("spawn", {
    id: RECORDED_PANE,
    program: "claude",
    tool: "claude",
    cols: 100,
    rows: 30,
  });
  await h.call("wait_output", { id: RECORDED_PANE, text: "\u276f " });
  await h.call("fill", { id: RECORDED_PANE, data: recordedChunks() });
  const { endpoint } = await h.call("admin_endpoint");
  const ours = await connect(endpoint.url);
  const sdk = await connect(reference.url);

  // Both must answer the same text for read_pane, or the comparison is void.
  const a = textOf(await ours.client.callTool({ name: "read_pane", arguments: { id: PANE } }));
  const b = textOf(await sdk.client.callTool({ name: "read_pane", arguments: { id: PANE } }));
  if (a !== b) throw new Error("the two servers answer read_pane differently");

  console.log(`mcp_latency: ${CALLS} calls each after ${WARMUP} warm-up calls (milliseconds)`);
  console.log(
    "tool                      ours median  ours p99  sdk median  sdk p99  ratio median  ratio p99",
  );
  for (const [label, name, args] of [
    ["whoami", "whoami", {}],
    ["read_pane (2000 chunks)", "read_pane", { id: PANE }],
  ]) {
    const o = await measure(ours.client, name, args);
    const s = await measure(sdk.client, name, args);
    console.log(
      `${label.padEnd(24)} ${o.median.toFixed(3).padStart(12)} ${o.p99.toFixed(3).padStart(9)} ` +
        `${s.median.toFixed(3).padStart(11)} ${s.p99.toFixed(3).padStart(8)} ` +
        `${(o.median / s.median).toFixed(2).padStart(13)} ${(o.p99 / s.p99).toFixed(2).padStart(10)}`,
    );
  }
  // Reading the recorded agents' pane against whoami, both on our endpoint
  // and alternating call by call as the lean series does.
  {
    const recorded = JSON.parse(
      textOf(await ours.client.callTool({ name: "read_pane", arguments: { id: RECORDED_PANE } })),
    ).output;
    if (process.env.MCP_BENCH_SHOW) console.log(recorded);
    if (!recorded.includes("Hello pane-1, the stand-in model read your message")) {
      throw new Error(`the recorded pane reads wrong:\n${recorded}`);
    }
    const [w, r] = await measurePair(
      ours.client,
      ["whoami", {}],
      ["read_pane", { id: RECORDED_PANE }],
    );
    console.log(
      `\nrecorded agent output (${recorded.split("\n").length} lines, ${recorded.length} characters read), ` +
        `${CALLS} calls each, alternating (milliseconds)`,
    );
    console.log("tool                      median       p99");
    for (const [label, f] of [
      ["whoami", w],
      ["read_pane (recorded)", r],
    ]) {
      console.log(
        `${label.padEnd(24)} ${f.median.toFixed(3).padStart(7)} ${f.p99.toFixed(3).padStart(9)}`,
      );
    }
    console.log(
      `read_pane (recorded) / whoami, median: ${(r.median / w.median).toFixed(2)} (target <= 1.5)`,
    );
  }
  // The lean series: our endpoint and the bare server answering the same text.
  const whoami = textOf(await ours.client.callTool({ name: "whoami", arguments: {} }));
  const bare = await startBareServer(whoami);
  try {
    const oursUrl = new URL(endpoint.url);
    const leanOurs = leanClient(Number(oursUrl.port), oursUrl.pathname);
    await leanOurs.post({
      jsonrpc: "2.0",
      id: 0,
      method: "initialize",
      params: {
        protocolVersion: "2024-11-05",
        capabilities: {},
        clientInfo: { name: "lean", version: "1" },
      },
    });
    const leanBare = leanClient(bare.port, "/mcp");
    const [o, b] = await measureLeanPair(leanOurs, leanBare, "whoami", {});
    console.log(
      `\nlean client, whoami: ${LEAN_CALLS} calls to each server, alternating call by call (milliseconds)`,
    );
    console.log(
      "                          ours median  ours p99  bare median  bare p99  ratio median  ratio p99",
    );
    console.log(
      `${"whoami (lean)".padEnd(24)} ${o.median.toFixed(3).padStart(12)} ${o.p99.toFixed(3).padStart(9)} ` +
        `${b.median.toFixed(3).padStart(12)} ${b.p99.toFixed(3).padStart(9)} ` +
        `${(o.median / b.median).toFixed(2).padStart(13)} ${(o.p99 / b.p99).toFixed(2).padStart(10)}`,
    );
    leanOurs.close();
    leanBare.close();
  } finally {
    bare.stop();
  }
  await ours.client.close();
  await sdk.client.close();
} finally {
  await reference.close();
  await h.close();
}
