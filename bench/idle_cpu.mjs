// What a quiet window costs: the CPU time of the program and of its WebKit
// helper processes (web, network, ...) over a stretch in which nothing is
// touched, as a percentage of one core:
//   - the launchpad;
//   - the launchpad with two tasks in progress on the board (a task stays in
//     progress for hours: its mark must cost no more than 1 % over the
//     launchpad);
//   - a bash tab sitting at its prompt;
//   - a bash tab running a spinner (one character every 50 ms, as an agent
//     shows while it works);
//   - a four-split grid of four idle shells;
//   - an idle bash tab where the desktop turns caret blinking off.
// The programs running in the terminals are not counted, only the window.
//
// In the same run the floor is measured: a bare WebKitGTK window
// (bench/support/xterm_window.cpp) drawing xterm.js with the pane's settings
// (font, size, palette, DOM renderer, no compositing), idle and with the
// same spinner written into it at the same pace.
//
// The spinner and its floor are measured in alternating rounds and compared
// by their medians. For a stretch of seconds at a time, now and then, the
// engine's own threads (its IPC receiver and its frame clock) take several
// times their usual share in the bare window and in ours alike; one
// stretch of each would compare a quiet stretch with a loud one as often
// as not. Within one run single rounds were seen from 0.8 to 2.3 times
// their floor, the bare window's own spinner moving from 11.6 % to 22.9 %,
// so that a median of three still swung by a fifth from run to run; it is
// taken over five. The idle grid, measured against a fixed goal, is
// measured in three stretches and the median taken, for the same reason.
//
// The window is measured as a user looking at it sees it: focused. Under Xvfb
// with no window manager it may never receive the keyboard focus, in which case
// the page is told it has it (a synthetic focus event), so that everything
// that runs only in a focused window runs here too.
//
// Run by scripts/run-benchmarks under Xvfb; prints its figures.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  launchApp,
  invokeInPage,
  openShellGrid,
  pinCards,
  repoRoot,
  standInHome,
  startBashTab,
  waitFor,
  waitSplashGone,
  buildDir,
} from "../tests/e2e/harness.mjs";
import { processTable, programTree, TICKS } from "./support/proc.mjs";

const SECONDS = Number(process.env.ZK_IDLE_SECONDS ?? 10);
// The launchpad's one-off intro animations (the brand mark drawing itself)
// end within 5 s of the page mounting; a terminal's cursor stops blinking
// 10 s after its last output. The window is idle after that.
const SETTLE_MS = Number(process.env.ZK_IDLE_SETTLE_MS ?? 6000);
const SETTLE_TERMINAL_MS = Number(process.env.ZK_IDLE_SETTLE_TERMINAL_MS ?? 12000);
const SPINNER_ROUNDS = Number(process.env.ZK_IDLE_SPINNER_ROUNDS ?? 5);
const GRID_STRETCHES = Number(process.env.ZK_IDLE_GRID_STRETCHES ?? 3);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Bash prints the spinner without starting a program per character.
const SPINNER =
  "s='|/-\\'; i=0; while :; do printf '\\r%s' \"${s:i++%4:1}\"; read -rt 0.05 <> <(:) || :; done";

/** The window's processes in a tree: the program itself and WebKit's helpers. */
const isWindow = (comm) => comm === "zorvik-cli" || comm === "xterm_window" || /^WebKit/.test(comm);

/** Percent of one core used by the window's processes under `root` over SECONDS. */
async function measure(label, root, floor = null) {
  const before = processTable();
  const t0 = process.hrtime.bigint();
  await sleep(SECONDS * 1000);
  const after = processTable();
  const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  const rows = [];
  let total = 0;
  for (const pid of programTree(after, root)) {
    const a = after.get(pid);
    if (!a || !isWindow(a.comm)) continue;
    const used = (a.ticks - (before.get(pid)?.ticks ?? 0)) / TICKS;
    total += used;
    rows.push({ pid, comm: a.comm, pct: (100 * used) / elapsed });
  }
  const pct = (100 * total) / elapsed;
  const versus = floor === null ? "" : `  (floor ${floor.toFixed(1)} %, ratio ${(pct / floor).toFixed(2)})`;
  console.log(`  ${label}: ${pct.toFixed(1)} % of one core${versus}`);
  for (const r of rows.sort((x, y) => y.pct - x.pct))
    if (r.pct >= 0.05) console.log(`    ${r.comm.padEnd(18)} pid ${String(r.pid).padEnd(8)} ${r.pct.toFixed(1)} %`);
  return pct;
}

