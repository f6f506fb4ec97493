// Escape and the open menus in the real window: after a click on a header
// button the keyboard goes back to the terminal, so Escape is typed into
// xterm.js; it must close the menu and never reach the program in the pane.
// `cat -v` in a bash tab shows any ESC that gets through as "^[".
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import {
  clickAt,
  focusMainWindow,
  launchApp,
  invokeInPage,
  screenPoint,
  startBashTab,
  typeKeys,
  waitFor,
  waitSplashGone,
  xdotool,
} from "./harness.mjs";

const TEXTAREA = '.terminal-wrapper[style*="block"] .xterm-helper-textarea';

async function bufferLines(driver) {
  const text = await driver.executeScript(`
    const id = document.querySelector(".chrome-tab.active")?.dataset.tabId;
    return (id && window.__ZORVIK_TERMINAL_PROBE__?.text(id)) || "";`);
  return text.split("\n").map((l) => l.trimEnd());
}

/** Types a line into the terminal and waits until `cat -v` has printed it back. */
async function catLine(driver, word) {
  await driver.findElement(By.css(TEXTAREA)).sendKeys(word, Key.ENTER);
  // The tty echoes the line once and cat prints it again.
  const seen = await waitFor(async () => {
    const lines = await bufferLines(driver);
    return lines.filter((l) => l.endsWith(word)).length >= 2 ? lines : null;
  }, 15000);
  assert.ok(
    seen,
    `cat printed ${word}; buffer:\n${(await bufferLines(driver)).join("\n")}`,
  );
  return seen.filter((l) => l.endsWith(word));
}

const terminalHasKeyboard = (driver) =>
  driver.executeScript(
    "return document.activeElement?.classList.contains('xterm-helper-textarea') ?? false",
  );

const count = async (driver, css) =>
  (await driver.findElements(By.css(css))).length;

test("Escape closes the language, appearance and context menus and never reaches the terminal", async () => {
  const app = await launchApp();
  const d = app.driver;
  try {
    const card = '.launchpad-card[data-tool="terminal"]';
    assert.ok(
      await waitFor(async () => (await count(d, card)) > 0, 20000),
      "launchpad shown",
    );
    await d.findElement(By.css(card)).click();
    assert.ok(
      await waitFor(
        async () => (await bufferLines(d)).join("").length > 0,
        15000,
      ),
      "the shell printed its prompt",
    );
    await d.findElement(By.css(TEXTAREA)).sendKeys("cat -v", Key.ENTER);
    assert.deepEqual(await catLine(d, "zk-start"), ["zk-start", "zk-start"]);
    // The right click below is meant for the terminal, not its splash.
    await waitSplashGone(d);

    const menus = [
      {
        name: "language",
        open: () => d.findElement(By.css(".left-header__lang")).click(),
        css: ".lang-menu",
      },
      {
        name: "appearance",
        open: () => d.findElement(By.css(".left-header__theme")).click(),
        css: ".theme-menu",
      },
      {
        name: "terminal context",
        open: () =>
          d
            .actions()
            .contextClick(
              d.findElement(
                By.css(".terminal-wrapper[style*='block'] .mird-xterm-wrap"),
              ),
            )
            .perform(),
        css: ".term-ctx-menu",
      },
    ];
    for (const [i, m] of menus.entries()) {
      await m.open();
      assert.ok(
        await waitFor(async () => (await count(d, m.css)) === 1),
        `${m.name} menu opened`,
      );
      // The refocus rule hands the keyboard back to the terminal.
      await d.executeScript(
        "document.querySelector(arguments[0]).focus()",
        TEXTAREA,
      );
      assert.ok(
        await waitFor(() => terminalHasKeyboard(d)),
        "the terminal holds the keyboard",
      );
      assert.equal(
        await count(d, m.css),
        1,
        `${m.name} menu still open with the terminal focused`,
      );

      await d.actions().sendKeys(Key.ESCAPE).perform();
      assert.ok(
        await waitFor(async () => (await count(d, m.css)) === 0),
        `Escape closed the ${m.name} menu`,
      );
      // Had ESC reached the pseudo-terminal, both copies would read "^[zk-<i>".
      assert.deepEqual(
        await catLine(d, `zk-${i}`),
        [`zk-${i}`, `zk-${i}`],
        `${m.name}: no ESC reached cat`,
      );
    }

    // With no menu open, Escape is the terminal's key as before.
    await d.actions().sendKeys(Key.ESCAPE).perform();
    assert.deepEqual(await catLine(d, "zk-end"), ["^[zk-end", "^[zk-end"]);
  } finally {
    await invokeInPage(d, "window_close").catch(() => {});
    await app.close();
  }
});

// The same by hand, through the X server, for the explorer's menu and its
// rename field: the terminal is clicked first, so it has the keyboard when
// the file is right-clicked. An ESC that got through would eat the "e" of
// the next command line ("cho ..." runs and fails), so each line that
// reaches the file shows the key stopped at the layer.
test("Escape typed at the explorer's menu or its rename field closes it and never reaches the terminal", async () => {
  const app = await launchApp();
  const d = app.driver;
  try {
    const project = path.join(app.home, "project");
    mkdirSync(project);
    writeFileSync(path.join(project, "notes.md"), "notes");
    const typed = path.join(app.home, "typed.txt");
    await startBashTab(d);
    await waitSplashGone(d);
    await d.findElement(By.css(TEXTAREA)).sendKeys(`cd '${project}'`, Key.ENTER);
    const rowSel = ".explorer .tree-file";
    assert.ok(
      await waitFor(() => d.executeScript(`return document.querySelector("${rowSel} .tree-fname")?.textContent === "notes.md"`), 15000),
      "the explorer shows the tab's folder",
    );
    focusMainWindow();
    const term = await screenPoint(d, '.terminal-wrapper[style*="block"] .mird-xterm-wrap');
    const closes = [
      { name: "menu", css: ".ctx-menu", open: async () => {} },
      {
        name: "rename field",
        css: ".tree-rename-input",
        open: async () => clickAt(await screenPoint(d, '.ctx-menu [data-item="rename"]')),
      },
    ];
    for (const [i, c] of closes.entries()) {
      clickAt(term);
      assert.ok(await waitFor(() => terminalHasKeyboard(d)), "the terminal has the keyboard");
      clickAt(await screenPoint(d, rowSel), 3);
      assert.ok(await waitFor(async () => (await count(d, ".ctx-menu")) === 1), "the menu opened");
      await c.open();
      assert.ok(await waitFor(async () => (await count(d, c.css)) === 1), `the ${c.name} is open`);
      xdotool("key", "Escape");
      assert.ok(await waitFor(async () => (await count(d, c.css)) === 0), `Escape closed the ${c.name}`);
      clickAt(term);
      typeKeys(`echo ctxesc-${i} >> ${typed}`);
      xdotool("key", "Return");
      const want = Array.from({ length: i + 1 }, (_, n) => `ctxesc-${n}`).join("\n") + "\n";
      const got = await waitFor(() => {
        const text = existsSync(typed) ? readFileSync(typed, "utf8") : "";
        return text === want ? text : null;
      }, 15000);
      assert.equal(got, want, `${c.name}: the line after Escape ran whole; screen:\n${(await bufferLines(d)).join("\n")}`);
    }
    assert.equal(readFileSync(path.join(project, "notes.md"), "utf8"), "notes", "the file kept its name and text");
  } finally {
    await app.close();
  }
});
