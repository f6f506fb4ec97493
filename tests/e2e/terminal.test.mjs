// A bash tab in the real window: typing reaches the shell and its output is
// drawn, the reported folder titles the tab, a window resize reaches the
// pseudo-terminal, the exit line tells a failed shell from a normal one, and
// closing the tab ends the shell.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { launchApp, invokeInPage, waitFor, waitSplashGone } from "./harness.mjs";

/** The active tab's id and its terminal's buffer text and size, read through the page's probe. */
const terminalState = (driver) =>
  driver.executeScript(`
    const tab = document.querySelector(".chrome-tab.active");
    const id = tab ? tab.dataset.tabId : null;
    const probe = window.__ZORVIK_TERMINAL_PROBE__;
    return {
      id,
      title: tab ? tab.querySelector(".chrome-tab__title").textContent : null,
      text: probe && id ? probe.text(id) : null,
      size: probe && id ? probe.size(id) : null,
    };`);

async function lines(driver) {
  const s = await terminalState(driver);
  return (s.text ?? "").split("\n").map((l) => l.trimEnd());
}

/** Waits for a buffer line matching `re`; returns its match. */
async function waitLine(driver, re, what, ms = 15000) {
  const m = await waitFor(async () => {
    for (const l of await lines(driver)) {
      const hit = re.exec(l);
      if (hit) return hit;
    }
    return null;
  }, ms);
  assert.ok(m, `${what}; buffer:\n${(await lines(driver)).join("\n")}`);
  return m;
}

async function type(driver, text) {
  const input = await driver.findElement(By.css('.terminal-wrapper[style*="block"] .xterm-helper-textarea'));
  await input.sendKeys(text, Key.ENTER);
}

async function openBashTab(driver) {
  await waitFor(async () => (await driver.findElements(By.css('.launchpad-card[data-tool="terminal"]'))).length > 0);
  await driver.findElement(By.css('.launchpad-card[data-tool="terminal"]')).click();
  // The prompt is up once the shell has printed anything.
  assert.ok(
    await waitFor(async () => ((await terminalState(driver)).text ?? "").length > 0, 15000),
    "the shell printed its prompt",
  );
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code !== "ESRCH";
  }
}

test("a bash tab runs a live terminal: input, output, folder, resize, exit line and kill on close", async () => {
  const app = await launchApp();
  const d = app.driver;
  try {
    await openBashTab(d);
    const { id } = await terminalState(d);

    await type(d, "echo zk-$((6*7))");
    await waitLine(d, /^zk-42$/, "the shell's answer is drawn");

    await type(d, "cd /tmp");
    assert.ok(
      await waitFor(async () => (await terminalState(d)).title === "tmp"),
      "the reported folder titles the tab",
    );

    // The size the shell sees is the size the pane shows.
    const before = (await terminalState(d)).size;
    await type(d, "echo size-$(stty size | tr ' ' x)");
    await waitLine(d, new RegExp(`^size-${before.rows}x${before.cols}$`), "stty size matches the pane");

    await d.manage().window().setRect({ width: 1100, height: 700 });
    const after = await waitFor(async () => {
      const s = (await terminalState(d)).size;
      return s.cols !== before.cols && s.rows !== before.rows ? s : null;
    });
    assert.ok(after, "the pane followed the window's new size");
    await type(d, "echo resized-$(stty size | tr ' ' x)");
    await waitLine(d, new RegExp(`^resized-${after.rows}x${after.cols}$`), "stty size follows the resize");

    await type(d, "echo pid-$$");
    const pid = Number((await waitLine(d, /^pid-(\d+)$/, "the shell's pid"))[1]);
    assert.ok(alive(pid));

    // Close the tab through its close button (shown while the pointer is over the tab).
    const tab = await d.findElement(By.css(`.chrome-tab[data-tab-id="${id}"]`));
    await d.actions().move({ origin: tab }).perform();
    await tab.findElement(By.css(".chrome-tab-close")).click();
    assert.ok(await waitFor(async () => !alive(pid), 15000), `bash (pid ${pid}) ended after its tab closed`);
    const probe = await d.executeScript("return window.__ZORVIK_TERMINAL_PROBE__.sessions()");
    assert.deepEqual(probe, [], "the pane was removed with its tab");

    // A shell that fails is reported with its code, one that ends well as normal.
    await openBashTab(d);
    await type(d, "exit 3");
    await waitLine(d, /^\[Process exited with code 3\]$/, "the failed shell's exit line");
    assert.ok(!(await lines(d)).some((l) => l.includes("[Process exited normally]")));
    assert.ok(
      await waitFor(async () => (await d.findElements(By.css(".mird-process-exited-banner"))).length === 1),
      "the exit banner is shown",
    );
    // It sits above the terminal's first row, not over it.
    const clear = await waitFor(() =>
      d.executeScript(`
        const pane = document.querySelector('.terminal-wrapper[style*="block"]');
        const banner = pane.querySelector(".mird-process-exited-banner").getBoundingClientRect();
        const screen = pane.querySelector(".xterm-screen").getBoundingClientRect();
        return banner.bottom <= screen.top ? [banner.bottom, screen.top] : null;`),
    );
    assert.ok(clear, "the exit banner is clear of the first row");
    await d.findElement(By.css(".chrome-tab-new")).click();
    await openBashTab(d);
    await type(d, "exit");
    await waitLine(d, /^\[Process exited normally\]$/, "the normal exit line");
  } finally {
    await invokeInPage(d, "window_close").catch(() => {});
    await app.close();
  }
});

