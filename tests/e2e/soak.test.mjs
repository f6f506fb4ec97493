// Ordinary use, for minutes, in the real window: typing, pasting, floods
// stopped with Ctrl+C, vim, top, resizing, opening and closing tabs, and
// sessions started and ended. At the end the program must still answer, its
// terminal must still echo, and nothing on its standard error may tell of a
// crash or an allocator panic.
//
// ZK_SOAK_SECONDS sets the length (180 in `make test`, 1800 in `make soak`).
import { test } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { closeActiveTabConfirmingRunning, launchApp, invokeInPage, waitFor } from "./harness.mjs";

const SECONDS = Number(process.env.ZK_SOAK_SECONDS ?? 180);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const trace = (what) => process.env.ZK_SOAK_VERBOSE && console.log(`soak: ${what} at ${new Date().toISOString()}`);

const activeText = (d) =>
  d.executeScript(`
    const id = document.querySelector(".chrome-tab.active")?.dataset.tabId;
    const probe = window.__ZORVIK_TERMINAL_PROBE__;
    return id && probe ? probe.text(id) : null;`);

async function activeInput(d) {
  const css = '.terminal-wrapper[style*="block"] .xterm-helper-textarea';
  // The driver now and then fails a lookup while the page re-renders
  // ("Could not parse element info"); such a lookup is simply asked again.
  const found = await waitFor(
    async () => (await d.findElements(By.css(css)).catch(() => []))[0],
    15000,
  );
  assert.ok(found, "the active tab shows a terminal");
  return found;
}

async function keys(d, ...k) {
  await (await activeInput(d)).sendKeys(...k);
}

let marker = 0;
let pageToken = null;
/** Types a command that prints a fresh marker and waits until the screen shows it. */
async function echoCheck(d, what) {
  // A page that crashed and was loaded again would lose its terminals.
  const token = await d.executeScript("return window.__zkSoakPage ?? null");
  if (pageToken === null) {
    pageToken = String(Math.random());
    await d.executeScript("window.__zkSoakPage = arguments[0]", pageToken);
  } else {
    assert.equal(token, pageToken, `${what}: the page is the one the soak started with`);
  }
  const n = ++marker;
  await keys(d, `echo soak-$((${n}*3))`, Key.ENTER);
  const want = `soak-${n * 3}`;
  const ok = await waitFor(async () => ((await activeText(d)) ?? "").includes(want), 30000, 100);
  assert.ok(ok, `${what}: the terminal echoed ${want}`);
}

async function ctrlC(d) {
  await keys(d, Key.chord(Key.CONTROL, "c"));
}

async function openBashTab(d) {
  const card = '.launchpad-card[data-tool="terminal"]';
  // A launchpad already on screen is used; otherwise a new tab brings one.
  const shown = await d.executeScript(
    `const c = document.querySelector(arguments[0]); return !!(c && c.offsetParent);`,
    card,
  );
  if (!shown) await d.findElement(By.css(".chrome-tab-new")).click();
  assert.ok(
    await waitFor(async () => (await d.findElements(By.css(card))).length > 0, 20000),
    "the launchpad shows the terminal card",
  );
  await d.findElement(By.css(card)).click();
  assert.ok(
    await waitFor(async () => ((await activeText(d)) ?? "").length > 0, 20000),
    "the new shell printed its prompt",
  );
}

async function closeActiveTab(d) {
  // The close button shows on hover; a pointer that moves on is not the point
  // here. A tab whose shell still runs a job asks first, and is told to close.
  await closeActiveTabConfirmingRunning(d);
}

