// tools/call latency through the official MCP client: our endpoint (the real
// program's MCP layer over a real terminal session holding 2000 output
// chunks) against the official SDK's own TypeScript server serving an
// equivalent tool, in the same run. Prints median and 99th percentile in
// milliseconds and the ratio ours / SDK (below 1 means ours is faster).
import { performance } from "node:perf_hooks";
import { startHarness, connect } from "../tests/mcp/harness.mjs";
import { startReferenceServer, benchmarkChunks } from "../tests/mcp/sdk_reference_server.mjs";

const WARMUP = Number(process.env.MCP_BENCH_WARMUP ?? 50);
const CALLS = Number(process.env.MCP_BENCH_CALLS ?? 500);
const PANE = "B::pane-1";

// The SDK's server leaves out isError; only the text is compared.
const textOf = (result) => result.content[0].text;

function percentile(sorted, p) {
  const i = Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1);
  return sorted[Math.max(0, i)];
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

const h = await startHarness();
const reference = await startReferenceServer(new Map([[PANE, benchmarkChunks()]]));
try {
  await h.call("spawn", { id: PANE, program: "claude", tool: "claude" });
  await h.call("wait_output", { id: PANE, text: "\u276f " });
  await h.call("fill", { id: PANE, chunks: 2000 });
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
  await ours.client.close();
  await sdk.client.close();
} finally {
  await reference.close();
  await h.close();
}
