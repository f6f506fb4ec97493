// A right-click on a pane whose program reads the mouse, through the X
// server as a person's mouse gives it. The page opens its own menu on the
// secondary button; the program must not also get that press or its release
// (an agent that pastes on a right-click pasted the clipboard under the
// menu), and the menu's Select All then Copy must work over it. The stand-in
// turns on mouse reporting and logs every byte it reads; a left click, which
// the program must get, marks in its log that everything before it arrived.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import {
  STEP_MS,
  clickAt,
  focusMainWindow,
  invokeInPage,
  launchApp,
  screenPoint,
  settledPoint,
  startBashTab,
  waitFor,
  waitSplashGone,
  xdotool,
} from "./harness.mjs";

const WRAP = '.terminal-wrapper[style*="block"] .mird-xterm-wrap';
const TEXTAREA = '.terminal-wrapper[style*="block"] .xterm-helper-textarea';

// Raw mode, press-and-release and drag reporting in SGR form, as the agents
// turn them on; each read is logged as one JSON line.
const READER = `
import { appendFileSync } from "node:fs";
const log = process.argv[2];
process.stdin.setRawMode(true);
process.stdout.write("\\x1b[?1000h\\x1b[?1002h\\x1b[?1006h");
process.stdout.write("mouse reader ready\\r\\nsome words to select\\r\\n");
process.stdin.on("data", (b) => appendFileSync(log, JSON.stringify(b.toString("latin1")) + "\\n"));
`;

test("a right-click over a program that reads the mouse opens the menu and reaches the program not at all", async () => {
  const app = await launchApp();
  const d = app.driver;
  try {
    const script = path.join(app.home, "mouse-reader.mjs");
    const log = path.join(app.home, "mouse.log");
    writeFileSync(script, READER);
    const tab = await startBashTab(d);
    await waitSplashGone(d);
    await d.findElement(By.css(TEXTAREA)).sendKeys(`'${process.execPath}' '${script}' '${log}'`, Key.ENTER);
    const screenText = () => d.executeScript("return window.__ZORVIK_TERMINAL_PROBE__?.text(arguments[0]) ?? ''", tab);
    assert.ok(
      await waitFor(async () => (await screenText()).includes("mouse reader ready"), STEP_MS),
      "the stand-in started",
    );
    const reads = () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean).map(JSON.parse).join("") : "");
    const leftPresses = () => (reads().match(/\x1b\[<0;\d+;\d+M/g) ?? []).length;
    // Anything the secondary button sent: its press or release in SGR form.
    const rightButton = () => reads().match(/\x1b\[<2;\d+;\d+[Mm]/g) ?? [];

    focusMainWindow();
    const term = await screenPoint(d, WRAP);
    const menuOpen = () => d.executeScript(`return !!document.querySelector(".term-ctx-menu")`);
    const menuGone = async () => !(await menuOpen());

    // A left click reaches the program: the control that the log is read.
    clickAt(term);
    assert.ok(await waitFor(() => leftPresses() === 1, STEP_MS), `the left click reached the program: ${JSON.stringify(reads())}`);

    // The right-click opens the menu; Escape closes it.
    clickAt(term, 3);
    assert.ok(await waitFor(menuOpen), "the menu opened");
    xdotool("key", "Escape");
    assert.ok(await waitFor(menuGone), "Escape closed the menu");
    clickAt(term);
    assert.ok(await waitFor(() => leftPresses() === 2, STEP_MS), "the next left click reached the program");
    assert.deepEqual(rightButton(), [], "no press or release of the right button reached the program");

    // Select All, then Copy from a second right-click: the selection holds.
    clickAt(term, 3);
    assert.ok(await waitFor(menuOpen), "the menu opened again");
    clickAt(await settledPoint(d, '.term-ctx-menu [data-item="select-all"]'));
    assert.ok(await waitFor(menuGone), "Select All closed the menu");
    clickAt(term, 3);
    assert.ok(await waitFor(menuOpen), "the menu opened a third time");
    assert.equal(
      await d.executeScript(`return document.querySelector('.term-ctx-menu [data-item="copy"]').classList.contains("disabled")`),
      false,
      "Copy is offered over the selection",
    );
    await invokeInPage(d, "plugin:clipboard-manager|write_text", { text: "before copy" });
    clickAt(await settledPoint(d, '.term-ctx-menu [data-item="copy"]'));
    assert.ok(await waitFor(menuGone), "Copy closed the menu");
    const copied = await waitFor(async () => {
      const r = await invokeInPage(d, "plugin:clipboard-manager|read_text");
      return r.ok && typeof r.value === "string" && r.value.includes("some words to select") ? r.value : null;
    }, STEP_MS);
    assert.ok(copied, "the clipboard holds the pane's text");
    assert.ok(copied.includes("mouse reader ready"), "the whole screen was selected");

    clickAt(term);
    assert.ok(await waitFor(() => leftPresses() === 3, STEP_MS), "a later left click reached the program");
    assert.deepEqual(rightButton(), [], "none of the three right-clicks reached the program");
    assert.ok(!reads().includes("before copy"), "nothing was pasted into the program");
  } finally {
    await app.close();
  }
});
