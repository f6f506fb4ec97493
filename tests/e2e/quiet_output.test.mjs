// Output that arrives while nobody touches the window is painted: a block of
// colour printed a second after the last key must reach the screen itself
// (read from the X display, not from the page's buffer) with no input after
// it. Covered: a bash tab whose terminal lost the focus, a tool tab whose
// cursor does not blink, an unfocused pane of a split grid, and the new
// palette after a theme change.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import {
  countScreenPixels,
  invokeInPage,
  launchApp,
  openShellGrid,
  pinCards,
  standInHome,
  startBashTab,
  waitFor,
  waitSplashGone,
} from "./harness.mjs";

// The dark palette's magenta (#b07cc6), which "ESC [45m" paints behind blank
// cells; a pane the grid dims shows it blended into the dark background, so
// any clearly purple pixel counts (nothing else on the page is purple).
const MAGENTA = (r, g, b) => r - g >= 12 && b - g >= 20;
// The light theme's terminal background.
const LIGHT_BG = [0xfa, 0xfa, 0xf7];
// 40 blank cells on magenta, printed by the shell a second after Enter.
const COMMAND = "clear; sleep 1; printf '\\033[45m%40s\\033[0m\\n' ''";
// A block of 40 cells is thousands of pixels; a few could be anything.
const PAINTED = 1000;

async function typeInto(driver, css, text) {
  const input = await driver.findElement(By.css(`${css} .xterm-helper-textarea`));
  await input.sendKeys(text, Key.ENTER);
}

/** Waits for the shell to have cleared and printed the block, then for the block on screen. */
async function expectPainted(driver, what) {
  const start = Date.now();
  const painted = await waitFor(() => countScreenPixels(MAGENTA) >= PAINTED, 8000, 250);
  assert.ok(
    painted,
    `${what}: the block printed about 1 s after the last input is on screen ` +
      `(magenta pixels after ${Date.now() - start} ms: ${countScreenPixels(MAGENTA)})`,
  );
}

test("output that arrives with no input after it is painted", { timeout: 240000 }, async () => {
  const { home, cleanup } = standInHome(["claude"]);
  const app = await launchApp({ home });
  const d = app.driver;
  try {
    await startBashTab(d);
    await waitSplashGone(d);
    const tab = '.terminal-wrapper[style*="block"]';

    // A bash tab whose terminal loses the focus right after Enter.
    await typeInto(d, tab, COMMAND);
    await d.findElement(By.css(".left-panel, .left-header")).click();
    assert.ok(countScreenPixels(MAGENTA) < PAINTED, "the block is not there before it is printed");
    await expectPainted(d, "blurred bash tab");

    // A tool tab (no cursor blink) running a shell, focused, untouched.
    await typeInto(d, tab, "clear");
    await waitFor(() => countScreenPixels(MAGENTA) < PAINTED, 5000, 250);
    await d.executeScript(`document.querySelector(".chrome-tab-new").click()`);
    await waitFor(
      () => d.executeScript(`return !!document.querySelector('.launchpad-card[data-tool="claude"]')`),
      10000,
    );
    await d.executeScript(`document.querySelector('.launchpad-card[data-tool="claude"]').click()`);
    const started = await waitFor(
      () =>
        d.executeScript(`
          const id = document.querySelector(".chrome-tab.active")?.dataset.tabId;
          return !!(id && window.__ZORVIK_TERMINAL_PROBE__?.text(id));`),
      20000,
    );
    assert.ok(started, "the tool tab's shell started");
    await waitFor(
      () => d.executeScript(`return !document.querySelector(".terminal-wrapper[style*='block'] .mird-loading-splash")`),
      20000,
    );
    await typeInto(d, tab, COMMAND);
    await expectPainted(d, "tool tab without a blinking cursor");

    // The light theme repaints the terminal's background at once.
    await typeInto(d, tab, "clear");
    await d.findElement(By.css(".left-header__theme")).click();
    await d.findElement(By.css('.theme-menu [data-theme-id="light"]')).click();
    const light = await waitFor(() => countScreenPixels(LIGHT_BG) > 100000, 8000, 250);
    assert.ok(light, `the terminal turns light without input (light pixels: ${countScreenPixels(LIGHT_BG)})`);
  } finally {
    await invokeInPage(d, "window_close").catch(() => {});
    await app.close();
    await cleanup();
  }
});

test("an unfocused pane of a split grid paints its output", { timeout: 240000 }, async () => {
  const { home, cleanup } = standInHome(["hermes"]);
  const app = await launchApp({ home });
  const d = app.driver;
  try {
    await pinCards(d, ["opencode"], ["four-split"]);
    await openShellGrid(d, { panes: 2 });
    await waitFor(() => d.executeScript(`return !document.querySelector(".pane-slot-1 .mird-loading-splash")`), 20000);
    await typeInto(d, ".pane-slot-1", COMMAND);
    // Pane 2 takes the focus; pane 1 is left alone.
    await d.executeScript(`document.querySelector(".pane-slot-2 .xterm-helper-textarea").focus()`);
    await expectPainted(d, "unfocused grid pane");
  } finally {
    await invokeInPage(d, "window_close").catch(() => {});
    await app.close();
    await cleanup();
  }
});
