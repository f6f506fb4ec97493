// The prompt composer in the real window: opened from the left panel's
// header, a prompt of two lines sent with Ctrl+Enter reaches the bash tab
// and runs there; a pasted image becomes a file whose path is in the draft,
// shows as a thumbnail, and is typed into the terminal with the prompt.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import {
  launchApp,
  invokeInPage,
  openShellGrid,
  pinCards,
  standInHome,
  startBashTab,
  waitFor,
} from "./harness.mjs";

// A 1x1 PNG.
const PNG_B64 =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

const bufferLines = async (driver, id) =>
  String(
    (await driver.executeScript(
      "return window.__ZORVIK_TERMINAL_PROBE__?.text(arguments[0]) ?? ''",
      id,
    )) ?? "",
  )
    .split("\n")
    .map((l) => l.trimEnd());

async function waitLine(driver, id, re, what, ms = 15000) {
  const hit = await waitFor(async () => (await bufferLines(driver, id)).find((l) => re.test(l)), ms);
  assert.ok(hit, `${what}; buffer:\n${(await bufferLines(driver, id)).join("\n")}`);
  return hit;
}

async function openComposer(driver) {
  await driver.findElement(By.css('button[aria-label="Toggle composer"]')).click();
  const area = await waitFor(async () => (await driver.findElements(By.css("textarea.vediva-input")))[0]);
  assert.ok(area, "the composer opened");
  return area;
}

/**
 * Fires the web view's paste event with one image file on its clipboard
 * data, as a clipboard image arrives from the desktop; true when the
 * ordinary paste was cancelled.
 */
const pasteImage = (driver, b64, type) =>
  driver.executeScript(
    `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
     const dt = new DataTransfer();
     dt.items.add(new File([bytes], "shot", { type: arguments[1] }));
     const area = document.querySelector("textarea.vediva-input");
     area.focus();
     const ev = new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true });
     area.dispatchEvent(ev);
     return ev.defaultPrevented;`,
    b64,
    type,
  );

const draft = (driver) =>
  driver.executeScript("return document.querySelector('textarea.vediva-input')?.value ?? null");

test("a two-line prompt sent with Ctrl+Enter runs in the bash tab", async () => {
  const app = await launchApp();
  const d = app.driver;
  try {
    const id = await startBashTab(d);
    const area = await openComposer(d);
    // Plain Enter is a newline in the draft, not a send.
    await area.sendKeys("echo zk-$((40+1))-one", Key.ENTER, "echo zk-$((40+2))-two");
    assert.equal(await draft(d), "echo zk-$((40+1))-one\necho zk-$((40+2))-two");
    assert.equal((await bufferLines(d, id)).some((l) => /^zk-41-one$/.test(l)), false);

    await area.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    // The shell's answers, not the echoed command lines: both lines ran.
    await waitLine(d, id, /^zk-41-one$/, "the first line ran");
    await waitLine(d, id, /^zk-42-two$/, "the second line ran");
    assert.equal(await draft(d), "", "a sent draft is cleared");

    // Nothing to send: the hint shows and the terminal gets nothing more.
    await area.sendKeys("   ", Key.chord(Key.CONTROL, Key.ENTER));
    assert.ok(
      await waitFor(() =>
        d.executeScript("return !!document.querySelector('.vediva-footer .vediva-hint')"),
      ),
      "the empty hint shows",
    );
    assert.equal(await draft(d), "   ");

    // Docked along the bottom, it takes room from the terminal, which refits.
    const rowsBefore = (await d.executeScript("return window.__ZORVIK_TERMINAL_PROBE__.size(arguments[0])", id)).rows;
    await d.findElement(By.css('button[aria-label="Dock composer"]')).click();
    const layout = await waitFor(async () => {
      const l = await d.executeScript(
        `const wrap = document.querySelector('.terminal-wrapper[style*="block"] .mird-xterm-wrap');
         const dock = document.querySelector(".vediva--docked");
         if (!wrap || !dock) return null;
         return { wrapBottom: wrap.getBoundingClientRect().bottom, dockTop: dock.getBoundingClientRect().top,
                  rows: window.__ZORVIK_TERMINAL_PROBE__.size(arguments[0]).rows };`,
        id,
      );
      return l && l.rows < rowsBefore ? l : null;
    });
    assert.ok(layout, "the terminal refitted to fewer rows");
    assert.ok(layout.wrapBottom <= layout.dockTop, `the terminal ends above the dock: ${JSON.stringify(layout)}`);

    // The header button closes it again.
    await d.findElement(By.css('button[aria-label="Toggle composer"]')).click();
    assert.ok(
      await waitFor(async () => (await d.findElements(By.css(".vediva"))).length === 0),
      "the composer closed",
    );
  } finally {
    await app.close();
  }
});

