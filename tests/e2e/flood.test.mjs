// A program that floods its terminal is held back by the page's drawing
// speed: memory levels off instead of growing with everything the program
// writes, and an interrupt takes effect at once. The same holds with four
// panes of a split grid flooding at once, and the window keeps answering.
// A flood in a tab out of sight is drawn sparingly, but its terminal still
// gets every byte.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import {
  appMemoryMiB,
  invokeInPage,
  launchApp,
  openShellGrid,
  pinCards,
  standInHome,
  startBashTab,
  waitFor,
} from "./harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Samples the application's memory for 20 s; returns the medians of the first and last 5 s. */
async function memoryTrend() {
  const samples = [];
  for (let i = 0; i < 40; i++) {
    samples.push(appMemoryMiB());
    await sleep(500);
  }
  return { early: median(samples.slice(0, 10)), late: median(samples.slice(-10)) };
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
    await sleep(5000);
    const { early, late } = await memoryTrend();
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

test("four panes of a split grid flooding at once keep the window answering and can each be interrupted", async () => {
  // The split grid's Hermes choice starts without asking for a folder; here
  // it runs a stand-in that is a plain bash.
  const { home, cleanup } = standInHome(["hermes"]);
  const app = await launchApp({ home });
  const d = app.driver;
  const panes = [1, 2, 3, 4];
  try {
    await pinCards(d, ["opencode"], ["four-split"]);
    // Each pane's shell has printed its prompt once this returns.
    const ids = await openShellGrid(d);
    const id = (n) => ids[n - 1];
    // Only the last lines: a flooded buffer holds the whole scrollback.
    const tail = (n) =>
      d.executeScript(
        `const t = window.__ZORVIK_TERMINAL_PROBE__?.text(arguments[0]) ?? "";
         return t.slice(-4000);`,
        id(n),
      );
    const input = (n) => d.findElement(By.css(`.pane-slot-${n} .xterm-helper-textarea`));

    for (const n of panes) await (await input(n)).sendKeys(`yes zk-flood-${n}-0123456789abcdefghijklmnopqrstuvwxyz`, Key.ENTER);
    for (const n of panes)
      assert.ok(
        await waitFor(async () => (await tail(n)).includes(`zk-flood-${n}-0123`), 30000),
        `pane ${n} floods:\n${(await tail(n)).slice(-400)}`,
      );

    // Under the flood of all four, a command's round trip through the page
    // and the native side still completes.
    const version = await invokeInPage(d, "plugin:app|version");
    assert.ok(version.ok && typeof version.value === "string", JSON.stringify(version));

    // Memory levels off under four floods just as under one.
    await sleep(5000);
    const { early, late } = await memoryTrend();
    assert.ok(late - early < 600, `memory climbed from ${early} MiB to ${late} MiB`);
    const again = await invokeInPage(d, "plugin:app|version");
    assert.ok(again.ok, JSON.stringify(again));

    // Ctrl+C typed into each pane stops that pane's flood; its shell then
    // runs the next line (which it could not while `yes` held the terminal).
    for (const n of panes) {
      const box = await input(n);
      await box.sendKeys(Key.chord(Key.CONTROL, "c"));
      await box.sendKeys(`echo zk-after-${n}-$((${n}*7))`, Key.ENTER);
      assert.ok(
        await waitFor(async () => (await tail(n)).includes(`zk-after-${n}-${n * 7}`), 30000),
        `pane ${n} answers again after its flood is stopped:\n${(await tail(n)).slice(-600)}`,
      );
    }
  } finally {
    await app.close();
    await cleanup();
  }
});

test("a tab out of sight that floods still gets every byte of it, in order", async () => {
  const app = await launchApp();
  const d = app.driver;
  try {
    const shown = await startBashTab(d);
    await d.executeScript(`document.querySelector(".chrome-tab-new").click()`);
    const hidden = await startBashTab(d);
    // What reaches the hidden tab's terminal, and whether its tab was out of
    // sight as it was parsed.
    await d.executeScript(
      `const [id] = arguments;
       const st = (window.__zkHidden = { outOfSight: 0, inSight: 0, tail: "" });
       const wrapper = document.querySelector('.terminal-wrapper[data-session-id="' + id + '"]');
       window.__ZORVIK_TERMINAL_PROBE__.onWritten(id, (text) => {
         if (wrapper.style.display === "none") st.outOfSight += text.length;
         else st.inSight += text.length;
         st.tail = (st.tail + text).slice(-200);
       });`,
      hidden,
    );
    const LAST = 120000;
    // The flood starts a moment later, once the first tab is shown again.
    await d
      .findElement(By.css('.terminal-wrapper[style*="block"] .xterm-helper-textarea'))
      .sendKeys(`sleep 1; seq ${LAST}; echo zk-flood-$((6*7))`, Key.ENTER);
    await d.executeScript(`document.querySelector('.chrome-tab[data-tab-id="${shown}"]').click()`);
    const done = await waitFor(
      () => d.executeScript(`return window.__zkHidden.tail.includes("zk-flood-42")`),
      180000,
      250,
    );
    const st = await d.executeScript(`return window.__zkHidden`);
    assert.ok(done, `the flood never ended in the hidden tab: ...${st.tail}`);
    // seq alone prints over 800,000 characters; nearly all of them were
    // parsed while the tab was out of sight.
    assert.ok(st.outOfSight > 800000, `parsed out of sight: ${st.outOfSight}, in sight: ${st.inSight}`);
    assert.equal(
      await d.executeScript(
        `return document.querySelector('.terminal-wrapper[data-session-id="${hidden}"]').style.display`,
      ),
      "none",
      "the flooding tab stayed out of sight",
    );
    // Its scrollback ends with the flood's last lines, none missing or out
    // of order, then the line printed after it.
    const text = await d.executeScript(
      "return window.__ZORVIK_TERMINAL_PROBE__.text(arguments[0])",
      hidden,
    );
    const lines = text.split("\n");
    const end = lines.indexOf("zk-flood-42");
    assert.ok(end > 4000, `the end line follows the numbers: ...${lines.slice(-5).join("|")}`);
    const numbers = lines.slice(end - 4000, end);
    assert.deepEqual(
      numbers,
      Array.from({ length: 4000 }, (_, i) => String(LAST - 3999 + i)),
      "the last 4,000 numbers, each once and in order",
    );
  } finally {
    await invokeInPage(d, "window_close").catch(() => {});
    await app.close();
  }
});
