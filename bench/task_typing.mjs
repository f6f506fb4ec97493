// Typing into a task title in the real window, through the X server
// (xdotool, 20 ms a key as it counts its delay): for each key, the time from
// the key's event time to the page handling its keydown, and the time
// between two keys handled. A page that takes longer per key than the typing
// falls further behind with every key: the lag of the last key shows it
// (the event times and the page's clock may differ by a few milliseconds).
// Prints medians over a few rounds of 36 keys.
//
// Run by scripts/run-benchmarks under Xvfb; prints its figures.
import { execFileSync } from "node:child_process";
import { launchApp, waitFor, waitForLaunchpad } from "../tests/e2e/harness.mjs";

const ROUNDS = Number(process.env.ZK_BENCH_ROUNDS ?? 3);
const TEXT = "abcdefghijklmnopqrstuvwxyzabcdefghij";
const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];

const app = await launchApp();
try {
  const d = app.driver;
  await waitForLaunchpad(d);
  const win = xdotool("search", "--onlyvisible", "--class", "zorvik-cli").split("\n")[0];
  xdotool("windowfocus", "--sync", win);
  const add = await d.executeScript(
    `const r = document.querySelector(".task-add").getBoundingClientRect();
     return { x: Math.round(window.screenX + r.x + r.width / 2), y: Math.round(window.screenY + r.y + r.height / 2) };`,
  );
  xdotool("mousemove", "--sync", String(add.x), String(add.y), "click", "1");
  const editing = await waitFor(
    () => d.executeScript('return document.activeElement?.classList.contains("task-title-input")'),
    10000,
  );
  if (!editing) throw new Error("the new task's title field did not take the keyboard");
  await d.executeScript(
    `window.__zkKeys = [];
     window.addEventListener("keydown", (e) => window.__zkKeys.push([e.timeStamp, performance.now()]), true);`,
  );
  const gaps = [];
  const lastLags = [];
  for (let round = 0; round < ROUNDS; round++) {
    // The window idle first, as a person pausing before typing.
    await sleep(3000);
    await d.executeScript("window.__zkKeys.length = 0");
    xdotool("type", "--delay", "20", TEXT);
    await waitFor(() => d.executeScript("return window.__zkKeys.length >= arguments[0]", TEXT.length), 30000);
    const keys = await d.executeScript("return window.__zkKeys.slice()");
    for (let i = 1; i < keys.length; i++) gaps.push(keys[i][1] - keys[i - 1][1]);
    const last = keys[keys.length - 1];
    lastLags.push(last[1] - last[0]);
    xdotool("key", "ctrl+a", "BackSpace");
  }
  console.log(`keys handled apart:     median ${median(gaps).toFixed(1)} ms (typed about 11 ms apart)`);
  console.log(`last key's lag:         median ${median(lastLags).toFixed(1)} ms over ${ROUNDS} rounds`);
} finally {
  await app.close();
}
