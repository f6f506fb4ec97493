// How fast a terminal pane draws a flood of output, in the real window,
// against xterm.js fed the same bytes directly in the same page.
//
// A bash tab runs `yes ... | head -c N` (printable text). A pane round runs
// from the moment the command line is sent to the moment xterm.js has parsed
// the chunk that ends the output, so it covers the whole road: the
// pseudo-terminal, the native reader and batching, the transport to the page,
// the terminal event bus and xterm.js. The same bytes are then written into
// the same terminal directly, as xterm.js is usually fed: each chunk as it
// came, with at most 2 MiB unparsed; and the two are compared, with the
// frames each drew (the pane writes a flood in pieces of about a frame's
// worth, so it draws fewer). Both are measured warm: one untimed round of each
// runs first, since the first flood also pays for compiling xterm.js's parser.
// Rounds alternate (pane, direct, pane, ...) on a quiet machine and then with
// busy loops started by the benchmark itself; the page thread's CPU time per
// MiB is read from /proc for each.
//
// Then the same amount of text is split over the four panes of a four-split
// grid, each printing its share at the same time, and the total bytes drawn
// per second across the four panes are set against the one pane's.
//
// Run by scripts/run-benchmarks under Xvfb; prints its figures.
import {
  launchApp,
  invokeInPage,
  openShellGrid,
  pinCards,
  standInHome,
  waitFor,
  startBashTab,
} from "../tests/e2e/harness.mjs";
import { busyLoops, median, threadSeconds, webProcess } from "./support/proc.mjs";

const MIB = 1024 * 1024;
const BYTES = Number(process.env.ZK_BENCH_MIB ?? 32) * MIB;
// Each round's ratio swings with the machine (the page thread's CPU for the
// same bytes moves by half between rounds here), so the median is of many.
const ROUNDS = Number(process.env.ZK_BENCH_ROUNDS ?? 9);
const BUSY = Number(process.env.ZK_BENCH_BUSY ?? 4);
const LINE = "The quick brown fox jumps over the lazy dog 0123456789 ~!@#$%^&*()_+";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Installed in the page: a pane round that keeps the chunks it parsed, and
// the direct replay of those chunks. The end marker is computed by the
// shell, so the echoed command line never matches it.
const PAGE_HELPERS = `
  const probe = window.__ZORVIK_TERMINAL_PROBE__;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  // Counts the page's frames until the returned function is called.
  const countFrames = () => {
    let n = 0;
    let on = true;
    const tick = () => {
      if (!on) return;
      n++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return () => {
      on = false;
      return n;
    };
  };
  const tailText = (chunk) =>
    typeof chunk === "string" ? chunk.slice(-4096) : new TextDecoder().decode(chunk.subarray(-4096));
  window.__zkPane = (ids, command) => {
    const bench = (window.__zkBench = { received: 0, events: 0, ended: 0, result: null, chunks: [] });
    const t0 = performance.now();
    const frames = countFrames();
    const ends = [];
    for (const id of ids) {
      let tail = "";
      const off = probe.onWrittenBytes(id, async (chunk) => {
        if (ids.length === 1) bench.chunks.push(chunk);
        bench.events++;
        bench.received += chunk.length;
        const seen = tail + tailText(chunk);
        tail = seen.slice(-32);
        if (!seen.includes("ZK-BENCH-END-42")) return;
        off();
        ends.push(performance.now() - t0);
        if (++bench.ended < ids.length) return;
        const parsed = Math.max(...ends);
        await frame();
        bench.result = { parsed, first: Math.min(...ends), drawn: performance.now() - t0, frames: frames() };
      });
    }
    for (const id of ids) window.__ZORVIK__.typeInto(id, command + "\\r");
  };
  window.__zkDirect = (id) => {
    const bench = window.__zkBench;
    const chunks = bench.chunks;
    bench.chunks = [];
    bench.result = null;
    (async () => {
      await probe.write(id, "\\x1bc");
      const t1 = performance.now();
      const frames = countFrames();
      const inflight = [];
      let unparsed = 0;
      for (const c of chunks) {
        while (unparsed >= ${2 * MIB}) {
          const [p, n] = inflight.shift();
          await p;
          unparsed -= n;
        }
        inflight.push([probe.write(id, c), c.length]);
        unparsed += c.length;
      }
      for (const [p] of inflight) await p;
      const parsed = performance.now() - t1;
      await frame();
      bench.result = { parsed, drawn: performance.now() - t1, frames: frames() };
    })();
  };`;

async function result(d, what) {
  const deadline = Date.now() + 15 * 60 * 1000;
  for (;;) {
    if (Date.now() > deadline) throw new Error(`${what}: no end within 15 minutes`);
    await sleep(100);
    const r = await d.executeScript("return window.__zkBench && window.__zkBench.result");
    if (r) return r;
  }
}

