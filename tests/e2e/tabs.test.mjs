// The centre panel in the real window: the new-tab button refuses a sixth
// tab with its toast, tools missing from PATH are dimmed, and a tool card's
// folder button opens the GTK folder chooser, which can be cancelled or used
// to launch the tool in the chosen folder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { By } from "selenium-webdriver";
import { launchApp, invokeInPage, repoRoot, waitFor } from "./harness.mjs";

const zhCN = JSON.parse(
  readFileSync(path.join(repoRoot, "src-ui", "src", "base", "i18n", "locales", "zh-CN.json"), "utf8"),
);

function xdotool(...args) {
  try {
    return execFileSync("xdotool", args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
  } catch (e) {
    if (e.code === "ENOENT") throw new Error("xdotool is needed for this test (scripts/install-deps installs it)");
    return ""; // no matching window
  }
}

/** Visible top-level windows of the application (the main window, then any dialog). */
const appWindows = () => xdotool("search", "--onlyvisible", "--class", "zorvik-cli").split("\n").filter(Boolean);

/** Clicks a folder button and returns the id of the chooser window it opened. */
async function openChooser(driver, selector) {
  const before = appWindows();
  await driver.findElement(By.css(selector)).click();
  const dialog = await waitFor(async () => appWindows().find((w) => !before.includes(w)), 15000);
  assert.ok(dialog, "the GTK folder chooser opened");
  xdotool("windowfocus", "--sync", dialog);
  return dialog;
}

const activeTab = (driver) =>
  driver.executeScript(`
    const t = document.querySelector(".chrome-tab.active");
    return { tool: t.dataset.tool, title: t.querySelector(".chrome-tab__title").textContent };`);

test("the tab strip refuses a sixth tab, and a tool card opens the folder chooser", async () => {
  // Only claude is installed: codex and the others must be dimmed, the terminal never.
  const bin = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-bin-"));
  symlinkSync(path.join(repoRoot, "tests", "fake-agents", "claude"), path.join(bin, "claude"));
  const picked = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-picked-"));
  // The program takes PATH from the login shell, so that is where it is set.
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  writeFileSync(path.join(home, ".profile"), `PATH="${bin}:/usr/local/bin:/usr/bin:/bin"\n`);
  const app = await launchApp({ home });
  const d = app.driver;
  try {
    await waitFor(async () => (await d.findElements(By.css(".launchpad-card"))).length > 0);

    // Four more launchpad tabs make five; the sixth is refused with the toast.
    for (let i = 0; i < 4; i++) await d.findElement(By.css(".chrome-tab-new")).click();
    assert.equal((await d.findElements(By.css(".chrome-tab"))).length, 5);
    await d.findElement(By.css(".chrome-tab-new")).click();
    const toast = await waitFor(async () => {
      const t = await d.findElements(By.css(".toast-notification"));
      return t.length ? t[0].getText() : null;
    });
    assert.equal(toast, zhCN["session.max"]);
    assert.equal((await d.findElements(By.css(".chrome-tab"))).length, 5, "no sixth tab");
    assert.ok(
      await waitFor(async () => (await d.findElements(By.css(".toast-notification"))).length === 0, 10000),
      "the toast goes away",
    );

    // Installed tools from the real PATH probe.
    assert.ok(
      await waitFor(async () =>
        (await d.findElement(By.css('.launchpad-card[data-tool="codex"]')).getAttribute("class")).includes("disabled"),
      ),
      "codex, not on PATH, is dimmed",
    );
    for (const tool of ["claude", "terminal"]) {
      const cls = await d.findElement(By.css(`.launchpad-card[data-tool="${tool}"]`)).getAttribute("class");
      assert.ok(!cls.includes("disabled"), `${tool} is enabled`);
    }
    const before = appWindows();
    await d.findElement(By.css('.launchpad-card[data-tool="codex"] .launchpad-card__folder-btn')).click();
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(appWindows(), before, "a dimmed card's folder button opens nothing");

    // Cancelled with Escape: the tab stays a launchpad.
    // The dialog is a second window of the application; Escape cancels it.
    const first = await openChooser(d, '.launchpad-card[data-tool="terminal"] .launchpad-card__folder-btn');
    xdotool("key", "Escape");
    assert.ok(await waitFor(async () => !appWindows().includes(first), 10000), "Escape closed the chooser");
    assert.deepEqual(await activeTab(d), { tool: "", title: zhCN["tab.new"] });

    // A folder chosen in the chooser: the terminal starts there. The path goes
    // into the location entry whole, pasted from the clipboard (typed key by
    // key it races the entry's completion); the chooser opens on a folder (the
    // home folder, as nothing else is known), where Return on a folder path
    // chooses it: on GTK's own Recent list it did not.
    const copied = await invokeInPage(d, "plugin:clipboard-manager|write_text", { text: picked + "/" });
    assert.ok(copied.ok, copied.error);
    const chooser = await openChooser(d, '.launchpad-card[data-tool="terminal"] .launchpad-card__folder-btn');
    xdotool("key", "ctrl+l");
    xdotool("key", "ctrl+a");
    xdotool("key", "ctrl+v");
    // A completion popup of the entry, when one opens, takes the first Return.
    for (let i = 0; i < 5 && appWindows().includes(chooser); i++) {
      xdotool("key", "Return");
      await waitFor(async () => !appWindows().includes(chooser), 2000);
    }
    const launched = await waitFor(async () => {
      const t = await activeTab(d);
      return t.tool === "terminal" ? t : null;
    }, 15000);
    assert.deepEqual(launched, { tool: "terminal", title: path.basename(picked) });
    const remembered = await d.executeScript(`return localStorage.getItem("zorvik:last-cwd-by-tool")`);
    assert.deepEqual(JSON.parse(remembered), { terminal: picked });
  } finally {
    await invokeInPage(d, "window_close").catch(() => {});
    await app.close();
    rmSync(bin, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
    rmSync(picked, { recursive: true, force: true });
  }
});