test("an image path in the draft shows its thumbnail and is sent with the prompt", async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-img-"));
  const file = path.join(dir, "shot.png");
  writeFileSync(file, Buffer.from(PNG_B64, "base64"));
  const app = await launchApp();
  const d = app.driver;
  try {
    const id = await startBashTab(d);
    const area = await openComposer(d);
    await area.sendKeys(`echo zk-look ${file} ${dir}/missing.png`);
    const thumbs = await waitFor(() =>
      d.executeScript(
        `return [...document.querySelectorAll(".vediva-thumb")].map((b) => {
           const img = b.querySelector("img");
           return { broken: b.classList.contains("vediva-thumb--broken"),
                    loaded: img.complete && img.naturalWidth === 1 };
         }).filter((t) => t.loaded || t.broken).length === 2 &&
         [...document.querySelectorAll(".vediva-thumb")].map((b) => ({
           broken: b.classList.contains("vediva-thumb--broken"),
           width: b.querySelector("img").naturalWidth }));`,
      ),
    );
    assert.deepEqual(thumbs, [
      { broken: false, width: 1 },
      { broken: true, width: 0 },
    ]);

    await area.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    const line = await waitLine(d, id, /^zk-look /, "the prompt with the paths ran");
    assert.equal(line, `zk-look ${file} ${dir}/missing.png`);
  } finally {
    await app.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("an image the native side refuses leaves the draft as it was", async () => {
  const app = await launchApp();
  const d = app.driver;
  try {
    await startBashTab(d);
    const area = await openComposer(d);
    await area.sendKeys("keep me");
    // The composer logs each refused image; the record says the save has answered.
    await d.executeScript(`
      window.__zkLogged = [];
      const error = console.error.bind(console);
      console.error = (...args) => { window.__zkLogged.push(String(args[0])); error(...args); };`);
    assert.equal(await pasteImage(d, PNG_B64, "image/svg+xml"), true);
    assert.ok(
      await waitFor(() =>
        d.executeScript("return window.__zkLogged.includes('[Vediva] save image failed')"),
      ),
      "the refused image is logged",
    );
    assert.equal(await draft(d), "keep me");
    assert.equal((await d.findElements(By.css(".vediva-thumb"))).length, 0);
  } finally {
    await app.close();
  }
});

test("a pasted image is saved as a private file, shown as a thumbnail and its path sent", async (t) => {
  const tmp = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-tmp-"));
  const app = await launchApp({ env: { TMPDIR: tmp } });
  const d = app.driver;
  try {
    const id = await startBashTab(d);
    const probe = await invokeInPage(d, "save_clipboard_image", { dataBase64: "", extension: "png" });
    if (!probe.ok && /not available in this build/.test(probe.error)) {
      t.skip("the native image store is not part of this build");
      return;
    }
    await openComposer(d);
    await d.findElement(By.css("textarea.vediva-input")).sendKeys("echo zk-image");
    const pasted = await pasteImage(d, PNG_B64, "image/png");
    assert.equal(pasted, true, "an image paste replaces the ordinary paste");

    const dir = path.join(tmp, `zorvik-cli-${process.getuid()}`, "pasted-images");
    const value = await waitFor(async () => {
      const v = await draft(d);
      return v && v.includes(dir) ? v : null;
    });
    assert.ok(value, `the image's path is in the draft: ${await draft(d)}`);
    const m = /^echo zk-image (\S+\.png)$/.exec(value);
    assert.ok(m, `the path follows the text after one space: ${value}`);
    const file = m[1];
    assert.ok(existsSync(file), "the image file exists");
    assert.deepEqual(readFileSync(file), Buffer.from(PNG_B64, "base64"));
    assert.equal(statSync(file).mode & 0o077, 0, "the image file is private");

    assert.ok(
      await waitFor(() =>
        d.executeScript(
          `const img = document.querySelector(".vediva-thumb img");
           return !!img && img.complete && img.naturalWidth === 1 &&
             !img.parentElement.classList.contains("vediva-thumb--broken");`,
        ),
      ),
      "the thumbnail loads through the asset scheme",
    );

    await d.findElement(By.css("textarea.vediva-input")).sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    const line = await waitLine(d, id, /^zk-image \S+\.png$/, "the prompt with the path ran");
    assert.equal(line, `zk-image ${file}`);
  } finally {
    await app.close();
    rmSync(tmp, { recursive: true, force: true });
  }
});

/**
 * What `stty size` answers in each pane (typed into its terminal), with the
 * size the pane's terminal shows and the bottom of its drawing surface.
 */
async function paneSizes(driver, ids, tag) {
  const out = [];
  for (const [i, id] of ids.entries()) {
    const n = i + 1;
    const input = await driver.findElement(By.css(`.pane-slot-${n} .xterm-helper-textarea`));
    await input.sendKeys(`echo ${tag}${n}-$(stty size | tr ' ' x)`, Key.ENTER);
    const line = await waitLine(driver, id, new RegExp(`^${tag}${n}-\\d+x\\d+$`), `pane ${n} answered`);
    const [rows, cols] = line.split("-")[1].split("x").map(Number);
    const shown = await driver.executeScript(
      `const s = window.__ZORVIK_TERMINAL_PROBE__.size(arguments[0]);
       const wrap = document.querySelector(".pane-slot-" + arguments[1] + " .mird-xterm-wrap");
       return { rows: s.rows, cols: s.cols, bottom: wrap.getBoundingClientRect().bottom };`,
      id,
      n,
    );
    out.push({ rows, cols, shown });
  }
  return out;
}

test("with the composer docked, every pane of a 2x2 grid keeps most of its rows, also after a resize and a tab switch", async () => {
  const { home, cleanup } = standInHome(["hermes"]);
  const app = await launchApp({ home });
  const d = app.driver;
  try {
    await d.manage().window().setRect({ width: 1600, height: 900 });
    await pinCards(d, ["opencode"], ["four-split"]);
    const ids = await openShellGrid(d);
    assert.ok(await waitFor(() => d.executeScript("return !document.querySelector('.mird-loading-splash')"), 20000));
    const free = await paneSizes(d, ids, "free");
    for (const p of free) assert.deepEqual([p.rows, p.cols], [p.shown.rows, p.shown.cols]);

    await openComposer(d);
    await d.findElement(By.css('button[aria-label="Dock composer"]')).click();
    const dockTop = () => d.executeScript('return document.querySelector(".vediva--docked")?.getBoundingClientRect().top ?? null');
    assert.ok(await waitFor(dockTop), "the composer docked");

    // A pane gives up at most its share of the dock's room: about half of it
    // in a grid of two rows, so well over half of its rows stay.
    const usable = async (tag) => {
      // The terminals refit once the layout has settled.
      await waitFor(async () => {
        const s = await Promise.all(ids.map((id) => d.executeScript("return window.__ZORVIK_TERMINAL_PROBE__.size(arguments[0])", id)));
        return s.every((x, i) => x.rows < free[i].rows);
      });
      const sizes = await paneSizes(d, ids, tag);
      const top = await dockTop();
      for (const [i, p] of sizes.entries()) {
        assert.deepEqual([p.rows, p.cols], [p.shown.rows, p.shown.cols], `pane ${i + 1}'s terminal and its pty agree`);
        assert.ok(p.rows * 2 > free[i].rows, `pane ${i + 1} keeps a usable size: ${p.rows} of ${free[i].rows} rows`);
        assert.ok(p.shown.bottom <= top, `pane ${i + 1} ends above the dock: ${p.shown.bottom} > ${top}`);
      }
    };
    await usable("dock");

    // Another tab in front while the window changes size, then back to the grid.
    await d.findElement(By.css(".chrome-tab-new")).click();
    assert.ok(await waitFor(() => d.executeScript("return !!document.querySelector('.launchpad-container')")), "a new tab shows the launchpad");
    await d.manage().window().setRect({ width: 1500, height: 860 });
    await d.executeScript(
      `[...document.querySelectorAll(".chrome-tab")].find((t) => t.dataset.tabId === arguments[0]).click()`,
      ids[0].split("::")[0],
    );
    await usable("back");
  } finally {
    await app.close();
    await cleanup();
  }
});

/**
 * Makes xclip the owner of the desktop clipboard with `file` as `type`;
 * resolves with the running xclip once it answers for the clipboard.
 */
async function ownClipboard(file, type) {
  const owner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", type, "-i", file], {
    stdio: "ignore",
  });
  const targets = () => {
    try {
      return execFileSync("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], { encoding: "utf8" });
    } catch {
      return "";
    }
  };
  assert.ok(await waitFor(() => targets().includes(type)), `xclip offers ${type}`);
  return owner;
}

/** Ctrl+V typed on the X display into the window's focused composer. */
async function realCtrlV(driver) {
  await driver.executeScript("document.querySelector('textarea.vediva-input').focus()");
  const win = execFileSync("xdotool", ["search", "--onlyvisible", "--class", "zorvik-cli"], { encoding: "utf8" })
    .trim()
    .split("\n")[0];
  execFileSync("xdotool", ["windowfocus", "--sync", win]);
  execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+v"]);
}

test("an image or text copied on the desktop and pasted with Ctrl+V", async () => {
  const tmp = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-tmp-"));
  const src = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-src-"));
  const png = path.join(src, "f.png");
  writeFileSync(png, Buffer.from(PNG_B64, "base64"));
  const text = path.join(src, "t.txt");
  writeFileSync(text, "zk-text-paste");
  const app = await launchApp({ env: { TMPDIR: tmp } });
  const d = app.driver;
  let owner;
  try {
    await startBashTab(d);
    await openComposer(d);
    const dir = path.join(tmp, `zorvik-cli-${process.getuid()}`, "pasted-images");
    const saved = () => (existsSync(dir) ? readdirSync(dir) : []);

    // Text stays an ordinary paste: the text goes in, no image is saved.
    owner = await ownClipboard(text, "UTF8_STRING");
    await realCtrlV(d);
    assert.ok(await waitFor(async () => (await draft(d)) === "zk-text-paste"), `the text was pasted: ${await draft(d)}`);
    assert.deepEqual(saved(), []);
    owner.kill();

    // An image becomes a private file whose path goes into the draft.
    await d.findElement(By.css("textarea.vediva-input")).sendKeys(Key.END, " ");
    owner = await ownClipboard(png, "image/png");
    await realCtrlV(d);
    const value = await waitFor(async () => {
      const v = await draft(d);
      return v && v.includes(dir) ? v : null;
    });
    assert.ok(value, `the image's path is in the draft: ${await draft(d)}`);
    const m = /^zk-text-paste (\S+\.png)$/.exec(value);
    assert.ok(m, value);
    assert.deepEqual(saved(), [path.basename(m[1])]);
    assert.deepEqual(readFileSync(m[1]), Buffer.from(PNG_B64, "base64"), "the clipboard's PNG bytes, unchanged");
    assert.equal(statSync(m[1]).mode & 0o077, 0, "the image file is private");
    assert.ok(
      await waitFor(() =>
        d.executeScript(
          `const img = document.querySelector(".vediva-thumb img");
           return !!img && img.complete && img.naturalWidth === 1;`,
        ),
      ),
      "its thumbnail shows",
    );
  } finally {
    owner?.kill();
    await app.close();
    for (const dir of [tmp, src]) rmSync(dir, { recursive: true, force: true });
  }
});

test("a desktop image larger than an image file may be is refused at once, with the save's words", async () => {
  const tmp = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-tmp-"));
  const src = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-src-"));
  // A PNG's signature and header, then noise: one byte more than an image file may hold.
  const limit = 26214400;
  const big = Buffer.alloc(limit + 1);
  Buffer.from(PNG_B64, "base64").copy(big);
  for (let i = 64; i + 4 <= big.length; i += 4) big.writeUInt32LE((i * 2654435761) >>> 0, i);
  const png = path.join(src, "big.png");
  writeFileSync(png, big);
  const refusal = `Image too large: ${big.length} bytes (max ${limit})`;
  const app = await launchApp({ env: { TMPDIR: tmp } });
  const d = app.driver;
  let owner;
  try {
    await d.manage().setTimeouts({ script: 600000 });
    await startBashTab(d);
    await openComposer(d);
    owner = await ownClipboard(png, "image/png");
    // The shell refuses the image itself: the page never receives its bytes.
    const read = await d.executeAsyncScript(
      `const done = arguments[0];
       window.__ZORVIK__.invoke("plugin:clipboard-manager|read_image").then(
         (v) => done({ ok: true, length: typeof v === "string" ? v.length : null }),
         (e) => done({ ok: false, error: String(e) }));`,
    );
    assert.deepEqual(read, { ok: false, error: refusal });

    // Ctrl+V in the composer: the page shows the refusal's words in the
    // composer and logs it as a failed save; neither the draft nor the image
    // folder changes.
    await d.findElement(By.css("textarea.vediva-input")).sendKeys("keep me");
    await d.executeScript(`
      window.__zkLogged = [];
      const error = console.error.bind(console);
      console.error = (...args) => { window.__zkLogged.push(args.map(String).join(" ")); error(...args); };`);
    await realCtrlV(d);
    const shown = await waitFor(
      () => d.executeScript("return document.querySelector('.vediva [role=alert]')?.textContent ?? null"),
      120000,
      20,
    );
    assert.equal(shown, refusal, "the composer shows why the image was not pasted");
    const logged = await d.executeScript(
      "return window.__zkLogged.find((l) => l.startsWith('[Vediva] save image failed'))",
    );
    assert.equal(logged, `[Vediva] save image failed ${refusal}`);
    assert.equal(await draft(d), "keep me");
    const dir = path.join(tmp, `zorvik-cli-${process.getuid()}`, "pasted-images");
    assert.deepEqual(existsSync(dir) ? readdirSync(dir) : [], []);
  } finally {
    owner?.kill();
    await app.close();
    for (const dir of [tmp, src]) rmSync(dir, { recursive: true, force: true });
  }
});

test("a large desktop image from xclip, which serves one reader at a time, is read once and pasted whole", async () => {
  const tmp = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-tmp-"));
  const src = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-src-"));
  // A PNG's signature and header, then noise: 20 MiB, under the 25 MiB an
  // image file may hold, and far more than one transfer of the display
  // carries, so that xclip is busy with one reader for a while.
  const big = Buffer.alloc(20 * 1024 * 1024);
  Buffer.from(PNG_B64, "base64").copy(big);
  for (let i = 64; i + 4 <= big.length; i += 4) big.writeUInt32LE((i * 2654435761) >>> 0, i);
  const png = path.join(src, "shot.png");
  writeFileSync(png, big);
  const app = await launchApp({ env: { TMPDIR: tmp } });
  const d = app.driver;
  let owner;
  try {
    await startBashTab(d);
    await openComposer(d);
    await d.findElement(By.css("textarea.vediva-input")).sendKeys("look at");
    owner = await ownClipboard(png, "image/png");
    // Whether the web view's own paste went ahead beside the shell's read:
    // that second reader is what xclip leaves waiting.
    await d.executeScript(`
      window.__zkPastes = [];
      window.addEventListener("paste", (e) => window.__zkPastes.push(e.defaultPrevented));`);
    await realCtrlV(d);
    const dir = path.join(tmp, `zorvik-cli-${process.getuid()}`, "pasted-images");
    const value = await waitFor(async () => {
      const v = await draft(d);
      return v && v.includes(dir) ? v : null;
    }, 120000);
    assert.ok(value, `the image's path is in the draft: ${await draft(d)}`);
    const m = /^look at (\S+\.png)$/.exec(value);
    assert.ok(m, value);
    assert.ok(readFileSync(m[1]).equals(big), "the clipboard's PNG bytes, whole and unchanged");
    assert.deepEqual(await d.executeScript("return window.__zkPastes"), [true], "only the shell read the clipboard");
  } finally {
    owner?.kill();
    await app.close();
    for (const dir of [tmp, src]) rmSync(dir, { recursive: true, force: true });
  }
});
