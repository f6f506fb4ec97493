// What the benchmarks read of running processes from /proc: CPU time of
// processes and threads, the program's own process tree, and busy loops
// that load the machine on purpose.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";

let ticksPerSecond = 100;
try {
  ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;
} catch {
  // 100 is the value on every Linux this runs on
}
export const TICKS = ticksPerSecond;

/** The fields of a /proc stat line after the command name: [state, ppid, ...]. */
function statFields(text) {
  const close = text.lastIndexOf(")");
  return { comm: text.slice(text.indexOf("(") + 1, close), rest: text.slice(close + 2).split(" ") };
}

/** pid -> { ppid, comm, ticks } for every process readable now. */
export function processTable() {
  const table = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    const { comm, rest } = statFields(stat);
    // rest[0] is field 3 (state): ppid is field 4, utime 14, stime 15.
    table.set(Number(name), { ppid: Number(rest[1]), comm, ticks: Number(rest[11]) + Number(rest[12]) });
  }
  return table;
}

function descendantsOf(table, root) {
  const children = new Map();
  for (const [pid, p] of table) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(pid);
  }
  const out = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    out.push(pid);
    stack.push(...(children.get(pid) ?? []));
  }
  return out;
}

/**
 * The pids of the program started by this benchmark (the zorvik-cli process
 * below this one) and all its descendants, or of `root`'s tree when given.
 */
export function programTree(table = processTable(), root = undefined) {
  const program =
    root ?? descendantsOf(table, process.pid).find((pid) => table.get(pid)?.comm === "zorvik-cli");
  if (program === undefined) throw new Error("the zorvik-cli process was not found");
  return descendantsOf(table, program);
}

/** The descendants of `root` whose command name is `comm`. */
export function descendantsNamed(root, comm, table = processTable()) {
  return descendantsOf(table, root).filter((pid) => pid !== root && table.get(pid)?.comm === comm);
}

/** CPU seconds of a process tree now (ended processes no longer count). */
export function treeSeconds(pids, table = processTable()) {
  let ticks = 0;
  for (const pid of pids) ticks += table.get(pid)?.ticks ?? 0;
  return ticks / TICKS;
}

/** CPU seconds of one thread (a process's main thread: tid = pid). */
export function threadSeconds(pid, tid = pid) {
  try {
    const { rest } = statFields(readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8"));
    return (Number(rest[11]) + Number(rest[12])) / TICKS;
  } catch {
    return 0;
  }
}

/** The web process that draws the page (the program's WebKitWebProcess). */
export function webProcess() {
  const table = processTable();
  const pid = programTree(table).find((p) => /^WebKitWebProces/.test(table.get(p)?.comm ?? ""));
  if (pid === undefined) throw new Error("the page's web process was not found");
  return pid;
}

/** Starts `n` busy loops; returns the function that ends them. */
export function busyLoops(n) {
  const loops = [];
  for (let i = 0; i < n; i++)
    loops.push(spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
  return () => {
    for (const p of loops) p.kill("SIGKILL");
  };
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
