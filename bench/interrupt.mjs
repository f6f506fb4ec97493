// How fast Ctrl+C takes effect on a flood, in the real window.
//
// A bash tab runs `seq` towards infinity; after a second of flooding the page
// types Ctrl+C. Two times are taken from that key: until the `seq` process
// is gone (polled from here), and until the screen is still (the last output
// the pane draws, which ends with bash's next prompt). Several rounds; the
// median and the worst are printed, on a quiet machine and then with busy
// loops started by the benchmark itself. Commands are typed the way the pane
// sends keys; Ctrl+C is a key press in the pane's terminal.
//
// Run by scripts/run-benchmarks under Xvfb; prints its figures.
import { readFileSync } from "node:fs";
import { launchApp, invokeInPage, waitFor, startBashTab } from "../tests/e2e/harness.mjs";
import { busyLoops, descendantsNamed, processTable, programTree } from "./support/proc.mjs";

const ROUNDS = Number(process.env.ZK_BENCH_ROUNDS ?? 7);
const BUSY = Number(process.env.ZK_BENCH_BUSY ?? 4);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The `seq` started by the tab's shell, if one runs (not the last round's, ending). */
function seqOf(bashPid) {
  return descendantsNamed(bashPid, "seq").find(running) ?? null;
}

/**
 * Whether a process still runs (a zombie has ended). Read from /proc: a
 * pgrep each millisecond would load the machine this measures.
 */
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^Z/.test(stat.slice(stat.lastIndexOf(")") + 2));
  } catch {
    return false;
  }
}

/** The shells the program started (only its own process tree is looked at). */
function bashPids() {
  const table = processTable();
  return descendantsNamed(programTree(table)[0], "bash", table);
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], worst: s[s.length - 1] };
};

const app = await launchApp();
const d = app.driver;
try {
  const id = await startBashTab(d);
  const bash = await waitFor(() => bashPids()[0] ?? null, 10000);
  if (!bash) throw new Error("the tab's bash was not found");

  // The page records when each piece of output is drawn. It looks at the
  // bytes as they came: decoding the flood to find the prompt would cost
  // the page thread what a pane does not spend.
  await d.executeScript(
    `const [id] = arguments;
     const probe = window.__ZORVIK_TERMINAL_PROBE__;
     const prompt = [...new TextEncoder().encode("ZKP>")];
     const hasPrompt = (chunk) => {
       if (typeof chunk === "string") return chunk.includes("ZKP>");
       for (let at = chunk.indexOf(prompt[0]); at !== -1; at = chunk.indexOf(prompt[0], at + 1))
         if (prompt.every((b, i) => chunk[at + i] === b)) return true;
       return false;
     };
     window.__zkInt = { last: 0, prompts: 0 };
     probe.onWrittenBytes(id, (chunk) => {
       window.__zkInt.last = performance.now();
       if (hasPrompt(chunk)) window.__zkInt.prompts++;
     });`,
    id,
  );
  const type = (data) =>
    d.executeScript(
      `const t = performance.now();
       window.__ZORVIK__.typeInto(arguments[0], arguments[1]);
       return t;`,
      id,
      data,
    );
  // Ctrl+C as the keyboard gives it to the pane's terminal, which sends it on.
  const interrupt = () =>
    d.executeScript(
      `const area = document.querySelector(".terminal-wrapper[style*='block'] .xterm-helper-textarea");
       const key = new KeyboardEvent("keydown", { key: "c", code: "KeyC", ctrlKey: true, bubbles: true, cancelable: true });
       Object.defineProperty(key, "keyCode", { get: () => 67 });
       const t = performance.now();
       area.dispatchEvent(key);
       return t;`,
    );
  await type("PS1='ZKP> '\r");
  await sleep(500);

  const measure = async (label) => {
    const gone = [];
    const still = [];
    for (let round = 0; round < ROUNDS; round++) {
      await type("seq 1 999999999999\r");
      const seq = await waitFor(() => seqOf(bash), 5000, 20);
      if (!seq) throw new Error("seq did not start");
      await sleep(1000);
      const prompts = await d.executeScript("return window.__zkInt.prompts");
      const hostT0 = performance.now();
      const sent = interrupt();
      // Until the child is gone, polled from here while the key travels.
      while (running(seq)) await sleep(1);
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
    console.log(`  ${label}:`);
    console.log(`    child gone:      median ${g.median.toFixed(0)} ms, worst ${g.worst.toFixed(0)} ms`);
    console.log(
      `    screen still:    median ${s.median.toFixed(0)} ms, worst ${s.worst.toFixed(0)} ms` +
        ` (rounds: ${still.map((x) => x.toFixed(0)).join(", ")})`,
    );
  };
  console.log(`interrupt: Ctrl+C on \`seq\` flooding a bash tab, ${ROUNDS} rounds each`);
  await measure("quiet machine");
  const stop = busyLoops(BUSY);
  try {
    await measure(`${BUSY} busy loops`);
  } finally {
    stop();
  }
} finally {
  await invokeInPage(d, "window_close").catch(() => {});
  await app.close();
}
