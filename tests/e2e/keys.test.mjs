// Keys as a person types them, through the X server (xdotool), in the real
// window: typed into a terminal tab or a grid pane that is still starting, and
// given back to the pane last clicked into.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  clickAt,
  focusMainWindow,
  launchApp,
  pinCards,
  screenPoint,
  settledPoint,
  standInHome,
  startBashTab,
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

/** Pins the four-split card, clicks it through the X server and answers the new grid tab's id. */
async function openFourSplitByHand(driver) {
  await pinCards(driver, ["opencode"], ["four-split"]);
  focusMainWindow();
  clickAt(await settledPoint(driver, '.launchpad-card[data-tool="four-split"]'));
  const tabId = await waitFor(
    () =>
      driver.executeScript(
        'return document.querySelectorAll(".multi-agent-pane").length === 4 && document.querySelector(".chrome-tab.active")?.dataset.tabId',
      ),
    20000,
  );
  assert.ok(tabId, "the four-split grid opened");
  return tabId;
}

// The first grid of a program start loads the terminal itself: its first
// pane takes a while to come up after the click that picks its tool. Keys
// typed meanwhile are the pane's; keys typed into nothing are nobody's, and
// a terminal opened later without a click of its own (the harness's script
// click stands for one opened from the keyboard) starts with none of them.
test("keys typed straight after picking a tool in a fresh start's first grid reach that pane whole, and none reach a tab opened later", async () => {
  const { home, cleanup } = standInHome(["hermes"]);
  const app = await launchApp({ home });
  try {
    const { driver } = app;
    const text = (id) => driver.executeScript("return window.__ZORVIK_TERMINAL_PROBE__?.text(arguments[0]) ?? ''", id);
    const tabId = await openFourSplitByHand(driver);
    const loaded = await driver.executeScript("return !!document.querySelector('.xterm')");
    assert.equal(loaded, false, "no terminal has been drawn yet in this start");

    clickAt(await screenPoint(driver, '.pane-slot-1 .empty-pane-option[data-tool="hermes"]'));
    typeKeys("echo GRIDTYPE-$((6*7))", 30);
    xdotool("key", "Return");
    const pane = `${tabId}::split-1`;
    const ran = await waitFor(async () => /^GRIDTYPE-42\s*$/m.test(await text(pane)), 20000);
    assert.ok(ran, `the typed command ran whole in pane 1:\n${await text(pane)}`);
    assert.doesNotMatch(await text(pane), /command not found/);

    // A click on an empty pane's bare space, then keys that no field takes.
    const slot = await driver.executeScript(
      `const r = document.querySelector(".pane-slot-2").getBoundingClientRect();
       return { x: Math.round(window.screenX + r.x + 12), y: Math.round(window.screenY + r.y + r.height - 12) };`,
    );
    // The page takes pointer and key events from separate queues, and a busy
    // machine can hold either back: the later tab opens once the page has
    // handled this press and these keys, as it would have long before a
    // person reached for the keyboard again.
    await driver.executeScript(
      `window.__zkSeen = { up: 0, keys: 0 };
       window.addEventListener("pointerup", () => window.__zkSeen.up++, true);
       window.addEventListener("keydown", (e) => /^[A-Z]$/.test(e.key) && window.__zkSeen.keys++, true);`,
    );
    clickAt(slot);
    typeKeys("STRAY", 30);
    assert.ok(
      await waitFor(() => driver.executeScript("return window.__zkSeen.up >= 1 && window.__zkSeen.keys >= 5"), 20000),
      "the page handled the press and the keys",
    );
    // Opened with no press of its own, as from the keyboard.
    await driver.executeScript("document.querySelector('.chrome-tab-new').click()");
    const later = await startBashTab(driver);
    focusMainWindow();
    typeKeys("echo LATER-$((2*3))", 30);
    xdotool("key", "Return");
    const laterRan = await waitFor(async () => /^LATER-6\s*$/m.test(await text(later)), 20000);
    const screen = await text(later);
    assert.ok(laterRan, `the later tab ran what was typed in it:\n${screen}`);
    assert.doesNotMatch(screen, /STRAY|GRIDTY/, "no key typed elsewhere reached the later tab");
  } finally {
    await app.close();
    cleanup();
  }
});

