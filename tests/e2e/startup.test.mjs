// What the window loads at start: the launchpad needs no terminal, so
// xterm.js, its styles and the terminal pane's module come with the first
// tab that has a tool, and then work as before.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { launchApp, invokeInPage, waitFor } from "./harness.mjs";

const terminalLoaded = (driver) =>
  driver.executeScript(`
    const xtermStyles = [...document.styleSheets].some((s) => {
      try {
        return [...s.cssRules].some((r) => (r.selectorText ?? "").includes(".xterm"));
      } catch {
        return false;
      }
    });
    return { xtermStyles, probe: window.__ZORVIK_TERMINAL_PROBE__ !== undefined };`);

test("the terminal's code and styles load with the first terminal tab, not at start", async () => {
  const app = await launchApp();
  const d = app.driver;
  try {
    const card = '.launchpad-card[data-tool="terminal"]';
    assert.ok(
      await waitFor(
        async () => (await d.findElements(By.css(card))).length > 0,
        20000,
      ),
    );
    assert.deepEqual(await terminalLoaded(d), {
      xtermStyles: false,
      probe: false,
    });

    await d.findElement(By.css(card)).click();
    assert.ok(
      await waitFor(
        () =>
          d.executeScript(`
            const id = document.querySelector(".chrome-tab.active")?.dataset.tabId;
            return !!(id && window.__ZORVIK_TERMINAL_PROBE__?.text(id));`),
        15000,
      ),
      "the bash tab started and printed its prompt",
    );
    assert.deepEqual(await terminalLoaded(d), {
      xtermStyles: true,
      probe: true,
    });
  } finally {
    await invokeInPage(d, "window_close").catch(() => {});
    await app.close();
  }
});