/** One pane round and one direct round over the same bytes, with the page thread's CPU of each. */
async function round(d, id, bytes, web) {
  const command = `clear; yes '${LINE}' | head -c ${bytes}; echo; echo ZK-BENCH-END-$((6*7))`;
  let cpu = threadSeconds(web);
  await d.executeScript("window.__zkPane(arguments[0], arguments[1])", [id], command);
  const pane = await result(d, "pane");
  const paneCpu = threadSeconds(web) - cpu;
  cpu = threadSeconds(web);
  await d.executeScript("window.__zkDirect(arguments[0])", id);
  const direct = await result(d, "direct");
  const directCpu = threadSeconds(web) - cpu;
  return { pane: pane.parsed, direct: direct.parsed, paneCpu, directCpu, paneFrames: pane.frames, directFrames: direct.frames };
}

function report(label, rounds, bytes) {
  const mib = bytes / MIB;
  const ratios = rounds.map((r) => r.direct / r.pane);
  const pane = median(rounds.map((r) => r.pane));
  const direct = median(rounds.map((r) => r.direct));
  console.log(`  ${label}: pane throughput / direct, per round: ${ratios.map((x) => x.toFixed(2)).join(" ")}` +
    `  median ${median(ratios).toFixed(2)}`);
  const secs = (key) => rounds.map((r) => (r[key] / 1000).toFixed(2)).join(" ");
  console.log(`    seconds per round: pane ${secs("pane")}; direct ${secs("direct")}`);
  console.log(`    pane ${(pane / 1000).toFixed(2)} s (${(mib / (pane / 1000)).toFixed(1)} MB/s),` +
    ` direct ${(direct / 1000).toFixed(2)} s (${(mib / (direct / 1000)).toFixed(1)} MB/s)`);
  console.log(`    page thread CPU per MiB: pane ${((1000 * median(rounds.map((r) => r.paneCpu))) / mib).toFixed(1)} ms,` +
    ` direct ${((1000 * median(rounds.map((r) => r.directCpu))) / mib).toFixed(1)} ms`);
  // The pane writes a flood in pieces sized to a frame's worth, where xterm.js
  // fed directly draws after every 12 ms of parsing: frames are most of the cost.
  console.log(`    frames drawn per MiB: pane ${(median(rounds.map((r) => r.paneFrames)) / mib).toFixed(1)},` +
    ` direct ${(median(rounds.map((r) => r.directFrames)) / mib).toFixed(1)}`);
  return bytes / MIB / (pane / 1000);
}

let onePaneMBps = 0;
const app = await launchApp();
const d = app.driver;
try {
  const id = await startBashTab(d);
  await d.executeScript(PAGE_HELPERS);
  const web = webProcess();
  console.log(
    `terminal_render: ${BYTES / MIB} MiB of printable text in a bash tab, ${ROUNDS} rounds` +
      ` quiet and ${ROUNDS} with ${BUSY} busy loops, after one warm-up round`,
  );
  await round(d, id, Math.min(BYTES, 8 * MIB), web);
  const quiet = [];
  for (let i = 0; i < ROUNDS; i++) quiet.push(await round(d, id, BYTES, web));
  onePaneMBps = report("quiet", quiet, BYTES);
  const stop = busyLoops(BUSY);
  try {
    const busy = [];
    for (let i = 0; i < ROUNDS; i++) busy.push(await round(d, id, BYTES, web));
    report(`busy (${BUSY} loops)`, busy, BYTES);
  } finally {
    stop();
  }
  console.log("  (MB = 1,048,576 bytes)");
} finally {
  await invokeInPage(d, "window_close").catch(() => {});
  await app.close();
}

// Four panes of a four-split grid, each a bash (the grid's Hermes choice runs
// a stand-in, so that no folder needs choosing), each printing a quarter of
// the text at the same time.
const { home, cleanup } = standInHome(["hermes"]);
const grid = await launchApp({ home });
const g = grid.driver;
try {
  await pinCards(g, ["opencode"], ["four-split"]);
  const ids = await openShellGrid(g);
  await g.executeScript(PAGE_HELPERS);
  const share = Math.floor(BYTES / 4);
  const command = `yes '${LINE}' | head -c ${share}; echo; echo ZK-BENCH-END-$((6*7))`;
  // A warm-up, then the measured run.
  await g.executeScript("window.__zkPane(arguments[0], arguments[1])", ids, command);
  await result(g, "four panes (warm-up)");
  await g.executeScript("window.__zkPane(arguments[0], arguments[1])", ids, command);
  const r = await result(g, "four panes");
  const fourMBps = (4 * share) / MIB / (r.drawn / 1000);
  console.log(`terminal_render (four panes): ${((4 * share) / MIB).toFixed(1)} MiB, a quarter in each pane of a four-split grid`);
  console.log(
    `  first pane done at ${(r.first / 1000).toFixed(2)} s, last at ${(r.parsed / 1000).toFixed(2)} s` +
      ` (next frame drawn at ${(r.drawn / 1000).toFixed(2)} s)`,
  );
  console.log(`  total drawn across four panes: ${fourMBps.toFixed(1)} MB/s`);
  console.log(`  one pane (quiet):              ${onePaneMBps.toFixed(1)} MB/s`);
  console.log(`  ratio (four panes / one pane): ${(fourMBps / onePaneMBps).toFixed(2)}`);
} finally {
  await invokeInPage(g, "window_close").catch(() => {});
  await grid.close();
  cleanup();
}