// In a grid the keyboard belongs to the pane last clicked into: a click on
// one of the window's buttons, or a close question answered with Escape,
// hands it back to that pane, as it does to a terminal tab's shell.
test("after a window button or a cancelled close question, keys go back to the grid pane last clicked into", async () => {
  // Clicks give focus as a person's desktop does: through a window manager.
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  const { home, cleanup } = standInHome(["hermes"]);
  const app = await launchApp({ home });
  try {
    const { driver } = app;
    const text = (id) => driver.executeScript("return window.__ZORVIK_TERMINAL_PROBE__?.text(arguments[0]) ?? ''", id);
    const tabId = await openFourSplitByHand(driver);
    const pane = (n) => `${tabId}::split-${n}`;
    const screens = async () => `pane 1:\n${await text(pane(1))}\npane 2:\n${await text(pane(2))}`;
    // A click into pane 1 while it still starts (its splash shows) and keys
    // straight after: they are pane 1's.
    clickAt(await settledPoint(driver, '.pane-slot-1 .empty-pane-option[data-tool="hermes"]'));
    clickAt(await screenPoint(driver, ".pane-slot-1"));
    typeKeys("echo SPLASHCLICK-$((6*7))", 30);
    xdotool("key", "Return");
    assert.ok(
      await waitFor(async () => /^SPLASHCLICK-42\s*$/m.test(await text(pane(1))), 20000),
      `pane 1 ran what was typed after the click:\n${await screens()}`,
    );
    clickAt(await settledPoint(driver, '.pane-slot-2 .empty-pane-option[data-tool="hermes"]'));
    assert.ok(await waitFor(async () => (await text(pane(2))).length > 0, 20000), "pane 2's shell came up");
    // `cat` in pane 2 says back each line it gets.
    clickAt(await settledPoint(driver, ".pane-slot-2 .xterm-screen"));
    typeKeys("cat", 30);
    xdotool("key", "Return");
    assert.ok(await waitFor(async () => /# cat\s*$/m.test(await text(pane(2))), 20000), `pane 2 runs cat:\n${await screens()}`);
    const said = (word) => waitFor(async () => (await text(pane(2))).split(word).length - 1 >= 2, 20000);

    // The tab shows its close button while the pointer rests on it; the
    // panes' programs make the close ask.
    const tab = await screenPoint(driver, `.chrome-tab[data-tab-id="${tabId}"]`);
    xdotool("mousemove", "--sync", String(tab.x), String(tab.y));
    clickAt(await settledPoint(driver, `.chrome-tab[data-tab-id="${tabId}"] .chrome-tab-close`));
    assert.ok(
      await waitFor(() => driver.executeScript("return !!document.querySelector('.close-question')"), 15000),
      "closing the tab asks",
    );
    xdotool("key", "Escape");
    assert.ok(await waitFor(() => driver.executeScript("return !document.querySelector('.close-question')"), 15000));
    typeKeys("BACKFROMQUESTION", 30);
    xdotool("key", "Return");
    assert.ok(await said("BACKFROMQUESTION"), `pane 2 got the keys after the question:\n${await screens()}`);

    clickAt(await settledPoint(driver, '[aria-label="Toggle left panel"]'));
    typeKeys("BACKFROMBUTTON", 30);
    xdotool("key", "Return");
    assert.ok(await said("BACKFROMBUTTON"), `pane 2 got the keys after the button:\n${await screens()}`);
    assert.doesNotMatch(await text(pane(1)), /BACKFROM/, "pane 1 got none of them");
  } finally {
    await app.close();
    wm.kill("SIGTERM");
    cleanup();
  }
});
