// How fast Ctrl+C takes effect on a flood, in the real window.
//
// A bash tab runs `seq` towards infinity; after a second of flooding the page
// types Ctrl+C. Two times are taken from that key: until the `seq` process
// is gone (polled from here), and until the screen is still (the last output
// the pane draws, which ends with bash's next prompt). Several rounds; the
// median and the worst are printed.
//
// Run by scripts/run-benchmarks under Xvfb; prints its figures.
import { execFileSync } from "node:child_process";
import { launchApp, invokeInPage, waitFor, startBashTab } from "../tests/e2e/harness.mjs";

const ROUNDS = Number(process.env.ZK_BENCH_ROUNDS ?? 7);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function seqRunning(bashPid) {
  try {
    const out = execFileSync("pgrep", ["-P", String(bashPid), "-x", "seq"], { encoding: "utf8" });
    return out.trim().length > 0;
  } catch {
    return false;
  }
}

function bashPids() {
  try {
    return execFileSync("pgrep", ["-x", "bash"], { encoding: "utf8" })
      .trim()
      .split("\n")
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], worst: s[s.length - 1] };
};

const before = new Set(bashPids());
const app = await launchApp();
const d = app.driver;
try {
  const id = await startBashTab(d);
  const bash = await waitFor(() => bashPids().find((p) => !before.has(p)) ?? null, 10000);
  if (!bash) throw new Error("the tab's bash was not found");

  // The page records when each piece of output is drawn.
  await d.executeScript(
    `const [id] = arguments;
     const probe = window.__ZORVIK_TERMINAL_PROBE__;
     window.__zkInt = { last: 0, prompts: 0 };
     probe.onWritten(id, (chunk) => {
       window.__zkInt.last = performance.now();
       if (chunk.includes("ZKP>")) window.__zkInt.prompts++;
     });`,
    id,
  );
  const type = (data) =>
    d.executeScript(
      `const t = performance.now();
       return window.__ZORVIK__.invoke("mird_terminal_input", { sessionId: arguments[0], data: arguments[1] }).then(() => t)`,
      id,
      data,
    );
  await type("PS1='ZKP> '\r");
  await sleep(500);

  const gone = [];
  const still = [];
  for (let round = 0; round < ROUNDS; round++) {
    await type("seq 1 999999999999\r");
    if (!(await waitFor(() => seqRunning(bash), 5000, 20))) throw new Error("seq did not start");
    await sleep(1000);
    const prompts = await d.executeScript("return window.__zkInt.prompts");
    const hostT0 = performance.now();
    const sent = type("\x03");
    // Until the child is gone, polled from here while the key travels.
    while (seqRunning(bash)) await sleep(1);
    gone.push(performance.now() - hostT0);
    const pageT0 = await sent;
    // Until the prompt has been drawn and nothing more came for a second.
    await waitFor(
      () => d.executeScript(`return window.__zkInt.prompts > arguments[0]`, prompts),
      30000,
      20,
    );
    for (;;) {
      const last = await d.executeScript("return window.__zkInt.last");
      const now = await d.executeScript("return performance.now()");
      if (now - last > 1000) {
        still.push(last - pageT0);
        break;
      }
      await sleep(100);
    }
  }
  const g = stats(gone);
  const s = stats(still);
  console.log(`interrupt: Ctrl+C on \`seq\` flooding a bash tab, ${ROUNDS} rounds`);
  console.log(`  child gone:      median ${g.median.toFixed(0)} ms, worst ${g.worst.toFixed(0)} ms`);
  console.log(`  screen still:    median ${s.median.toFixed(0)} ms, worst ${s.worst.toFixed(0)} ms`);
} finally {
  await invokeInPage(d, "window_close").catch(() => {});
  await app.close();
}
