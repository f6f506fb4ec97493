// Typing into the explorer's rename field in the real window, through the X
// server (xdotool, 20 ms a key as it counts its delay), with a bash tab open
// in a project folder of a few hundred files: for each key, the time from the
// key's event time to the page handling its keydown, and the time between two
// keys handled; and for the last key, the time from its event to the first
// frame drawn after the field took it. A page that takes longer per key than
// the typing falls further behind with every key: the lag of the last key
// shows it (the event times and the page's clock may differ by a few
// milliseconds). One frame a key is the goal.
// Prints medians over a few rounds of 30 keys.
//
// Run by scripts/run-benchmarks under Xvfb; prints its figures.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { launchApp, startBashTab, waitFor } from "../tests/e2e/harness.mjs";

const ROUNDS = Number(process.env.ZK_BENCH_ROUNDS ?? 3);
const FILES = Number(process.env.ZK_BENCH_FILES ?? 300);
const TEXT = "abcdefghijklmnopqrstuvwxyzabcd";
const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];

/** The centre of the first element matching `selector`, in screen pixels. */
async function centre(d, selector) {
  return d.executeScript(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     const r = el.getBoundingClientRect();
     return { x: Math.round(window.screenX + r.x + Math.min(r.width / 2, 60)), y: Math.round(window.screenY + r.y + r.height / 2) };`,
    selector,
  );
}

const app = await launchApp();
try {
  const d = app.driver;
  const project = path.join(app.home, "project");
  mkdirSync(path.join(project, "src"), { recursive: true });
  for (let i = 0; i < FILES; i++) writeFileSync(path.join(project, `file-${String(i).padStart(3, "0")}.ts`), "x");

  const tab = await startBashTab(d);
  await d.executeScript("window.__ZORVIK__.typeInto(arguments[0], arguments[1])", tab, `cd '${project}'\r`);
  const listed = await waitFor(
    () => d.executeScript(`return document.querySelectorAll(".explorer .tree-file").length >= arguments[0]`, FILES),
    20000,
  );
  if (!listed) throw new Error("the explorer did not list the project");
  // Output of the shell settles first: its cursor stops blinking after a while.
  await sleep(2000);

  const win = xdotool("search", "--onlyvisible", "--class", "zorvik-cli").split("\n")[0];
  xdotool("windowfocus", "--sync", win);
  const row = await centre(d, '.explorer .tree-file[data-path$="file-000.ts"]');
  xdotool("mousemove", "--sync", String(row.x), String(row.y), "click", "3");
  await waitFor(() => d.executeScript('return !!document.querySelector(".ctx-menu [data-item=rename]")'), 5000);
  const item = await centre(d, ".ctx-menu [data-item=rename]");
  xdotool("mousemove", "--sync", String(item.x), String(item.y), "click", "1");
  const editing = await waitFor(
    () => d.executeScript('return document.activeElement?.classList.contains("tree-rename-input")'),
    10000,
  );
  if (!editing) throw new Error("the rename field did not take the keyboard");
  await d.executeScript(
    `window.__zkKeys = [];
     window.__zkShown = [];
     window.addEventListener("keydown", (e) => window.__zkKeys.push([e.timeStamp, performance.now()]), true);
     // The first frame after the field took a key: when the key is on screen.
     document.addEventListener("input", () => {
       const n = window.__zkKeys.length;
       requestAnimationFrame(() => window.__zkShown.push([n, performance.now()]));
     }, true);`,
  );
  const gaps = [];
  const lastLags = [];
  const shownLags = [];
  for (let round = 0; round < ROUNDS; round++) {
    // The window idle first, as a person pausing before typing.
    await sleep(3000);
    await d.executeScript("window.__zkKeys.length = 0; window.__zkShown.length = 0");
    xdotool("type", "--delay", "20", TEXT);
    await waitFor(
      () =>
        d.executeScript(
          `return window.__zkKeys.length >= arguments[0] &&
             window.__zkShown.some(([n]) => n >= arguments[0]) &&
             document.activeElement?.value === arguments[1]`,
          TEXT.length,
          TEXT,
        ),
      30000,
    );
    const { keys, shown } = await d.executeScript("return { keys: window.__zkKeys.slice(), shown: window.__zkShown.slice() }");
    for (let i = 1; i < keys.length; i++) gaps.push(keys[i][1] - keys[i - 1][1]);
    const last = keys[keys.length - 1];
    lastLags.push(last[1] - last[0]);
    shownLags.push(shown.find(([n]) => n >= TEXT.length)[1] - last[0]);
    xdotool("key", "ctrl+a", "BackSpace");
  }
  xdotool("key", "Escape");
  console.log(`explorer_typing: ${TEXT.length} keys into the rename field, ${FILES} files listed`);
  console.log(`keys handled apart:     median ${median(gaps).toFixed(1)} ms (typed about 11 ms apart)`);
  console.log(`last key's lag:         median ${median(lastLags).toFixed(1)} ms over ${ROUNDS} rounds`);
  console.log(`last key on screen:     median ${median(shownLags).toFixed(1)} ms after its event`);
} finally {
  await app.close();
}
