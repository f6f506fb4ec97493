// How fast the window goes when the user quits with a program running.
//
// A bash tab runs `sleep`; the title bar's close asks, and a real click on
// the question's Close answers it. Two times are taken from that click:
// until the window is unmapped (what the user sees), and until the program
// has exited (its terminals' programs ended behind the hidden window). A
// second case adds a job that ignores the hangup (`nohup sleep &`), which
// only SIGTERM ends. Several rounds each; the median and the worst are
// printed.
//
// Run by scripts/run-benchmarks under Xvfb; prints its figures.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import {
  invokeInPage,
  launchApp,
  screenPoint,
  startBashTab,
  waitFor,
  waitSplashGone,
  xdotool,
} from "../tests/e2e/harness.mjs";
import { processTable, programTree } from "./support/proc.mjs";

const ROUNDS = Number(process.env.ZK_BENCH_ROUNDS ?? 5);

function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^[ZX]/.test(stat.slice(stat.lastIndexOf(")") + 2));
  } catch {
    return false;
  }
}

/** Whether X window `win` is mapped (false once unmapped or destroyed). */
function mapped(win) {
  try {
    return /Map State: IsViewable/.test(
      execFileSync("xwininfo", ["-id", win], {
        encoding: "utf8",
        stdio: ["ignore", "pipe", "ignore"],
      }),
    );
  } catch {
    return false;
  }
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)]} ms, worst ${s[s.length - 1]} ms`;
};

async function round(lines) {
  const app = await launchApp();
  const d = app.driver;
  try {
    const id = await startBashTab(d);
    await waitSplashGone(d);
    for (const line of lines)
      await invokeInPage(d, "mird_terminal_input", {
        sessionId: id,
        data: `${line}\r`,
      });
    const program = programTree(processTable())[0];
    const job = await waitFor(() => {
      const t = processTable();
      const sleeps = programTree(t, program).filter(
        (p) => t.get(p)?.comm === "sleep",
      );
      return sleeps.length === lines.length ? sleeps : null;
    }, 30000);
    if (!job) throw new Error("the tab's jobs did not start");
    const win = xdotool("search", "--onlyvisible", "--class", "zorvik-cli")
      .split("\n")
      .filter(Boolean)[0];

    xdotool(
      "mousemove",
      "--sync",
      ...Object.values(await screenPoint(d, "#t-close")).map(String),
      "click",
      "1",
    );
    const at = await waitFor(
      () => screenPoint(d, ".close-question__close").catch(() => null),
      30000,
    );
    if (!at) throw new Error("the close question did not show");
    xdotool("mousemove", "--sync", String(at.x), String(at.y));
    const t0 = performance.now();
    xdotool("click", "1");
    let unmapped = null;
    let exited = null;
    while (
      performance.now() - t0 < 30000 &&
      (unmapped === null || exited === null)
    ) {
      if (unmapped === null && !mapped(win))
        unmapped = Math.round(performance.now() - t0);
      if (exited === null && !running(program))
        exited = Math.round(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 5));
    }
    const left = job.filter(running);
    if (left.length) throw new Error(`the jobs ${left} outlived the program`);
    return { unmapped, exited };
  } finally {
    await app.close();
  }
}

const cases = [
  { name: "sleep in a bash tab", lines: ["sleep 600"] },
  {
    name: "sleep, and a nohup job",
    lines: ["nohup sleep 600 > /dev/null 2>&1 &", "sleep 600"],
  },
];
for (const c of cases) {
  const unmapped = [];
  const exited = [];
  for (let i = 0; i < ROUNDS; i++) {
    const r = await round(c.lines);
    unmapped.push(r.unmapped);
    exited.push(r.exited);
  }
  console.log(
    `${c.name}: click on Close to window unmapped: ${stats(unmapped)}`,
  );
  console.log(`${c.name}: click on Close to program exited: ${stats(exited)}`);
}