function floorPage(dir, spin) {
  const xterm = path.join(repoRoot, "src-ui", "node_modules", "@xterm", "xterm");
  const font = path.join(repoRoot, "src-ui", "dist", "fonts", "CascadiaMono-Regular.woff2");
  const file = path.join(dir, `${spin ? "spinner" : "idle"}.html`);
  writeFileSync(
    file,
    `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="file://${xterm}/css/xterm.css">
<style>@font-face { font-family: "CascadiaMono"; src: url("file://${font}") format("woff2"); }
html, body { margin: 0; height: 100%; background: #1a1917; }
#t { position: absolute; left: 344px; top: 98px; width: 1080px; height: 760px; }</style>
<script src="file://${xterm}/lib/xterm.js"></script></head><body><div id="t"></div><script>
document.fonts.load("14px CascadiaMono").finally(() => {
  const term = new Terminal({ fontSize: 14, lineHeight: 1.3, letterSpacing: 0, fontWeight: "400",
    fontWeightBold: "400", allowTransparency: true, customGlyphs: true, rescaleOverlappingGlyphs: true,
    cursorStyle: "bar", cursorBlink: ${spin}, scrollback: 5000,
    fontFamily: "CascadiaMono, 'Ubuntu Mono', 'Noto Sans Mono', 'DejaVu Sans Mono', monospace",
    theme: { background: "#1a1917", foreground: "#e8e4de", cursor: "#e8e4de" } });
  term.open(document.getElementById("t"));
  term.write("user@host:~$ ");
  term.focus();
  ${spin ? `const s = "|/-\\\\"; let i = 0; setInterval(() => term.write("\\r" + s[i++ % 4]), 50);` : ""}
});
</script></body></html>`,
  );
  return file;
}

