// Closing what runs a program asks first. A tab whose shell runs an editor
// with unsaved text, the title bar's close and the window manager's close
// each show one question while the program runs; Cancel keeps everything,
// Close ends it; a tab or a window whose shells are idle closes at once.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import {
  clickAt,
  focusMainWindow,
  launchApp,
  screenPoint,
  startBashTab,
  typeKeys,
  waitFor,
  waitSplashGone,
  xdotool,
} from "./harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const state = stat.slice(stat.lastIndexOf(")") + 2)[0];
    return state !== "Z" && state !== "X";
  } catch {
    return false;
  }
}

const parentOf = (pid) => {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
};

/** The question on screen: its kind, or null; throws when more than one is shown. */
async function question(d) {
  const kinds = await d.executeScript(
    `return Array.from(document.querySelectorAll(".close-question__card")).map((c) => c.dataset.kind)`,
  );
  assert.ok(kinds.length <= 1, `one question at a time, not ${kinds}`);
  return kinds[0] ?? null;
}

const tabPresent = (d, id) =>
  d.executeScript(`return !!document.querySelector('.chrome-tab[data-tab-id="' + arguments[0] + '"]')`, id);

async function clickTabClose(d, id) {
  // The close button shows on hover; the pointer's way there is not the point here.
  const clicked = await d.executeScript(
    `const b = document.querySelector('.chrome-tab[data-tab-id="' + arguments[0] + '"] .chrome-tab-close');
     if (b) b.click();
     return !!b;`,
    id,
  );
  assert.ok(clicked, "the tab has a close button");
}

async function answer(d, which) {
  await d.findElement(By.css(which === "close" ? ".close-question__close" : ".close-question__cancel")).click();
  assert.ok(await waitFor(async () => (await question(d)) === null), "the question went away");
}

/** Types a line into the shown terminal. */
async function type(d, ...keys) {
  const input = await d.findElement(By.css('.terminal-wrapper[style*="block"] .xterm-helper-textarea'));
  await input.sendKeys(...keys);
}

/** Starts a bash tab and returns its id and the shell's pid. */
async function bashTab(d, dir) {
  const id = await startBashTab(d);
  await waitSplashGone(d);
  const file = path.join(dir, `shell-${id}`);
  await type(d, `echo $$ > ${file}`, Key.ENTER);
  const pid = await waitFor(() => {
    if (!existsSync(file)) return null;
    const text = readFileSync(file, "utf8");
    return text.endsWith("\n") ? Number(text) : null;
  }, 15000);
  assert.ok(pid, "the shell wrote its pid");
  return { id, pid };
}

