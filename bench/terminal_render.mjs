// How fast a terminal pane draws a flood of output, in the real window.
//
// A bash tab runs `yes ... | head -c 64M` (64 MiB of printable text). The
// time runs from the moment the command line is sent to the moment xterm.js
// has processed the chunk that ends the output, so it covers the whole road:
// pseudo-terminal, native reader and batching, the event to the page, the
// terminal event bus and xterm.js. The same chunks are then fed to the same
// xterm.js terminal directly in the page, and the two are compared.
//
// Then the same amount of text is split over the four panes of a four-split
// grid, each printing its share at the same time, and the total bytes drawn
// per second across the four panes are set against the one pane's.
//
// Run by scripts/run-benchmarks under Xvfb; prints its figures.
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchApp, invokeInPage, pinCards, waitFor, startBashTab } from "../tests/e2e/harness.mjs";

const BYTES = Number(process.env.ZK_BENCH_MIB ?? 64) * 1024 * 1024;
const MIB = 1024 * 1024;
const LINE = "The quick brown fox jumps over the lazy dog 0123456789 ~!@#$%^&*()_+";

let onePaneMBps = 0;
const app = await launchApp();
const d = app.driver;
try {
  const id = await startBashTab(d);

  // The end marker is computed by the shell, so the echoed command line never matches it.
  const command = `yes '${LINE}' | head -c ${BYTES}; echo; echo ZK-BENCH-END-$((6*7))`;
  // The measurement runs inside the page; the script polls its progress.
  await d.executeScript(
    `const [id, command] = arguments;
     const probe = window.__ZORVIK_TERMINAL_PROBE__;
     const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
     const bench = (window.__zkBench = { received: 0, events: 0, result: null });
     const chunks = [];
     let tail = "";
     let t0 = 0;
     const off = probe.onWritten(id, async (chunk) => {
       if (!t0) return;
       chunks.push(chunk);
       bench.events++;
       bench.received += chunk.length;
       const seen = tail + chunk;
       tail = seen.slice(-32);
       if (!seen.includes("ZK-BENCH-END-42")) return;
       off();
       const viaPane = performance.now() - t0;
       await frame();
       const viaPaneDrawn = performance.now() - t0;
       // The same chunks straight into the same terminal, keeping no more
       // unparsed text in xterm.js than the pane does (beyond ~50 MB it
       // discards data).
       await probe.write(id, "\\x1bc");
       const t1 = performance.now();
       const inflight = [];
       let unparsed = 0;
       for (const c of chunks) {
         while (unparsed >= ${2 * 1024 * 1024}) {
           const [p, n] = inflight.shift();
           await p;
           unparsed -= n;
         }
         inflight.push([probe.write(id, c), c.length]);
         unparsed += c.length;
       }
       for (const [p] of inflight) await p;
       const direct = performance.now() - t1;
       await frame();
       const directDrawn = performance.now() - t1;
       bench.result = { viaPane, viaPaneDrawn, direct, directDrawn, chunks: chunks.length, total: bench.received };
     });
     t0 = performance.now();
     window.__ZORVIK__.invoke("mird_terminal_input", { sessionId: id, data: command + "\\r" })
       .catch((e) => { bench.result = { error: String(e) }; });`,
    id,
    command,
  );
  let result = null;
  let lastReport = Date.now();
  const deadline = Date.now() + 15 * 60 * 1000;
  while (!result) {
    if (Date.now() > deadline) throw new Error("no end of output within 15 minutes");
    await new Promise((r) => setTimeout(r, 250));
    const bench = await d.executeScript("return window.__zkBench");
    result = bench.result;
    if (!result && Date.now() - lastReport > 10000) {
      lastReport = Date.now();
      console.log(`  ... ${(bench.received / MIB).toFixed(1)} MiB in ${bench.events} events so far`);
    }
  }
  if (result.error) throw new Error(result.error);

  const mbps = (ms) => (BYTES / MIB / (ms / 1000)).toFixed(1);
  console.log(`terminal_render: ${BYTES / MIB} MiB of printable text in a bash tab`);
  console.log(`  output events received: ${result.chunks} (${(result.total / MIB).toFixed(1)} MiB of text)`);
  console.log(
    `  through the pane:  ${(result.viaPane / 1000).toFixed(2)} s  ${mbps(result.viaPane)} MB/s` +
      `  (next frame drawn at ${(result.viaPaneDrawn / 1000).toFixed(2)} s)`,
  );
  console.log(
    `  xterm.js directly: ${(result.direct / 1000).toFixed(2)} s  ${mbps(result.direct)} MB/s` +
      `  (next frame drawn at ${(result.directDrawn / 1000).toFixed(2)} s)`,
  );
  console.log(`  ratio (pane time / direct time): ${(result.viaPane / result.direct).toFixed(2)}`);
  console.log("  (MB = 1,048,576 bytes)");
  onePaneMBps = BYTES / MIB / (result.viaPaneDrawn / 1000);
} finally {
  await invokeInPage(d, "window_close").catch(() => {});
  await app.close();
}

