// Key to glyph in the real window: typing at about 35 keys a second into
// `cat` in a bash tab, the time from each key's keydown in the page to the
// first frame drawn after its echo has been written to the terminal.
// Prints the median and the 99th percentile.
//
// Run by scripts/run-benchmarks under Xvfb; prints its figures.
import { launchApp, invokeInPage, waitFor, startBashTab } from "../tests/e2e/harness.mjs";

const KEYS = Number(process.env.ZK_BENCH_KEYS ?? 200);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const app = await launchApp();
const d = app.driver;
try {
  const id = await startBashTab(d);
  const input = await d.executeScript(
    `return document.querySelector('.terminal-wrapper[style*="block"] .xterm-helper-textarea')`,
  );
  await input.sendKeys("cat > /dev/null\n");
  await sleep(500);

  // Keydown times in order, and echoes matched to them in order.
  await d.executeScript(
    `const [id] = arguments;
     const probe = window.__ZORVIK_TERMINAL_PROBE__;
     const st = (window.__zkEcho = { downs: [], lat: [] });
     window.addEventListener("keydown", (e) => {
       if (e.key.length === 1 && e.key >= "a" && e.key <= "z") st.downs.push(performance.now());
     }, true);
     probe.onWritten(id, (chunk) => {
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
     });`,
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
    20000,
  );
  const lat = (await d.executeScript("return window.__zkEcho.lat")).sort((a, b) => a - b);
  const at = (q) => lat[Math.min(lat.length - 1, Math.floor(q * lat.length))];
  console.log(`echo_window: ${lat.length} keys typed into cat in a bash tab, about 35 a second`);
  console.log(`  keydown to glyph drawn: median ${at(0.5).toFixed(1)} ms, 99th percentile ${at(0.99).toFixed(1)} ms`);
} finally {
  await invokeInPage(d, "window_close").catch(() => {});
  await app.close();
}