/** The pids of the shell's children (its foreground job). */
function childrenOf(pid) {
  try {
    return execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).split("\n").filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

const screenText = (d, id) => d.executeScript("return window.__ZORVIK_TERMINAL_PROBE__.text(arguments[0])", id);

test("a tab whose shell runs an editor with unsaved text asks before it closes; an idle one closes at once", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const app = await launchApp({ home });
  try {
    const d = app.driver;
    const { id, pid } = await bashTab(d, home);
    await type(d, "vi", Key.ENTER);
    const editor = await waitFor(() => childrenOf(pid)[0], 15000);
    assert.ok(editor, "the editor started");
    await sleep(500);
    await type(d, "i", "unsaved words", Key.ESCAPE);
    assert.ok(
      await waitFor(async () => ((await screenText(d, id)) ?? "").includes("unsaved words"), 15000),
      "the editor shows the typed text",
    );

    // The tab asks; Cancel keeps the tab and the editor.
    await clickTabClose(d, id);
    assert.equal(await waitFor(() => question(d), 15000), "tab", "the tab's close asks");
    assert.ok(await tabPresent(d, id), "the tab stays while the question is open");
    await answer(d, "cancel");
    await sleep(500);
    assert.ok(await tabPresent(d, id), "Cancel keeps the tab");
    assert.ok(running(editor), "Cancel keeps the editor");

    // The title bar's close asks too, for the window; Cancel keeps it.
    await d.findElement(By.css("#t-close")).click();
    assert.equal(await waitFor(() => question(d), 15000), "window", "the window's close asks");
    await answer(d, "cancel");
    assert.ok(running(parentOf(pid)), "Cancel keeps the program");
    assert.ok(running(editor));

    // Close ends the tab and its editor.
    await clickTabClose(d, id);
    assert.equal(await waitFor(() => question(d), 15000), "tab");
    await answer(d, "close");
    assert.ok(await waitFor(async () => !(await tabPresent(d, id)), 15000), "Close closes the tab");
    assert.ok(await waitFor(() => !running(editor), 30000), "the editor ended with its tab");

    // A shell at its prompt: the tab closes without a question.
    const idle = await bashTab(d, home);
    await clickTabClose(d, idle.id);
    assert.ok(await waitFor(async () => !(await tabPresent(d, idle.id)), 15000), "the idle tab closed");
    assert.equal(await question(d), null);
    assert.ok(await waitFor(() => !running(idle.pid), 30000), "its shell ended");
  } finally {
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});

/** Closes the application's window as the window manager's close does (Alt+F4 in openbox). */
function windowManagerClose() {
  const win = execFileSync("xdotool", ["search", "--onlyvisible", "--class", "zorvik-cli"], { encoding: "utf8" })
    .split("\n")
    .filter(Boolean)[0];
  assert.ok(win, "the window is on screen");
  execFileSync("xdotool", ["windowactivate", "--sync", win]);
  execFileSync("xdotool", ["key", "alt+F4"]);
}

test("the window manager's close asks once while a terminal runs a program, and not when none does", async () => {
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const app = await launchApp({ home });
  try {
    const d = app.driver;
    const { id, pid } = await bashTab(d, home);
    const program = parentOf(pid);
    await type(d, "sleep 299", Key.ENTER);
    const job = await waitFor(() => childrenOf(pid)[0], 15000);
    assert.ok(job, "the job started");

    windowManagerClose();
    assert.equal(await waitFor(() => question(d), 15000), "window", "the close asks");
    await answer(d, "cancel");
    await sleep(500);
    assert.ok(running(program) && running(job), "Cancel keeps the program and the job");
    assert.ok(await tabPresent(d, id));

    // Back at the prompt: the window closes without asking.
    await type(d, Key.chord(Key.CONTROL, "c"));
    assert.ok(await waitFor(() => !running(job), 15000), "Ctrl+C ended the job");
    await sleep(500); // the shell takes the terminal back before its prompt
    windowManagerClose();
    assert.ok(await waitFor(() => !running(program), 30000), "the window closed and the program ended");
  } finally {
    await app.close();
    wm.kill("SIGTERM");
    rmSync(home, { recursive: true, force: true });
  }
});

/** Clicks a tab's close button through the X server: the pointer rests on the tab first, which shows it. */
async function clickTabCloseByHand(d, id) {
  const tab = `.chrome-tab[data-tab-id="${id}"]`;
  const at = await screenPoint(d, tab);
  xdotool("mousemove", "--sync", String(at.x), String(at.y));
  const shown = await waitFor(async () => {
    try {
      return await screenPoint(d, `${tab} .chrome-tab-close`);
    } catch {
      return null;
    }
  });
  assert.ok(shown, "the close button shows while the pointer is on the tab");
  clickAt(shown);
}

const readText = (file) => (existsSync(file) ? readFileSync(file, "utf8") : null);

test("the close question has the keyboard: keys typed at it never reach the editor behind, Tab and Enter choose Close", async () => {
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const app = await launchApp({ home });
  try {
    const d = app.driver;
    const { id, pid } = await bashTab(d, home);
    const note = path.join(home, "note.txt");
    const win = xdotool("search", "--onlyvisible", "--class", "zorvik-cli").split("\n").filter(Boolean)[0];
    xdotool("windowactivate", "--sync", win);
    focusMainWindow();
    clickAt(await screenPoint(d, '.terminal-wrapper[style*="block"] .mird-xterm-wrap'));
    typeKeys(`vi ${note}`);
    xdotool("key", "Return");
    const editor = await waitFor(() => childrenOf(pid)[0], 15000);
    assert.ok(editor, "the editor started");
    assert.ok(
      await waitFor(async () => ((await screenText(d, id)) ?? "").includes("note.txt"), 15000),
      "the editor shows its file",
    );
    typeKeys("iHELLO");
    xdotool("key", "Escape");
    assert.ok(
      await waitFor(async () => ((await screenText(d, id)) ?? "").includes("HELLO"), 15000),
      "the editor shows the typed text",
    );

    // Each way of asking, then keys typed at the question, then its answer
    // from the keyboard. In the editor's normal mode "a" would start
    // appending and "x" would delete; none of it may get there.
    const rounds = [
      { how: "the tab's close", kind: "tab", ask: () => clickTabCloseByHand(d, id), keys: ["abc"], answer: ["space"] },
      { how: "the window manager's close", kind: "window", ask: () => xdotool("key", "alt+F4"), keys: ["xyz"], answer: ["Escape"] },
      {
        how: "the title bar's close",
        kind: "window",
        ask: async () => clickAt(await screenPoint(d, "#t-close")),
        keys: ["dd"],
        // Tab goes to Close, Tab again round to Cancel, which Enter presses.
        answer: ["Tab", "Tab", "Return"],
      },
    ];
    for (const r of rounds) {
      await r.ask();
      assert.equal(await waitFor(() => question(d), 15000), r.kind, `${r.how} asks`);
      assert.equal(
        await d.executeScript("return document.activeElement?.className"),
        "close-question__cancel",
        `${r.how}: Cancel has the keyboard`,
      );
      for (const k of r.keys) typeKeys(k);
      xdotool("key", ...r.answer);
      assert.ok(await waitFor(async () => (await question(d)) === null, 15000), `${r.how}: the answer closed the question`);
      assert.ok(running(editor), `${r.how}: Cancel kept the editor`);
    }

    // The keyboard is the editor's again, and its text is as it was.
    typeKeys(":wq");
    xdotool("key", "Return");
    assert.ok(await waitFor(() => !running(editor), 15000), "the editor saved and quit");
    assert.equal(readText(note), "HELLO\n", "the editor got none of the keys typed at the questions");

    // Close chosen from the keyboard ends the tab and its editor.
    typeKeys(`vi ${note}`);
    xdotool("key", "Return");
    const second = await waitFor(() => childrenOf(pid)[0], 15000);
    assert.ok(second, "the editor started again");
    assert.ok(await waitFor(async () => ((await screenText(d, id)) ?? "").includes("note.txt"), 15000));
    typeKeys("ddiBYE");
    xdotool("key", "Escape");
    assert.ok(await waitFor(async () => ((await screenText(d, id)) ?? "").includes("BYE"), 15000));
    await clickTabCloseByHand(d, id);
    assert.equal(await waitFor(() => question(d), 15000), "tab");
    typeKeys("abc");
    xdotool("key", "Tab", "Return");
    assert.ok(await waitFor(async () => !(await tabPresent(d, id)), 15000), "Tab then Enter chose Close");
    assert.ok(await waitFor(() => !running(second), 30000), "the editor ended with its tab");
    assert.equal(readText(note), "HELLO\n", "the closed editor wrote nothing");
  } finally {
    await app.close();
    wm.kill("SIGTERM");
    rmSync(home, { recursive: true, force: true });
  }
});

/** The command name of a running process, or null once it has ended. */
const commOf = (pid) => (running(pid) ? readFileSync(`/proc/${pid}/comm`, "utf8").trim() : null);

test("a shell that replaced itself with a program, or runs a job with job control off, asks before its tab closes", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const app = await launchApp({ home });
  try {
    const d = app.driver;
    // Each case starts its program and answers with the pid that runs it.
    const cases = [
      {
        name: "exec",
        line: "exec sleep 297",
        program: (shell) => (commOf(shell) === "sleep" ? shell : null),
      },
      {
        name: "job control off",
        line: "set +m; sleep 296",
        program: (shell) => childrenOf(shell).find((p) => commOf(p) === "sleep") ?? null,
      },
    ];
    for (const c of cases) {
      const { id, pid } = await bashTab(d, home);
      await type(d, c.line, Key.ENTER);
      const program = await waitFor(() => c.program(pid), 15000);
      assert.ok(program, `${c.name}: the program started`);

      await clickTabClose(d, id);
      assert.equal(await waitFor(() => question(d), 15000), "tab", `${c.name}: the tab's close asks`);
      await answer(d, "cancel");
      assert.ok(await tabPresent(d, id), `${c.name}: Cancel keeps the tab`);
      assert.ok(running(program), `${c.name}: Cancel keeps the program`);

      await clickTabClose(d, id);
      assert.equal(await waitFor(() => question(d), 15000), "tab");
      await answer(d, "close");
      assert.ok(await waitFor(async () => !(await tabPresent(d, id)), 15000), `${c.name}: Close closes the tab`);
      assert.ok(await waitFor(() => !running(program), 30000), `${c.name}: the program ended with its tab`);
    }
  } finally {
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});

test("quitting with programs running takes the window away before their ending, and every one of them ends", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const app = await launchApp({ home });
  try {
    const d = app.driver;
    const { pid } = await bashTab(d, home);
    const program = parentOf(pid);
    const win = xdotool("search", "--onlyvisible", "--class", "zorvik-cli").split("\n").filter(Boolean)[0];
    assert.ok(win, "the window is on screen");
    // A job that outlives the hangup; the SIGTERM that follows finds it and
    // notes whether the window is still on screen at that moment, which
    // comes only after the hangup's grace.
    const seen = path.join(home, "window-at-term");
    const onTerm = `xwininfo -id ${win} 2>/dev/null | grep -q IsViewable && echo shown > ${seen} || echo hidden > ${seen}; exit`;
    await type(d, `sh -c 'trap "" HUP; trap "${onTerm}" TERM; echo $$ > ${home}/job; while :; do sleep 1; done' &`, Key.ENTER);
    const job = await waitFor(() => {
      const t = existsSync(`${home}/job`) ? readFileSync(`${home}/job`, "utf8") : "";
      return t.endsWith("\n") ? Number(t) : null;
    }, 15000);
    assert.ok(job, "the job started");
    await type(d, "sleep 295", Key.ENTER);
    const fg = await waitFor(() => childrenOf(pid).find((p) => commOf(p) === "sleep") ?? null, 15000);
    assert.ok(fg, "the foreground job started");

    focusMainWindow();
    clickAt(await screenPoint(d, "#t-close"));
    assert.equal(await waitFor(() => question(d), 15000), "window", "the window's close asks");
    clickAt(await screenPoint(d, ".close-question__close"));

    assert.ok(await waitFor(() => !running(program), 60000), "the program ended");
    assert.equal(readText(seen), "hidden\n", "the window was gone before the programs in its terminals were ended");
    for (const p of [pid, fg, job]) assert.ok(await waitFor(() => !running(p), 30000), `${p} ended with the program`);
  } finally {
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});
