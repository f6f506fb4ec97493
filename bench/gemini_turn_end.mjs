// How soon send_to_pane's wait ends after a Gemini CLI pane's turn: the
// stand-in agent plays the real Gemini CLI's recorded turn
// (tests/fixtures/agent-output/gemini.bin) for each line typed and logs the
// time of its last byte; the figure is the time from that byte to the
// answer of send_to_pane (wait true), and to the first list_panes that reads
// the pane idle. Prints median and worst in seconds (target: within 3 s).
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { connect, repoRoot, startHarness } from "../tests/mcp/harness.mjs";

const ROUNDS = Number(process.env.GEMINI_BENCH_ROUNDS ?? 10);
const T = "7f8091a2-b3c4-4d5e-8f60-718293a4b5c6";
const TARGET = `${T}::pane-2`;

const dir = mkdtempSync(path.join(tmpdir(), "zorvik-gemini-bench-"));
const record = path.join(dir, "gemini.json");
const h = await startHarness({
  env: {
    FAKE_AGENT_REPLAY: path.join(repoRoot, "tests", "fixtures", "agent-output", "gemini.bin"),
    FAKE_AGENT_RECORD: record,
  },
});
const textOf = (r) => r.content[0].text;
const turnEnds = () =>
  readFileSync(`${record}.log`, "utf8")
    .split("\n")
    .filter((l) => l.startsWith("turn-end:"))
    .map((l) => Number(l.slice("turn-end:".length)) * 1000);

try {
  await h.call("spawn", { id: TARGET, program: "gemini", tool: "gemini", cols: 100, rows: 30 });
  await h.call("wait_output", { id: TARGET, text: "\x1b]0;\u25c7  Ready" });
  const { endpoint } = await h.call("pane_endpoint", { id: `${T}::pane-1` });
  const { client } = await connect(endpoint.url);
  const answers = [];
  const idles = [];
  for (let i = 0; i < ROUNDS; i++) {
    const reply = JSON.parse(
      textOf(
        await client.callTool(
          { name: "send_to_pane", arguments: { id: "pane-2", text: `round ${i}`, timeout_sec: 600 } },
          undefined,
          { timeout: 700000 },
        ),
      ),
    );
    const answered = Date.now();
    if (reply.status !== "completed") throw new Error(JSON.stringify(reply));
    for (;;) {
      const panes = JSON.parse(textOf(await client.callTool({ name: "list_panes", arguments: {} })));
      if (panes.find((p) => p.id === "pane-2")?.state === "idle") break;
      await new Promise((r) => setTimeout(r, 50));
    }
    const idle = Date.now();
    const end = turnEnds()[i];
    answers.push((answered - end) / 1000);
    idles.push((idle - end) / 1000);
  }
  await client.close();
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return `median ${s[Math.floor(s.length / 2)].toFixed(2)} s, worst ${s[s.length - 1].toFixed(2)} s`;
  };
  console.log(`gemini_turn_end: ${ROUNDS} turns of the recorded Gemini CLI 0.61 output`);
  console.log(`send_to_pane answered after the turn's last byte: ${stats(answers)} (target <= 3 s)`);
  console.log(`list_panes reads idle after the turn's last byte:  ${stats(idles)}`);
} finally {
  await h.close();
  rmSync(dir, { recursive: true, force: true });
}
