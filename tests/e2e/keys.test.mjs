// Keys as a person types them, through the X server (xdotool), in the real
// window: typed into a terminal tab that is still starting.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  clickAt,
  focusMainWindow,
  launchApp,
  screenPoint,
  typeKeys,
  waitFor,
  waitForLaunchpad,
  xdotool,
} from "./harness.mjs";

test("keys typed while a new terminal tab starts all reach its shell, in order", async () => {
  const app = await launchApp();
  try {
    const { driver } = app;
    await waitForLaunchpad(driver);
    focusMainWindow();
    const card = await screenPoint(driver, '.launchpad-card[data-tool="terminal"]');
    // Click the card and type at once, as a person who knows what comes next.
    clickAt(card);
    typeKeys("echo TYPEAHEAD-OK-$((6*7))", 40);
    xdotool("key", "Return");
    const id = await waitFor(
      () => driver.executeScript('return document.querySelector(".chrome-tab.active")?.dataset.tabId'),
      20000,
    );
    assert.ok(id, "no tab became active");
    const text = () => driver.executeScript("return window.__ZORVIK_TERMINAL_PROBE__?.text(arguments[0]) ?? ''", id);
    const ran = await waitFor(async () => /^TYPEAHEAD-OK-42\s*$/m.test(await text()), 20000);
    assert.ok(ran, `the typed command did not run whole:\n${await text()}`);
    assert.doesNotMatch(await text(), /command not found/);
  } finally {
    await app.close();
  }
});

const taskTitles = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll(".task-card")].map((c) =>
       c.querySelector(".task-title-input") ? null : c.querySelector(".task-title")?.textContent ?? null)`,
  );

test("a task title typed fast stays whole and in order when a click on + follows at once", async () => {
  const app = await launchApp();
  try {
    const { driver } = app;
    await waitForLaunchpad(driver);
    focusMainWindow();
    const add = await screenPoint(driver, ".task-add");
    clickAt(add);
    const editing = await waitFor(
      () => driver.executeScript('return document.activeElement?.classList.contains("task-title-input")'),
      10000,
    );
    assert.ok(editing, "a new task's title field has the keyboard");
    // As fast as a quick typist, and the click at once after the last key:
    // the page may still be handling the keys when the click arrives.
    typeKeys("one two three four five six", 10);
    // A point the pointer is not on yet: moving there waits for the move.
    clickAt({ x: add.x + 2, y: add.y + 1 });
    typeKeys("seven eight nine", 10);
    xdotool("key", "Return");
    const expected = ["seven eight nine", "one two three four five six"];
    const saved = await waitFor(
      async () => JSON.stringify(await taskTitles(driver)) === JSON.stringify(expected),
      20000,
    );
    assert.ok(saved, `each title whole, in its own task: ${JSON.stringify(await taskTitles(driver))}`);
  } finally {
    await app.close();
  }
});