/** The floor: xterm.js in a bare window, idle or with the spinner, started afresh. */
async function floor(dir, spin) {
  const file = floorPage(dir, spin);
  const proc = spawn(path.join(buildDir, "bench-support", "xterm_window"), [`file://${file}`], {
    stdio: "ignore",
  });
  try {
    await sleep(SETTLE_MS);
    return await measure(`floor, xterm.js ${spin ? "spinner" : "idle"}`, proc.pid);
  } finally {
    proc.kill("SIGTERM");
    await sleep(300);
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/**
 * Makes the page look focused, as the window a user looks at is: with a
 * synthetic focus event where no window manager gave it the real one.
 * True when the focus was real.
 */
async function lookAt(driver) {
  if (await driver.executeScript("return document.hasFocus()")) return true;
  await driver.executeScript("window.dispatchEvent(new FocusEvent('focus'))");
  return false;
}

function programPid() {
  const table = processTable();
  return programTree(table)[0];
}

const floorDir = mkdtempSync(path.join(os.tmpdir(), "zorvik-bench-xterm-"));
const idleFloor = await floor(floorDir, false);

// Four idle shells in a grid: the grid's Hermes choice runs a stand-in bash.
const { home, cleanup } = standInHome(["hermes"]);
const app = await launchApp({ home });
const d = app.driver;
try {
  await pinCards(d, ["opencode"], ["four-split"]);
  const focused = await lookAt(d);
  console.log(
    `idle_cpu: ${SECONDS} s per stretch, after ${SETTLE_MS / 1000} s (launchpad) and` +
      ` ${SETTLE_TERMINAL_MS / 1000} s (terminals) of rest (window focus: ${focused ? "real" : "synthetic"})`,
  );
  const root = programPid();
  await sleep(SETTLE_MS);
  const launchpad = await measure("idle launchpad", root);

  const now = Date.now();
  const working = [1, 2].map((n) => ({ id: `bench-${n}`, title: `Task ${n}`, status: "working", createdAt: now - n }));
  const saved = await invokeInPage(d, "save_tasks", { data: JSON.stringify(working) });
  if (!saved.ok) throw new Error(`save_tasks failed: ${saved.error}`);
  const marked = await waitFor(
    () => d.executeScript('return document.querySelectorAll(".task-check.working").length === 2'),
    10000,
  );
  if (!marked) throw new Error("the two tasks in progress did not show on the board");
  await sleep(SETTLE_MS);
  const tasks = await measure("idle launchpad, two tasks in progress", root);
  await invokeInPage(d, "save_tasks", { data: "[]" });
  await waitFor(() => d.executeScript('return !document.querySelector(".task-check.working")'), 10000);

  await d.executeScript(`document.querySelector('.launchpad-card[data-tool="terminal"]').click()`);
  const id = await waitFor(
    () =>
      d.executeScript(`
        const id = document.querySelector(".chrome-tab.active")?.dataset.tabId;
        return id && window.__ZORVIK_TERMINAL_PROBE__?.text(id) ? id : null;`),
    20000,
  );
  if (!id) throw new Error("the bash tab did not start");
  await waitFor(() => d.executeScript("return !document.querySelector('.mird-loading-splash')"), 20000);
  await sleep(SETTLE_TERMINAL_MS);
  const bash = await measure("idle bash tab", root, idleFloor);

  const floors = [];
  const spinners = [];
  for (let round = 0; round < SPINNER_ROUNDS; round++) {
    floors.push(await floor(floorDir, true));
    // The bare window came and went over ours; ours is looked at again.
    await lookAt(d);
    await d.executeScript("window.__ZORVIK__.typeInto(arguments[0], arguments[1])", id, `${SPINNER}\r`);
    await sleep(2000);
    spinners.push(await measure("spinner tab (a character every 50 ms)", root, floors[round]));
    await d.executeScript("window.__ZORVIK__.typeInto(arguments[0], '\\x03')", id);
    await sleep(1000);
  }
  const spinnerFloor = median(floors);
  const spinner = median(spinners);
  console.log(
    `  spinner over ${SPINNER_ROUNDS} rounds: median ${spinner.toFixed(1)} % against the floor's` +
      ` ${spinnerFloor.toFixed(1)} % (rounds: ${spinners.map((x, i) => (x / floors[i]).toFixed(2)).join(", ")})`,
  );

  await d.executeScript(`document.querySelector(".chrome-tab-new").click()`);
  await openShellGrid(d);
  await waitFor(() => d.executeScript("return !document.querySelector('.mird-loading-splash')"), 20000);
  await sleep(SETTLE_TERMINAL_MS);
  const grids = [];
  for (let i = 0; i < GRID_STRETCHES; i++) grids.push(await measure("idle four-split grid", root));
  const grid = median(grids);
  console.log(
    `  idle four-split grid over ${GRID_STRETCHES} stretches: median ${grid.toFixed(1)} %` +
      ` (stretches: ${grids.map((x) => x.toFixed(1)).join(", ")})`,
  );
  console.log(
    `  summary: launchpad ${launchpad.toFixed(1)} %, with two tasks in progress ${tasks.toFixed(1)} %` +
      ` (goal within 1 % of the launchpad), four-split grid ${grid.toFixed(1)} % (goal under 2 %);` +
      ` bash tab ${(bash / idleFloor).toFixed(2)}x and spinner ${(spinner / spinnerFloor).toFixed(2)}x the floor (goal 1.5x)`,
  );
} finally {
  await invokeInPage(d, "window_close").catch(() => {});
  await app.close();
  cleanup();
  rmSync(floorDir, { recursive: true, force: true });
}

// Where the desktop turns caret blinking off (GTK's settings.ini here, the
// settings daemon on a desktop), WebKit keeps a focused field's caret on by
// drawing the page at every frame unless the program steps in.
{
  const { home: stillHome, cleanup: stillCleanup } = standInHome([]);
  mkdirSync(path.join(stillHome, ".config", "gtk-3.0"), { recursive: true });
  writeFileSync(
    path.join(stillHome, ".config", "gtk-3.0", "settings.ini"),
    "[Settings]\ngtk-cursor-blink = false\n",
  );
  const still = await launchApp({ home: stillHome });
  try {
    const sd = still.driver;
    await startBashTab(sd);
    await waitSplashGone(sd);
    await lookAt(sd);
    await sleep(SETTLE_TERMINAL_MS);
    const tab = await measure("idle bash tab, the desktop's caret not blinking", programPid(), idleFloor);
    console.log(`  summary: idle bash tab with the desktop's caret not blinking ${tab.toFixed(1)} %`);
  } finally {
    await invokeInPage(still.driver, "window_close").catch(() => {});
    await still.close();
    stillCleanup();
  }
}
