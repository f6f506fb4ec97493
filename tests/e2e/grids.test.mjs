// Grids in the real window. A four-split grid runs four shells, each in the
// folder chosen for it in the GTK folder chooser; typing reaches the pane it
// is typed into, and every pane's pseudo-terminal follows the window's size.
// A two-agent grid of fake agents: each agent starts with its own MCP
// endpoint, pane 1's agent asks pane 2 for work through send_to_pane, pane
// 2 answers with the done marker, the sentinel marks the completion and
// tells pane 1, and pane 1's waiting call returns the reply.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import {
  closeActiveTabConfirmingRunning,
  invokeInPage,
  launchApp,
  pinCards,
  repoRoot,
  screenShot,
  waitFor,
} from "./harness.mjs";

function xdotool(...args) {
  try {
    return execFileSync("xdotool", args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
  } catch (e) {
    if (e.code === "ENOENT") throw new Error("xdotool is needed for this test (scripts/install-deps installs it)");
    return ""; // no matching window
  }
}

/** The mean of r, g and b over a shot, sampling every fourth pixel each way. */
function meanBrightness(shot) {
  let sum = 0;
  let n = 0;
  for (let y = 0; y < shot.height; y += 4)
    for (let x = 0; x < shot.width; x += 4) {
      const [r, g, b] = shot.pixel(x, y);
      sum += (r + g + b) / 3;
      n++;
    }
  return n ? sum / n : 255;
}

const appWindows = () => xdotool("search", "--onlyvisible", "--class", "zorvik-cli").split("\n").filter(Boolean);

/** Clicks `selector`, which opens the GTK folder chooser, and chooses `folder` in it. */
async function chooseFolder(driver, selector, folder) {
  const copied = await invokeInPage(driver, "plugin:clipboard-manager|write_text", { text: folder + "/" });
  assert.ok(copied.ok, copied.error);
  const before = appWindows();
  await driver.findElement(By.css(selector)).click();
  const dialog = await waitFor(async () => appWindows().find((w) => !before.includes(w)), 15000);
  assert.ok(dialog, "the GTK folder chooser opened");
  // Titled with what it asks for in the page's language, not with the program's name.
  const lang = await driver.executeScript("return document.documentElement.lang");
  const words = JSON.parse(readFileSync(path.join(repoRoot, "src-ui", "src", "base", "i18n", "locales", `${lang}.json`), "utf8"));
  assert.equal(xdotool("getwindowname", dialog), words["dialog.choose_folder"]);
  // Drawn dark, as the page (its default theme is dark), not in GTK's light default.
  assert.ok(
    await waitFor(async () => meanBrightness(screenShot(dialog)) < 100, 5000),
    `the chooser is drawn dark (mean brightness ${meanBrightness(screenShot(dialog)).toFixed(0)})`,
  );
  xdotool("windowfocus", "--sync", dialog);
  xdotool("key", "ctrl+l");
  xdotool("key", "ctrl+a");
  xdotool("key", "ctrl+v");
  // A completion popup of the entry, when one opens, takes the first Return.
  for (let i = 0; i < 5 && appWindows().includes(dialog); i++) {
    xdotool("key", "Return");
    await waitFor(async () => !appWindows().includes(dialog), 2000);
  }
  assert.ok(!appWindows().includes(dialog), "the chooser closed");
}

/** A home whose login shell puts `bin` first on PATH, with the chooser starting in the working folder. */
function makeHome(bin) {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  writeFileSync(path.join(home, ".profile"), `PATH='${bin}':"$PATH"\nexport PATH\n`);
  mkdirSync(path.join(home, ".config", "glib-2.0", "settings"), { recursive: true });
  writeFileSync(
    path.join(home, ".config", "glib-2.0", "settings", "keyfile"),
    "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n",
  );
  return home;
}

/** Clicks a launchpad card (by script: the launchpad may still be sliding back from the library). */
async function clickCard(driver, selector) {
  await driver.executeScript("document.querySelector(arguments[0]).click()", selector);
}

const probe = (driver, fn, id) =>
  driver.executeScript(`const p = window.__ZORVIK_TERMINAL_PROBE__; return p ? p.${fn}(arguments[0]) : null;`, id);

async function typeInto(driver, slot, text) {
  const input = await driver.findElement(By.css(`.pane-slot-${slot} .xterm-helper-textarea`));
  await input.sendKeys(text, Key.ENTER);
}

/**
 * Waits for `needle` in the buffer with the lines that a narrow pane wrapped
 * joined again (a line as wide as the terminal continues on the next).
 */
async function waitJoined(driver, id, needle, what, ms = 15000) {
  const joined = async () => {
    const { cols } = (await probe(driver, "size", id)) ?? { cols: 0 };
    return ((await probe(driver, "text", id)) ?? "")
      .split("\n")
      .map((l) => (l.length >= cols ? l : l + "\n"))
      .join("");
  };
  const ok = await waitFor(async () => (await joined()).includes(needle), ms);
  assert.ok(ok, `${what}; buffer of ${id}:\n${await probe(driver, "text", id)}`);
}

async function waitText(driver, id, re, what, ms = 15000) {
  const m = await waitFor(async () => {
    for (const l of ((await probe(driver, "text", id)) ?? "").split("\n")) {
      const hit = re.exec(l.trimEnd());
      if (hit) return hit;
    }
    return null;
  }, ms);
  assert.ok(m, `${what}; buffer of ${id}:\n${await probe(driver, "text", id)}`);
  return m;
}

test("a four-split grid runs four shells in four folders, each following the window's size", async () => {
  // The split grid's OpenCode choice runs a stand-in that is a plain bash.
  const bin = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-bin-"));
  writeFileSync(path.join(bin, "opencode"), "#!/bin/sh\nexec bash --norc --noprofile -i\n");
  chmodSync(path.join(bin, "opencode"), 0o755);
  const folders = [1, 2, 3, 4].map((n) => mkdtempSync(path.join(os.tmpdir(), `zorvik-e2e-split${n}-`)));
  const home = makeHome(bin);
  const app = await launchApp({ home, env: { GSETTINGS_BACKEND: "keyfile" } });
  const d = app.driver;
  try {
    await pinCards(d, ["opencode", "gemini"], ["four-split", "two-agent"]);
    await clickCard(d, '.launchpad-card[data-tool="four-split"]');
    assert.ok(await waitFor(async () => (await d.findElements(By.css(".multi-agent-pane"))).length === 4));
    const tabId = await d.executeScript('return document.querySelector(".chrome-tab.active").dataset.tabId');
    const id = (n) => `${tabId}::split-${n}`;

    for (const n of [1, 2, 3, 4]) {
      await chooseFolder(d, `.pane-slot-${n} .empty-pane-option[data-tool="opencode"]`, folders[n - 1]);
      assert.ok(
        await waitFor(async () => ((await probe(d, "text", id(n))) ?? "").length > 0, 15000),
        `pane ${n}'s shell printed its prompt`,
      );
    }

    // Each pane's shell runs in its own folder, at the size its pane shows.
    const sizes = async () => Promise.all([1, 2, 3, 4].map((n) => probe(d, "size", id(n))));
    const check = async (tag, expected) => {
      for (const n of [1, 2, 3, 4]) {
        await typeInto(d, n, `echo ${tag}${n}-$(stty size | tr ' ' x)-$PWD`);
        const { rows, cols } = expected[n - 1];
        await waitJoined(d, id(n), `${tag}${n}-${rows}x${cols}-${folders[n - 1]}\n`, `pane ${n} answers with its size and folder`);
      }
    };
    // No column of a pane's terminal lies under its number badge.
    const overlaps = await d.executeScript(`
      return [...document.querySelectorAll(".multi-agent-pane")].map((pane) => {
        const badge = pane.querySelector(".pane-number-badge").getBoundingClientRect();
        const screen = pane.querySelector(".xterm-screen").getBoundingClientRect();
        return { badgeLeft: badge.left, screenRight: screen.right };
      });`);
    for (const [i, o] of overlaps.entries())
      assert.ok(o.screenRight <= o.badgeLeft, `pane ${i + 1}'s terminal runs under its badge: ${JSON.stringify(o)}`);

    const before = await sizes();
    await check("at", before);
    // Typed text reached only the pane it was typed into.
    for (const n of [2, 3, 4]) assert.ok(!(await probe(d, "text", id(n))).includes("at1-"), `pane ${n} saw no input of pane 1`);

    await d.manage().window().setRect({ width: 1200, height: 760 });
    const after = await waitFor(async () => {
      const s = await sizes();
      return s.every((x, i) => x.cols !== before[i].cols && x.rows !== before[i].rows) ? s : null;
    });
    assert.ok(after, `every pane followed the window's new size: ${JSON.stringify(await sizes())}`);
    await check("re", after);
  } finally {
    await app.close();
    rmSync(home, { recursive: true, force: true });
    rmSync(bin, { recursive: true, force: true });
    for (const f of folders) rmSync(f, { recursive: true, force: true });
  }
});

/**
 * The window with the fake agents first on PATH, each recording itself as
 * "<name>.json" in `records` (also the temporary folder of the program).
 */
async function launchWithAgents(env = {}) {
  const home = makeHome(path.join(repoRoot, "tests", "fake-agents"));
  const records = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-rec-"));
  const app = await launchApp({
    home,
    env: { FAKE_AGENT_RECORD: path.join(records, "{name}.json"), TMPDIR: records, ...env },
  });
  return { home, records, app };
}

/** Opens a two-agent grid tab from the launchpad; its tab id. */
async function openTwoAgentGrid(d, pin) {
  await pinCards(d, ["opencode", "gemini"], pin);
  await clickCard(d, '.launchpad-card[data-tool="two-agent"]');
  assert.ok(await waitFor(async () => (await d.findElements(By.css(".multi-agent-pane"))).length === 2));
  return d.executeScript('return document.querySelector(".chrome-tab.active").dataset.tabId');
}

test("a two-agent grid: pane 1's agent sends work to pane 2 and waits for its done marker", async () => {
  const { home, records, app } = await launchWithAgents();
  const d = app.driver;
  let client;
  try {
    const tabId = await openTwoAgentGrid(d, ["two-agent", "four-split"]);

    for (const n of [1, 2]) {
      const head = await d.findElement(By.css(`.pane-slot-${n} .sentinel-toggle-head`));
      await d.executeScript("arguments[0].click()", head);
      assert.ok(
        await waitFor(async () => (await head.getAttribute("aria-pressed")) === "true", 5000),
        `pane ${n}'s sentinel is on: ${await head.getAttribute("outerHTML")}`,
      );
    }
    await d.findElement(By.css('.pane-slot-1 .empty-pane-option[data-tool="claude"]')).click();
    // Gemini CLI in pane 2: its prompt carries a marker the activity poller
    // knows, so a waiting send ends once the agent is back at its prompt. A
    // Codex pane has no such marker and counts as working for two minutes
    // after each submitted line, which a reply faster than the wait's start
    // cannot cut short.
    await d.findElement(By.css('.pane-slot-2 .empty-pane-option[data-tool="gemini"]')).click();

    // Each agent started with its own endpoint registered, and was told which pane it is.
    const record = async (name) =>
      waitFor(() => {
        const file = path.join(records, `${name}.json`);
        return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
      }, 20000);
    const claude = await record("claude");
    const gemini = await record("gemini");
    assert.ok(claude?.mcp?.url && gemini?.mcp?.url, `both agents got an endpoint: ${JSON.stringify([claude?.mcp, gemini?.mcp])}`);
    assert.notEqual(claude.mcp.url, gemini.mcp.url);
    assert.match(claude.mcp.context, /Your pane is\n`pane-1`/);
    assert.match(gemini.mcp.context, /Your pane is\n`pane-2`/);
    await waitText(d, `${tabId}::pane-2`, /^\u2726$/, "pane 2's agent is waiting at its prompt");

    // Pane 1's agent, through its own endpoint.
    client = new Client({ name: "pane-1-agent", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(claude.mcp.url)));
    const who = await client.callTool({ name: "whoami", arguments: {} });
    assert.equal(JSON.parse(who.content[0].text).pane_id, "pane-1");
    // The call waits for pane 2's answer and returns what pane 2 printed.
    // The agent answers at once and is back at its prompt before the wait
    // begins, so the wait ends after its quiet spell of some seconds; the
    // client's own limit is raised well above that.
    const sent = await client.callTool(
      { name: "send_to_pane", arguments: { id: "pane-2", text: "done 2 1", wait: true, timeout_sec: 90 } },
      undefined,
      { timeout: 150000 },
    );
    assert.ok(!sent.isError, JSON.stringify(sent));
    const result = JSON.parse(sent.content[0].text);
    assert.equal(result.status, "completed", JSON.stringify(result));
    assert.equal(result.pane_id, "pane-2");
    assert.match(result.output, /\[ZORVIK-DONE:pane2->pane1\]/, "the returned output holds pane 2's done marker");

    // The sentinel marked pane 2's completion and told pane 1, once.
    assert.ok(
      await waitFor(async () => (await d.findElements(By.css(".pane-slot-2 .pane-completion-dot"))).length === 1),
      "pane 2 shows its completion dot",
    );
    assert.equal((await d.findElements(By.css(".pane-slot-1 .pane-completion-dot"))).length, 0);
    await waitText(d, `${tabId}::pane-1`, /you said: \[From pane 2\] Task complete\.$/, "pane 1 was told");
    const told = ((await probe(d, "text", `${tabId}::pane-1`)) ?? "").split("you said: [From pane 2] Task complete.").length - 1;
    assert.equal(told, 1, "pane 1 was told once");
  } finally {
    await client?.close().catch(() => {});
    await app.close();
    rmSync(home, { recursive: true, force: true });
    rmSync(records, { recursive: true, force: true });
  }
});

// The stand-ins draw everything again when resized and at each new turn, as
// the full-screen CLIs do: clearing the screen and saved lines first (as
// Gemini CLI 0.61 did), clearing only the screen and cutting each heading to
// the new width (as Gemini CLI 0.72 does), or painting over the screen.
for (const redraw of ["1", "screen", "repaint"]) {
  test(`one completion is one notice, however the reporting pane redraws its marker (${redraw})`, async () => {
    const { home, records, app } = await launchWithAgents({ FAKE_AGENT_REDRAW: redraw });
    const d = app.driver;
    const logOf = (name) => {
      const file = path.join(records, `${name}.json.log`);
      return existsSync(file) ? readFileSync(file, "utf8").split("\n") : [];
    };
    const noticesIn = (name, from) => logOf(name).filter((l) => l === `input:[From pane ${from}] Task complete.`).length;
    const notices = () => noticesIn("claude", 2);
    const redraws = () => logOf("gemini").filter((l) => l.startsWith("redraw:")).length;
    const turnsEnded = () => logOf("gemini").filter((l) => l === "hook:AfterAgent").length;
    /** Waits for the reporting pane to redraw after `act`. */
    const redrawnAfter = async (act, what) => {
      const before = redraws();
      await act();
      assert.ok(await waitFor(async () => redraws() > before, 15000), `pane 2 redrew after ${what}`);
    };
    /** Types a line into pane 2 and waits for the end of the turn it starts. */
    const turn = async (text) => {
      const before = turnsEnded();
      await typeInto(d, 2, text);
      assert.ok(await waitFor(async () => turnsEnded() > before, 15000), `pane 2 ended its turn "${text}"`);
    };
    try {
      const tabId = await openTwoAgentGrid(d, ["two-agent", "four-split"]);
      for (const n of [1, 2]) {
        const head = await d.findElement(By.css(`.pane-slot-${n} .sentinel-toggle-head`));
        await d.executeScript("arguments[0].click()", head);
        assert.ok(await waitFor(async () => (await head.getAttribute("aria-pressed")) === "true", 5000));
      }
      await d.findElement(By.css('.pane-slot-1 .empty-pane-option[data-tool="claude"]')).click();
      await d.findElement(By.css('.pane-slot-2 .empty-pane-option[data-tool="gemini"]')).click();
      await waitText(d, `${tabId}::pane-1`, /^\u276f$/, "pane 1's agent is at its prompt");
      await waitText(d, `${tabId}::pane-2`, /^\u2726$/, "pane 2's agent is at its prompt");

      // Pane 2 prints pane 1's marker addressed to itself (a file it shows,
      // say): it speaks for no one.
      await turn("done 1 2");
      // One turn that prints its own marker three times: one notice.
      await turn("done 2 1 3");
      assert.ok(await waitFor(async () => notices() === 1, 15000), "pane 1 was told");
      await waitText(d, `${tabId}::pane-1`, /you said: \[From pane 2\] Task complete\.$/, "pane 1 answered the notice");

      // The left panel hidden and shown again: both panes resize and redraw.
      const toggle = await d.findElement(By.css('.titlebar__toggle[aria-label="Toggle left panel"]'));
      for (const _ of [1, 2]) await redrawnAfter(() => toggle.click(), "the left panel was toggled");
      // Another tab shown, then the grid again.
      await d.findElement(By.css(".chrome-tab-new")).click();
      assert.ok(await waitFor(async () => (await d.findElements(By.css(".chrome-tab"))).length === 2));
      await d.findElement(By.css(`.chrome-tab[data-tab-id="${tabId}"]`)).click();
      // The window resized, twice.
      for (const dw of [-200, 200])
        await redrawnAfter(async () => {
          const { width, height } = await d.manage().window().getRect();
          await d.manage().window().setRect({ width: width + dw, height: height + dw / 2 });
        }, "the window was resized");
      // Its next turn starts with a redraw of the whole screen and has no marker of its own.
      await turn("hello");
      await waitText(d, `${tabId}::pane-2`, /^you said: hello$/, "pane 2 answered");

      // A new task's completion with the same answer is news.
      await turn("done 2 1");
      assert.ok(await waitFor(async () => notices() === 2, 15000), `the second completion was told:\n${logOf("claude").join("\n")}`);
      // Every notice that was typed has reached its pane by the time pane 1
      // has answered the second one.
      await waitFor(async () => ((await probe(d, "text", `${tabId}::pane-1`)) ?? "").split("you said: [From pane 2] Task complete.").length - 1 === 2, 15000);
      assert.equal(notices(), 2, `two notices for two completions:\n${logOf("claude").join("\n")}`);
      assert.equal(noticesIn("gemini", 1), 0, `pane 2 heard nothing of pane 1:\n${logOf("gemini").join("\n")}`);
    } finally {
      await app.close();
      rmSync(home, { recursive: true, force: true });
      rmSync(records, { recursive: true, force: true });
    }
  });
}

// Codex reports its turns to the terminal: what it prints between its
// "working" and "done" reports is a turn's answer.
test("a Codex pane's completion is told once per turn, and its redraws between turns are none", async () => {
  const { home, records, app } = await launchWithAgents({ FAKE_AGENT_REDRAW: "screen" });
  const d = app.driver;
  const logOf = (name) => {
    const file = path.join(records, `${name}.json.log`);
    return existsSync(file) ? readFileSync(file, "utf8").split("\n") : [];
  };
  const noticesIn = (name, from) => logOf(name).filter((l) => l === `input:[From pane ${from}] Task complete.`).length;
  const redraws = () => logOf("codex").filter((l) => l.startsWith("redraw:")).length;
  try {
    const tabId = await openTwoAgentGrid(d, ["two-agent", "four-split"]);
    for (const n of [1, 2]) {
      const head = await d.findElement(By.css(`.pane-slot-${n} .sentinel-toggle-head`));
      await d.executeScript("arguments[0].click()", head);
      assert.ok(await waitFor(async () => (await head.getAttribute("aria-pressed")) === "true", 5000));
    }
    await d.findElement(By.css('.pane-slot-1 .empty-pane-option[data-tool="claude"]')).click();
    await d.findElement(By.css('.pane-slot-2 .empty-pane-option[data-tool="codex"]')).click();
    await waitText(d, `${tabId}::pane-1`, /^\u276f$/, "pane 1's agent is at its prompt");
    await waitText(d, `${tabId}::pane-2`, /^codex>$/, "pane 2's agent is at its prompt");

    // Pane 1's marker printed by pane 2 speaks for no one; the turn after it
    // shows that its turn is over.
    await typeInto(d, 2, "done 1 2");
    await typeInto(d, 2, "hello");
    await waitText(d, `${tabId}::pane-2`, /^you said: hello$/, "pane 2 answered");
    await typeInto(d, 2, "done 2 1");
    assert.ok(await waitFor(async () => noticesIn("claude", 2) === 1, 15000), "pane 1 was told");
    const toggle = await d.findElement(By.css('.titlebar__toggle[aria-label="Toggle left panel"]'));
    for (const _ of [1, 2]) {
      const before = redraws();
      await toggle.click();
      assert.ok(await waitFor(async () => redraws() > before, 15000), "pane 2 redrew");
    }
    await typeInto(d, 2, "done 2 1");
    assert.ok(await waitFor(async () => noticesIn("claude", 2) === 2, 15000), `the second completion was told:\n${logOf("claude").join("\n")}`);
    await waitFor(async () => ((await probe(d, "text", `${tabId}::pane-1`)) ?? "").split("you said: [From pane 2] Task complete.").length - 1 === 2, 15000);
    assert.equal(noticesIn("claude", 2), 2, logOf("claude").join("\n"));
    assert.equal(noticesIn("codex", 1), 0, `pane 2 heard nothing of pane 1:\n${logOf("codex").join("\n")}`);
  } finally {
    await app.close();
    rmSync(home, { recursive: true, force: true });
    rmSync(records, { recursive: true, force: true });
  }
});

test("a Codex pane starts with the command line Codex accepts, reaches its endpoint, and its files go with its tab", async () => {
  const { home, records, app } = await launchWithAgents();
  const d = app.driver;
  let client;
  try {
    const tabId = await openTwoAgentGrid(d, ["two-agent"]);
    await d.findElement(By.css('.pane-slot-1 .empty-pane-option[data-tool="codex"]')).click();

    const file = path.join(records, "codex.json");
    const codex = await waitFor(() => (existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null), 20000);
    if (!codex) {
      const log = existsSync(`${file}.log`) ? readFileSync(`${file}.log`, "utf8").trim() : "";
      assert.fail(`Codex recorded nothing (it refuses what it does not know): ${log}`);
    }
    assert.deepEqual(codex.argv.slice(0, 4), ["--sandbox", "workspace-write", "--ask-for-approval", "on-request"]);
    assert.ok(codex.argv.includes("mcp_servers.zorvik-cli.default_tools_approval_mode='approve'"), codex.argv.join(" "));
    // Still running at its prompt, not gone at once.
    await waitText(d, `${tabId}::pane-1`, /^codex>$/, "the Codex pane is at its prompt");

    // The pane's endpoint, with the token Codex sends from its environment.
    client = new Client({ name: "codex-pane", version: "1.0.0" });
    await client.connect(
      new StreamableHTTPClientTransport(new URL(codex.mcp.url), {
        requestInit: { headers: codex.mcp.headers },
      }),
    );
    const who = await client.callTool({ name: "whoami", arguments: {} });
    assert.equal(JSON.parse(who.content[0].text).pane_id, "pane-1");
    await client.close();
    client = undefined;

    // Closing the tab ends the pane's session, and its files go with it.
    // The pane's folder lies in the program's temporary folder (the records one).
    const instructions = readdirSync(records, { recursive: true })
      .map((f) => path.join(records, f))
      .find((f) => f.endsWith(`${path.sep}instructions.md`));
    assert.ok(instructions && existsSync(instructions), "the Codex pane has no files");
    assert.equal(readFileSync(instructions, "utf8"), codex.mcp.context);
    // Codex runs in it, so the tab asks first.
    await closeActiveTabConfirmingRunning(d);
    assert.ok(
      await waitFor(() => !existsSync(path.dirname(instructions)), 30000),
      "the pane's files outlived its tab",
    );
  } finally {
    await client?.close().catch(() => {});
    await app.close();
    rmSync(home, { recursive: true, force: true });
    rmSync(records, { recursive: true, force: true });
  }
});

test("in four columns at the window's smallest size, every pane's tool picker stays inside its pane", async () => {
  const app = await launchApp();
  const d = app.driver;
  try {
    await d.executeScript(`localStorage.setItem("zk-ma-layout", "columns")`);
    await pinCards(d, ["opencode", "gemini"], ["four-split", "two-agent"]);
    await clickCard(d, '.launchpad-card[data-tool="four-split"]');
    assert.ok(await waitFor(async () => (await d.findElements(By.css(".empty-pane-option"))).length > 0));
    await d.manage().window().setRect({ width: 900, height: 600 });
    const outside = await waitFor(
      () =>
        d.executeScript(`
          const panes = [...document.querySelectorAll(".multi-agent-pane")];
          // Four panes side by side, each a quarter of the narrow centre.
          if (panes.length !== 4 || panes[0].getBoundingClientRect().width > 200) return null;
          return panes.flatMap((p) => {
            const r = p.getBoundingClientRect();
            return [...p.querySelectorAll(".empty-pane-option")]
              .filter((o) => {
                const b = o.getBoundingClientRect();
                return b.left < r.left || b.right > r.right || b.width === 0;
              })
              .map((o) => o.textContent);
          });`),
      10000,
    );
    assert.deepEqual(outside, [], "no choice runs into a neighbouring pane");
  } finally {
    await app.close();
  }
});
