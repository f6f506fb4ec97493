// What send_to_pane's Enter costs a quiet target: the time from the read
// that brought the typed text to the read that brought its Enter, as the
// target itself saw them (the paste-guarding stand-in, tests/fake-agents,
// logs the time of each read), and the whole call without waiting for the
// answer. Prints median and 99th percentile in milliseconds.
//
// Run it against another build (ZORVIK_BUILD_DIR) to compare.
import { readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { startHarness, connect } from "../tests/mcp/harness.mjs";

const CALLS = Number(process.env.SEND_BENCH_CALLS ?? 40);
const ID = "bench-send";

function percentile(sorted, p) {
  const i = Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1);
  return sorted[Math.max(0, i)];
}

function summary(name, values) {
  const sorted = [...values].sort((a, b) => a - b);
  console.log(
    `${name}: median ${percentile(sorted, 50).toFixed(1)} ms, p99 ${percentile(sorted, 99).toFixed(1)} ms (${sorted.length} calls)`,
  );
}

const record = path.join(tmpdir(), `zorvik-send-bench-${process.pid}-{name}.json`);
const log = record.replace("{name}", "guarded-agent") + ".log";
const h = await startHarness({ env: { FAKE_AGENT_RECORD: record } });
try {
  await h.call("spawn", { id: ID, program: "guarded-agent", tool: "gemini" });
  await h.call("wait_output", { id: ID, text: "Ready" });
  const { client } = await connect((await h.call("admin_endpoint")).endpoint.url);
  const calls = [];
  for (let i = 0; i < CALLS; i++) {
    const text = `bench line ${i}`;
    const start = performance.now();
    await client.callTool({ name: "send_to_pane", arguments: { id: ID, text, wait: false } });
    calls.push(performance.now() - start);
    if (process.env.SEND_BENCH_EACH) console.log(`call ${i}: ${(performance.now() - start).toFixed(0)} ms`);
    await h.call("wait_output", { id: ID, text: `you said: ${text}` });
    await h.call("wait_status", { id: ID, status: "wait_input" });
  }
  await client.close();
  // Each "text" read followed by the "enter" read that submitted it.
  const reads = readFileSync(log, "utf8")
    .split("\n")
    .filter((l) => l.startsWith("read:"))
    .map((l) => {
      const [t, kind] = l.slice(5).split(" ");
      return { t: Number(t) * 1000, kind };
    });
  const delays = [];
  for (let i = 1; i < reads.length; i++) {
    if (reads[i].kind === "enter" && reads[i - 1].kind === "text")
      delays.push(reads[i].t - reads[i - 1].t);
  }
  const lost = reads.filter((r) => r.kind === "text").length - delays.length;
  summary("typed text to Enter, as the target read them", delays);
  summary("send_to_pane without waiting, whole call", calls);
  if (lost) console.log(`${lost} lines had no Enter of their own`);
} finally {
  await h.close();
  for (const end of [".json", ".json.log"])
    rmSync(record.replace("{name}.json", `guarded-agent${end}`), { force: true });
}