test("a link printed in a bash tab opens through xdg-open with the address as its one argument", async () => {
  // The program takes PATH from the login shell, so the stub goes first on the
  // PATH that the home's profile sets.
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const bin = path.join(home, "stub-bin");
  const record = path.join(home, "xdg-open.record");
  mkdirSync(bin);
  writeFileSync(
    path.join(bin, "xdg-open"),
    `#!/bin/sh\n{ printf 'argc=%s' "$#"; for a in "$@"; do printf ' [%s]' "$a"; done; printf '\\n'; } >> '${record}'\n`,
    { mode: 0o755 },
  );
  writeFileSync(path.join(home, ".profile"), `PATH='${bin}':"$PATH"\nexport PATH\n`);
  const app = await launchApp({ home });
  const d = app.driver;
  const url = "https://example.com/zk-link?a=1&b=$HOME;`id`";
  try {
    await openBashTab(d);
    // Quoted apart so that only the output line holds the whole address.
    await type(d, `clear; echo 'htt''${url.slice(3)}'`);
    await waitLine(d, /^https:\/\/example\.com\/zk-link/, "the address is printed");
    const all = await lines(d);
    const row = all.findIndex((l) => l.startsWith("https://example.com/zk-link"));
    const { size } = await terminalState(d);
    assert.ok(row >= 0 && row < size.rows, "the address is on the visible screen");

    // Point at the middle of the link's cells, then click it (the terminal,
    // not its start-up splash).
    await waitSplashGone(d);
    const screen = await d.findElement(By.css('.terminal-wrapper[style*="block"] .xterm-screen'));
    const rect = await screen.getRect();
    const cellW = rect.width / size.cols;
    const cellH = rect.height / size.rows;
    const x = Math.floor(cellW * 10 - rect.width / 2);
    const y = Math.floor(cellH * (row + 0.5) - rect.height / 2);
    await d.actions().move({ origin: screen, x, y }).perform();
    await d.actions().move({ origin: screen, x: x + 2, y }).perform();
    await d.actions().click().perform();

    const seen = await waitFor(() => {
      const text = existsSync(record) ? readFileSync(record, "utf8") : "";
      return text.endsWith("\n") ? text : "";
    }, 15000);
    assert.equal(seen, `argc=1 [${url}]\n`, "xdg-open got the address, unchanged, as its one argument");

    // A file address opens the folder that holds the file, as "show in
    // folder" does: the percent-encoded path decoded.
    const folder = path.join(home, "My Notes");
    mkdirSync(folder);
    writeFileSync(path.join(folder, "plan.txt"), "p");
    const fileUrl = `file://${encodeURI(path.join(folder, "plan.txt"))}`;
    await type(d, `clear; echo 'fil''${fileUrl.slice(3)}'`);
    await waitLine(d, /^file:\/\/\//, "the file address is printed");
    const fileRow = (await lines(d)).findIndex((l) => l.startsWith("file:///"));
    await d.actions().move({ origin: screen, x, y: Math.floor(cellH * (fileRow + 0.5) - rect.height / 2) }).perform();
    await d.actions().move({ origin: screen, x: x + 2, y: Math.floor(cellH * (fileRow + 0.5) - rect.height / 2) }).perform();
    await d.actions().click().perform();
    const both = await waitFor(() => {
      const text = existsSync(record) ? readFileSync(record, "utf8") : "";
      return text.split("\n").length === 3 ? text : "";
    }, 15000);
    assert.equal(both.split("\n")[1], `argc=1 [${folder}]`, "the file's folder was opened");
  } finally {
    await invokeInPage(d, "window_close").catch(() => {});
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});
