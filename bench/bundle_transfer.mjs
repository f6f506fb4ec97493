// A 20 MB DOS bundle between the page and the native side, both ways: the
// binary path the bridge uses (bytes in a frame of their own to the page,
// Base64 beside the message text to the native side) against the JSON array
// of numbers per byte. Prints the times of each and their ratio.
//
// Saving is measured both ways in the real window. Reading the JSON way is
// no longer something the bridge does; its cost is the native side writing
// the array (zorvik-invoke prints exactly that reply) plus the page parsing
// an array of the same size.
//
// Run by scripts/run-benchmarks under Xvfb; prints its figures.
import { spawnSync } from "node:child_process";
import path from "node:path";
import { buildDir, launchApp } from "../tests/e2e/harness.mjs";

const MB = Number(process.env.ZK_BENCH_BUNDLE_MB ?? 20);
const app = await launchApp();
const d = app.driver;
const ms = (x) => x.toFixed(0).padStart(6) + " ms";
try {
  await d.executeScript(`return true`);
  const page = await d.executeAsyncScript(
    `const [mb, done] = arguments;
     (async () => {
       const invoke = window.__ZORVIK__.invoke;
       const bytes = new Uint8Array(mb * 1024 * 1024);
       for (let i = 0; i < bytes.length; i += 65536)
         crypto.getRandomValues(bytes.subarray(i, Math.min(i + 65536, bytes.length)));
       const time = async (fn) => { const t = performance.now(); const v = await fn(); return [performance.now() - t, v]; };
       const [saveBinary] = await time(() => invoke("save_jsdos_bundle", { name: "bench.jsdos", data: bytes }));
       const [saveJson] = await time(() => invoke("save_jsdos_bundle", { name: "bench-json.jsdos", data: Array.from(bytes) }));
       const list = await invoke("list_jsdos_bundles", {});
       const entry = list.find((b) => b.name === "bench.jsdos");
       const [readBinary, read] = await time(() => invoke("read_jsdos_bundle", { path: entry.path }));
       let same = read.length === bytes.length;
       for (let i = 0; same && i < bytes.length; i += 4099) same = read[i] === bytes[i];
       const text = JSON.stringify(Array.from(bytes));
       const [parseJson] = await time(() => JSON.parse(text));
       done({ saveBinary, saveJson, readBinary, parseJson, same, path: entry.path, jsonChars: text.length });
     })().catch((e) => done({ error: String(e) }));`,
    MB,
  );
  if (page.error) throw new Error(page.error);
  if (!page.same) throw new Error("the bundle read back differs from the one saved");

  const started = process.hrtime.bigint();
  const r = spawnSync(path.join(buildDir, "zorvik-invoke"), ["read_jsdos_bundle", JSON.stringify({ path: page.path })], {
    env: { ...process.env, HOME: app.home },
    maxBuffer: 1 << 30,
  });
  const nativeJson = Number(process.hrtime.bigint() - started) / 1e6;
  if (r.status !== 0) throw new Error("zorvik-invoke failed: " + r.stdout.toString().slice(0, 200));
  const readJson = nativeJson + page.parseJson;

  console.log(`bundle of ${MB} MB (a JSON array of it is ${(page.jsonChars / 1048576).toFixed(0)} MB of text)`);
  console.log(`save  binary ${ms(page.saveBinary)}   JSON array ${ms(page.saveJson)}   ratio ${(page.saveJson / page.saveBinary).toFixed(1)}x`);
  console.log(`read  binary ${ms(page.readBinary)}   JSON array ${ms(readJson)} (native ${nativeJson.toFixed(0)} + page parse ${page.parseJson.toFixed(0)})   ratio ${(readJson / page.readBinary).toFixed(1)}x`);
} finally {
  await app.close();
}