// Each step is something a user does; the loop runs them in turn.
const steps = [
  async function typing(d) {
    // About 35 keys a second, then the check that all of it arrived.
    for (const ch of "echo typed-by-hand") {
      await keys(d, ch);
      await sleep(28);
    }
    await keys(d, Key.ENTER);
    assert.ok(
      await waitFor(async () => ((await activeText(d)) ?? "").includes("typed-by-hand"), 30000),
      "typed text arrived",
    );
  },
  async function paste(d) {
    const text = Array.from({ length: 200 }, (_, i) => `line ${i}`).join("\n");
    await d.executeScript(
      `return window.__ZORVIK__.invoke("plugin:clipboard-manager|write_text", { text: arguments[0] })`,
      `cat > /dev/null <<'ZK_EOF'\n${text}\nZK_EOF\n`,
    );
    await keys(d, Key.chord(Key.CONTROL, Key.SHIFT, "v"));
    await sleep(500);
    await echoCheck(d, "after a paste");
  },
  async function flood(d) {
    await keys(d, "seq 1 999999999999", Key.ENTER);
    await sleep(1500);
    await ctrlC(d);
    await echoCheck(d, "after Ctrl+C on a flood");
  },
  async function bigOutput(d) {
    await keys(d, "yes 'soak output with some width to it' | head -c 8000000", Key.ENTER);
    await echoCheck(d, "after 8 MB of output");
  },
  async function vim(d) {
    await keys(d, "command -v vim >/dev/null && vim -u NONE -N || vi", Key.ENTER);
    await sleep(800);
    await keys(d, "i", "written in vim", Key.ESCAPE);
    await sleep(200);
    await keys(d, ":q!", Key.ENTER);
    await sleep(500);
    await echoCheck(d, "after vim");
  },
  async function top(d) {
    await keys(d, "top -d 0.2", Key.ENTER);
    await sleep(2000);
    await keys(d, "q");
    await sleep(300);
    await echoCheck(d, "after top");
  },
  async function resize(d) {
    const sizes = [
      { width: 1000, height: 650 },
      { width: 1500, height: 900 },
      { width: 920, height: 610 },
      { width: 1600, height: 900 },
    ];
    for (const s of sizes) {
      await d.manage().window().setRect(s);
      await sleep(150);
    }
    await echoCheck(d, "after resizing");
  },
  async function tabs(d) {
    const first = await d.findElement(By.css(".chrome-tab.active")).getAttribute("data-tab-id");
    await openBashTab(d);
    trace("opened");
    await echoCheck(d, "in a new tab");
    trace("echoed");
    await keys(d, "seq 1 999999999999", Key.ENTER);
    await sleep(700);
    // Closing a tab with a flood running ends its session.
    await closeActiveTab(d);
    trace("closed");
    await sleep(300);
    await d.findElement(By.css(`.chrome-tab[data-tab-id="${first}"]`)).click();
    trace("clicked first");
    await echoCheck(d, "back in the first tab");
  },
  async function restart(d) {
    // The shell ends and a new one starts in a new tab.
    await keys(d, "exit", Key.ENTER);
    await sleep(800);
    await closeActiveTab(d);
    await sleep(300);
    await openBashTab(d);
    await echoCheck(d, "in a restarted session");
  },
];

test(`ordinary use for ${SECONDS} s keeps the program alive and the terminal live`, {
  timeout: (SECONDS + 300) * 1000,
}, async () => {
  // The page's console goes to the program's standard output, for the report.
  const app = await launchApp({ env: { ZORVIK_CONSOLE: "1" } });
  const d = app.driver;
  let rounds = 0;
  const done = [];
  try {
    await openBashTab(d);
    await echoCheck(d, "at start");
    const end = Date.now() + SECONDS * 1000;
    while (Date.now() < end) {
      for (const step of steps) {
        if (Date.now() >= end) break;
        if (process.env.ZK_SOAK_VERBOSE) console.log(`soak step ${step.name} at ${new Date().toISOString()}`);
        await step(d);
        done.push(step.name);
      }
      rounds++;
    }
    // Still answering, and still live.
    const version = await invokeInPage(d, "plugin:app|version");
    assert.equal(version.ok, true, "the program answers a command");
    await echoCheck(d, "at the end");
  } catch (e) {
    // What the next reader needs to tell a page that went away from a
    // driver that lost its way: the page's state and the program's last words.
    const state = await d
      .executeScript(
        `return { ready: document.readyState, soakPage: window.__zkSoakPage ?? null,
                  tabs: document.querySelectorAll(".chrome-tab").length,
                  wrappers: Array.from(document.querySelectorAll(".terminal-wrapper"), (w) => w.getAttribute("style")),
                  shown: document.querySelector('.terminal-wrapper[style*="block"]')?.innerText.slice(0, 600) ?? null }`,
      )
      .catch((err) => `page unreachable: ${err}`);
    console.log("soak failure, page state:", JSON.stringify(state));
    console.log("soak failure, standard error (tail):\n" + app.stderr().slice(-4000));
    console.log("soak failure, page console (tail):\n" + app.stdout().slice(-4000));
    throw e;
  } finally {
    const stderr = app.stderr();
    await invokeInPage(d, "window_close").catch(() => {});
    await app.close();
    console.log(`soak: ${done.length} steps in ${rounds} rounds`);
    for (const bad of [
      /Segmentation fault/i,
      /pas panic/i,
      /Alloc bit not set/i,
      /trap int3/i,
      /Aborted/,
      /terminate called/,
      /WebProcess CRASHED|web process crashed/i,
    ])
      assert.doesNotMatch(stderr, bad, "standard error tells of a crash");
  }
});
