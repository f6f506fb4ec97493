// Text carets in the real window. A terminal draws its own cursor; the caret
// of the field that catches its keys is never seen, and while such a field
// has the focus the shell keeps carets from blinking (each blink costs the
// page a frame): the page tells it, once per change. Where the desktop asks
// for a still caret, a text field's caret stays on, read from the display
// itself. (Told "no blink", WebKit would keep it on by drawing the page at
// every frame; the shell's own test checks it is never told so.)
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { By } from "selenium-webdriver";
import {
  launchApp,
  invokeInPage,
  openShellGrid,
  pinCards,
  screenShot,
  standInHome,
  startBashTab,
  waitFor,
  waitSplashGone,
} from "./harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A HOME whose desktop settings (GTK's settings.ini) hold `ini`. */
function desktopHome(ini) {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-caret-"));
  mkdirSync(path.join(home, ".config", "gtk-3.0"), { recursive: true });
  writeFileSync(path.join(home, ".config", "gtk-3.0", "settings.ini"), `[Settings]\n${ini}\n`);
  return home;
}

/** The screen's pixels inside the composer's field, its border left out. */
async function fieldPixels(driver) {
  const box = await driver.executeScript(`
    const r = document.querySelector("textarea.vediva-input").getBoundingClientRect();
    return { x: Math.round(r.x + window.screenX) + 4, y: Math.round(r.y + window.screenY) + 4,
             w: Math.round(r.width) - 8, h: Math.round(r.height) - 8 };`);
  const shot = screenShot();
  const out = [];
  for (let y = box.y; y < box.y + box.h; y++)
    for (let x = box.x; x < box.x + box.w; x++) out.push(shot.pixel(x, y).join(","));
  return out;
}

/** The distinct looks of the field over about two seconds. */
async function looks(driver) {
  const seen = new Map();
  const end = Date.now() + 2000;
  while (Date.now() < end) {
    const px = await fieldPixels(driver);
    seen.set(px.join("/"), px);
    await sleep(100);
  }
  return [...seen.values()];
}

const differing = (a, b) => a.filter((p, i) => p !== b[i]).length;

/**
 * Opens a bash tab and the composer; focuses the terminal, then the
 * composer's field; returns what `check` found.
 */
async function inDesktop(ini, check) {
  const home = desktopHome(ini);
  const app = await launchApp({ home });
  const d = app.driver;
  try {
    await startBashTab(d);
    await waitSplashGone(d);
    await d.findElement(By.css('button[aria-label="Toggle composer"]')).click();
    const field = await waitFor(async () => (await d.findElements(By.css("textarea.vediva-input")))[0]);
    assert.ok(field, "the composer opened");
    await d.findElement(By.css('.terminal-wrapper[style*="block"] .xterm-screen')).click();
    assert.equal(
      await d.executeScript("return document.activeElement?.hasAttribute('data-zorvik-unseen-caret')"),
      true,
      "the terminal's key catcher has the focus and is marked",
    );
    // The native side hears of it after the focus has settled; nothing on
    // the page shows when it has.
    await sleep(1500);
    await field.click();
    return await check(d, field);
  } finally {
    await invokeInPage(d, "window_close").catch(() => {});
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
}

test("where the desktop's caret does not blink, a text field's caret stays on", async () => {
  await inDesktop("gtk-cursor-blink = false", async (d, field) => {
    await field.sendKeys("hello");
    const typed = await looks(d);
    assert.equal(typed.length, 1, "the caret does not blink");
    await d.executeScript("document.activeElement.blur()");
    await sleep(300);
    assert.ok(differing(typed[0], await fieldPixels(d)) > 0, "the caret is on");
  });
});

test("the page tells the shell once per change when a terminal's key catcher takes or leaves the focus", async () => {
  const { home, cleanup } = standInHome(["hermes"]);
  const app = await launchApp({ home });
  const d = app.driver;
  try {
    await pinCards(d, ["opencode"], ["four-split"]);
    await openShellGrid(d);
    assert.ok(await waitFor(() => d.executeScript("return !document.querySelector('.mird-loading-splash')"), 20000));
    await d.findElement(By.css('button[aria-label="Toggle composer"]')).click();
    assert.ok(await waitFor(() => d.executeScript("return !!document.querySelector('textarea.vediva-input')")));
    // Moves the focus and lets it settle; the bridge speaks once it has.
    const focus = async (js) => {
      await d.executeScript(js);
      await sleep(200);
    };
    // Each pane's terminal field (each also has the unseen field that held
    // its keys while it loaded, marked the same way).
    const catchers = "document.querySelectorAll('.xterm-helper-textarea[data-zorvik-unseen-caret]')";
    assert.equal(await d.executeScript(`return ${catchers}.length`), 4, "each pane's key catcher is marked");
    assert.equal(await d.executeScript("return document.querySelectorAll('[data-zorvik-unseen-caret]').length"), 8);
    await focus("document.querySelector('textarea.vediva-input').focus()");
    // What the bridge posts from here on.
    await d.executeScript(`const port = window.webkit.messageHandlers.zorvik;
      const post = port.postMessage.bind(port);
      window.__caretReports = [];
      port.postMessage = (m) => {
        const msg = JSON.parse(Array.isArray(m) ? m[0] : m);
        if (msg.cmd === "bridge:caret_unseen") window.__caretReports.push(msg.args.unseen);
        return post(m);
      };`);
    await focus(`${catchers}[0].focus()`);
    await focus(`${catchers}[1].focus()`); // another terminal: nothing changes
    await focus("document.querySelector('textarea.vediva-input').focus()");
    await focus(`${catchers}[2].focus()`);
    await focus("document.activeElement.blur()");
    assert.deepEqual(await d.executeScript("return window.__caretReports"), [true, false, true, false]);
  } finally {
    await invokeInPage(d, "window_close").catch(() => {});
    await app.close();
    await cleanup();
  }
});