// Four panes of a four-split grid, each a bash (the grid's Hermes choice runs
// a stand-in, so that no folder needs choosing), each printing a quarter of
// the text at the same time.
const bin = mkdtempSync(path.join(os.tmpdir(), "zorvik-bench-bin-"));
writeFileSync(path.join(bin, "hermes"), "#!/bin/sh\nexec bash --norc --noprofile -i\n");
chmodSync(path.join(bin, "hermes"), 0o755);
const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-bench-home-"));
writeFileSync(path.join(home, ".profile"), `PATH='${bin}':"$PATH"\nexport PATH\n`);
const grid = await launchApp({ home });
const g = grid.driver;
try {
  await pinCards(g, ["opencode"], ["four-split"]);
  await g.executeScript('document.querySelector(\'.launchpad-card[data-tool="four-split"]\').click()');
  const tabId = await waitFor(
    () =>
      g.executeScript(
        'return document.querySelectorAll(".multi-agent-pane").length === 4 && document.querySelector(".chrome-tab.active").dataset.tabId',
      ),
    20000,
  );
  if (!tabId) throw new Error("the four-split grid did not open");
  const ids = [1, 2, 3, 4].map((n) => `${tabId}::split-${n}`);
  for (const [i, id] of ids.entries()) {
    await g.executeScript(
      `document.querySelector('.pane-slot-${i + 1} .empty-pane-option[data-tool="hermes"]').click()`,
    );
    const started = await waitFor(
      () => g.executeScript("return !!window.__ZORVIK_TERMINAL_PROBE__?.text(arguments[0])", id),
      20000,
    );
    if (!started) throw new Error(`pane ${i + 1}'s shell did not start`);
  }

  const share = Math.floor(BYTES / 4);
  const command = `yes '${LINE}' | head -c ${share}; echo; echo ZK-BENCH-END-$((6*7))`;
  await g.executeScript(
    `const [ids, command] = arguments;
     const probe = window.__ZORVIK_TERMINAL_PROBE__;
     const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
     const bench = (window.__zkBench = { received: 0, events: 0, ended: 0, result: null });
     let t0 = 0;
     const ends = [];
     for (const id of ids) {
       let tail = "";
       const off = probe.onWritten(id, async (chunk) => {
         if (!t0) return;
         bench.events++;
         bench.received += chunk.length;
         const seen = tail + chunk;
         tail = seen.slice(-32);
         if (!seen.includes("ZK-BENCH-END-42")) return;
         off();
         ends.push(performance.now() - t0);
         if (++bench.ended < ids.length) return;
         await frame();
         bench.result = { last: Math.max(...ends), first: Math.min(...ends), drawn: performance.now() - t0, total: bench.received, events: bench.events };
       });
     }
     t0 = performance.now();
     for (const id of ids)
       window.__ZORVIK__.invoke("mird_terminal_input", { sessionId: id, data: command + "\\r" })
         .catch((e) => { bench.result = { error: String(e) }; });`,
    ids,
    command,
  );
  let result = null;
  let lastReport = Date.now();
  const deadline = Date.now() + 15 * 60 * 1000;
  while (!result) {
    if (Date.now() > deadline) throw new Error("no end of output in all four panes within 15 minutes");
    await new Promise((r) => setTimeout(r, 250));
    const bench = await g.executeScript("return window.__zkBench");
    result = bench.result;
    if (!result && Date.now() - lastReport > 10000) {
      lastReport = Date.now();
      console.log(`  ... ${(bench.received / MIB).toFixed(1)} MiB in ${bench.events} events, ${bench.ended} of 4 panes done`);
    }
  }
  if (result.error) throw new Error(result.error);

  const fourMBps = (4 * share) / MIB / (result.drawn / 1000);
  console.log(`terminal_render (four panes): ${((4 * share) / MIB).toFixed(1)} MiB, a quarter in each pane of a four-split grid`);
  console.log(`  output events received: ${result.events} (${(result.total / MIB).toFixed(1)} MiB of text)`);
  console.log(
    `  first pane done at ${(result.first / 1000).toFixed(2)} s, last at ${(result.last / 1000).toFixed(2)} s` +
      ` (next frame drawn at ${(result.drawn / 1000).toFixed(2)} s)`,
  );
  console.log(`  total drawn across four panes: ${fourMBps.toFixed(1)} MB/s`);
  console.log(`  one pane:                      ${onePaneMBps.toFixed(1)} MB/s`);
  console.log(`  ratio (four panes / one pane): ${(fourMBps / onePaneMBps).toFixed(2)}`);
} finally {
  await invokeInPage(g, "window_close").catch(() => {});
  await grid.close();
  rmSync(home, { recursive: true, force: true });
  rmSync(bin, { recursive: true, force: true });
}
