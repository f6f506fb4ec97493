// What an idle window costs: the CPU time of the program and of its WebKit
// helper processes (web, network, GPU...) over a quiet stretch, first with the
// launchpad shown, then with a bash tab sitting at its prompt. Printed as a
// percentage of one core for each process and for the whole tree.
//
// The window is measured as a user looking at it sees it: focused. Under Xvfb
// with no window manager it may never receive the keyboard focus, in which case
// the page is told it has it (a synthetic focus event), so that everything
// that runs only in a focused window runs here too.
//
// Run by scripts/run-benchmarks under Xvfb; prints its figures.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { launchApp, invokeInPage, waitFor, startBashTab, waitForLaunchpad } from "../tests/e2e/harness.mjs";

const SECONDS = Number(process.env.ZK_IDLE_SECONDS ?? 10);
// The launchpad's one-off intro animations (the brand mark drawing itself)
// end within 5 s of the page mounting; a terminal's cursor stops blinking
// 10 s after its last output. The window is idle after that.
const SETTLE_MS = Number(process.env.ZK_IDLE_SETTLE_MS ?? 6000);
const SETTLE_TERMINAL_MS = Number(process.env.ZK_IDLE_SETTLE_TERMINAL_MS ?? 12000);
let TICKS = 100;
try {
  TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;
} catch {
  // 100 is the value on every Linux this runs on
}

/** pid -> { ppid, comm, ticks } for every process readable now. */
function processTable() {
  const table = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    // The command name is in parentheses and may itself hold spaces or ")".
    const close = stat.lastIndexOf(")");
    const comm = stat.slice(stat.indexOf("(") + 1, close);
    const rest = stat.slice(close + 2).split(" ");
    // rest[0] is field 3 (state): ppid is field 4, utime 14, stime 15.
    table.set(Number(name), {
      ppid: Number(rest[1]),
      comm,
      ticks: Number(rest[11]) + Number(rest[12]),
    });
  }
  return table;
}

/** The program's process and all its descendants (sandbox wrappers included). */
function programTree(table) {
  const children = new Map();
  for (const [pid, p] of table) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(pid);
  }
  const descendants = (root) => {
    const out = [];
    const stack = [root];
    while (stack.length) {
      const pid = stack.pop();
      out.push(pid);
      stack.push(...(children.get(pid) ?? []));
    }
    return out;
  };
  const mine = descendants(process.pid);
  const program = mine.find((pid) => table.get(pid)?.comm === "zorvik-cli");
  if (program === undefined) throw new Error("the zorvik-cli process was not found");
  return descendants(program);
}

async function measure(label) {
  const before = processTable();
  const pids = programTree(before);
  const t0 = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  const after = processTable();
  const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  // Processes started during the stretch count from zero.
  const now = programTree(after);
  const rows = [];
  let total = 0;
  for (const pid of new Set([...pids, ...now])) {
    const a = after.get(pid);
    if (!a) continue; // ended during the stretch: its time is not readable any more
    const used = (a.ticks - (before.get(pid)?.ticks ?? 0)) / TICKS;
    total += used;
    rows.push({ pid, comm: a.comm, pct: (100 * used) / elapsed });
  }
  rows.sort((x, y) => y.pct - x.pct);
  console.log(`  ${label}: ${((100 * total) / elapsed).toFixed(1)} % of one core in total`);
  for (const r of rows)
    if (r.pct >= 0.05 || r.comm === "zorvik-cli" || /WebKit/.test(r.comm))
      console.log(`    ${r.comm.padEnd(18)} pid ${String(r.pid).padEnd(8)} ${r.pct.toFixed(1)} %`);
  return (100 * total) / elapsed;
}

const app = await launchApp();
const d = app.driver;
try {
  await waitForLaunchpad(d);
  const focused = await d.executeScript("return document.hasFocus()");
  if (!focused) await d.executeScript("window.dispatchEvent(new FocusEvent('focus'))");
  const pausedClass = await d.executeScript(
    "return document.documentElement.classList.contains('motion-paused')",
  );
  console.log(
    `idle_cpu: ${SECONDS} s per stretch, after ${SETTLE_MS / 1000} s (launchpad) and` +
      ` ${SETTLE_TERMINAL_MS / 1000} s (bash tab) of rest` +
      ` (window focus: ${focused ? "real" : "synthetic"}; animations paused: ${pausedClass})`,
  );
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const launchpad = await measure("idle launchpad");

  const id = await startBashTab(d);
  // The splash fades once the session has started; then the tab is quiet.
  await waitFor(
    () => d.executeScript("return !document.querySelector('.mird-loading-splash')"),
    20000,
  );
  await new Promise((r) => setTimeout(r, SETTLE_TERMINAL_MS));
  const bash = await measure("idle bash tab");
  console.log(
    `  summary: launchpad ${launchpad.toFixed(1)} %, bash tab ${bash.toFixed(1)} % of one core`,
  );
} finally {
  await invokeInPage(d, "window_close").catch(() => {});
  await app.close();
}
