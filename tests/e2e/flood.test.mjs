// A program that floods its terminal is held back by the page's drawing
// speed: memory levels off instead of growing with everything the program
// writes, and an interrupt takes effect at once.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { By, Key } from "selenium-webdriver";
import { binary, launchApp, waitFor } from "./harness.mjs";

function rssKiB(pid) {
  try {
    const m = /VmRSS:\s+(\d+)/.exec(
      readFileSync(`/proc/${pid}/status`, "utf8"),
    );
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

/** Resident memory of the application and its web processes, in MiB. */
function appMemoryMiB() {
  const app = execFileSync("pgrep", ["-f", "-n", binary]).toString().trim();
  let children = [];
  try {
    children = execFileSync("pgrep", ["-P", app]).toString().trim().split("\n");
  } catch {
    // no helper processes yet
  }
  return [app, ...children].reduce((sum, pid) => sum + rssKiB(pid), 0) / 1024;
}

const bufferText = (driver) =>
  driver.executeScript(`
    const tab = document.querySelector(".chrome-tab.active");
    const probe = window.__ZORVIK_TERMINAL_PROBE__;
    return tab && probe ? probe.text(tab.dataset.tabId) : "";`);

test("a flooding program is held back and can be interrupted", async () => {
  const app = await launchApp();
  try {
    const { driver } = app;
    const card = By.css('.launchpad-card[data-tool="terminal"]');
    assert.ok(
      await waitFor(async () => (await driver.findElements(card)).length > 0),
    );
    await driver.findElement(card).click();
    assert.ok(
      await waitFor(
        async () => ((await bufferText(driver)) ?? "").length > 0,
        15000,
      ),
    );
    const input = await driver.findElement(
      By.css('.terminal-wrapper[style*="block"] .xterm-helper-textarea'),
    );

    await input.sendKeys(
      "yes zk-flood-0123456789abcdefghijklmnopqrstuvwxyz",
      Key.ENTER,
    );
    assert.ok(
      await waitFor(async () =>
        (await bufferText(driver)).includes("zk-flood"),
      ),
    );
    // Once every buffer on the way is full, memory levels off: it rises and
    // falls with the page's garbage collection but does not climb.
    // Unthrottled, this flood climbs by a gigabyte or more over these 20 s.
    await new Promise((r) => setTimeout(r, 5000));
    const samples = [];
    for (let i = 0; i < 40; i++) {
      samples.push(appMemoryMiB());
      await new Promise((r) => setTimeout(r, 500));
    }
    const median = (xs) =>
      [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const early = median(samples.slice(0, 10));
    const late = median(samples.slice(-10));
    assert.ok(
      late - early < 600,
      `memory climbed from ${early} MiB to ${late} MiB`,
    );

    // Interrupt through the same command the pane sends keys with.
    const stop = await driver.executeAsyncScript(`const done = arguments[0];
      const id = document.querySelector(".chrome-tab.active").dataset.tabId;
      window.__ZORVIK__.invoke("mird_terminal_input", { sessionId: id, data: "\\x03" })
        .then(() => done("ok"), (e) => done(String(e)));`);
    assert.equal(stop, "ok");
    await input.sendKeys("echo zk-after-$((2+3))", Key.ENTER);
    const after = await waitFor(
      async () => (await bufferText(driver)).includes("zk-after-5"),
      30000,
    );
    assert.ok(
      after,
      `the tab answers again after the flood is stopped:\n${(await bufferText(driver)).slice(-600)}`,
    );
  } finally {
    await app.close();
  }
});
