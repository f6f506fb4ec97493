// Key to glyph in the real window: typing at about 35 keys a second into
// `cat` in a bash tab, the time from each key's keydown in the page to the
// first frame drawn after its echo has been written to the terminal. Two
// cases: the window otherwise quiet, and another tab, hidden, printing a
// flood (`seq`) all the while. Prints the median and the 99th percentile of
// each, and the program's memory (its web process included) as the flood
// begins and once the typing through it is done.
//
// Run by scripts/run-benchmarks under Xvfb; prints its figures.
import {
  appMemoryMiB,
  launchApp,
  invokeInPage,
  waitFor,
  startBashTab,
} from "../tests/e2e/harness.mjs";

const KEYS = Number(process.env.ZK_BENCH_KEYS ?? 200);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const shownInput = (d) =>
  d.executeScript(
    `return document.querySelector('.terminal-wrapper[style*="block"] .xterm-helper-textarea')`,
  );

/** Types KEYS letters into the shown tab `id` (running cat); resolves with the sorted latencies. */
async function typeAndMeasure(d, id) {
  const input = await shownInput(d);
  // Keydown times in order, and echoes matched to them in order.
  await d.executeScript(
    `const [id] = arguments;
     const probe = window.__ZORVIK_TERMINAL_PROBE__;
     const st = (window.__zkEcho = { downs: [], lat: [] });
     if (window.__zkEchoOff) window.__zkEchoOff();
     const onKey = (e) => {
       if (e.key.length === 1 && e.key >= "a" && e.key <= "z") st.downs.push(performance.now());
     };
     window.addEventListener("keydown", onKey, true);
     const offWritten = probe.onWritten(id, (chunk) => {
       let n = 0;
       for (const ch of chunk) if (ch >= "a" && ch <= "z") n++;
       if (n === 0) return;
       const now = () => performance.now();
       requestAnimationFrame(() => {
         const drawn = now();
         for (let i = 0; i < n; i++) {
           const t = st.downs[st.lat.length];
           if (t === undefined) break;
           st.lat.push(drawn - t);
         }
       });
     });
     window.__zkEchoOff = () => {
       window.removeEventListener("keydown", onKey, true);
       if (typeof offWritten === "function") offWritten();
     };`,
    id,
  );
  for (let i = 0; i < KEYS; i++) {
    const started = Date.now();
    await input.sendKeys(String.fromCharCode(97 + (i % 26)));
    const left = 28 - (Date.now() - started);
    if (left > 0) await sleep(left);
  }
  await waitFor(
    () => d.executeScript("return window.__zkEcho.lat.length >= arguments[0]", KEYS),
    30000,
  );
  return (await d.executeScript("return window.__zkEcho.lat")).sort((a, b) => a - b);
}

function report(label, lat) {
  const at = (q) => lat[Math.min(lat.length - 1, Math.floor(q * lat.length))];
  console.log(`  ${label}: ${lat.length} keys, keydown to glyph drawn: median ${at(0.5).toFixed(1)} ms, 99th percentile ${at(0.99).toFixed(1)} ms`);
  return at(0.99);
}

const app = await launchApp();
const d = app.driver;
try {
  const id = await startBashTab(d);
  await (await shownInput(d)).sendKeys("cat > /dev/null\n");
  await sleep(500);
  console.log(`echo_window: letters typed into cat in a bash tab, about 35 a second`);
  const quiet = report("quiet window", await typeAndMeasure(d, id));

  // A second tab floods, then goes out of sight behind the first.
  await d.executeScript(`document.querySelector(".chrome-tab-new").click()`);
  const flooder = await startBashTab(d);
  await (await shownInput(d)).sendKeys("seq 1000000000\n");
  await waitFor(
    () =>
      d
        .executeScript("return window.__ZORVIK_TERMINAL_PROBE__.text(arguments[0])", flooder)
        .then((t) => /\n\d{5,}/.test(t ?? "")),
    20000,
  );
  await d.executeScript(`document.querySelector('.chrome-tab[data-tab-id="${id}"]').click()`);
  await sleep(1000);
  const before = appMemoryMiB();
  const flood = report("a hidden tab printing seq", await typeAndMeasure(d, id));
  console.log(`  memory through the flood: ${before.toFixed(0)} MiB, then ${appMemoryMiB().toFixed(0)} MiB`);
  console.log(`  99th percentile, hidden flood against quiet: ${(flood / quiet).toFixed(2)}x`);
} finally {
  await invokeInPage(d, "window_close").catch(() => {});
  await app.close();
}
