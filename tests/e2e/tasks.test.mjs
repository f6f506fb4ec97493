// The task board in the real window: a task is added and titled, dragged
// from To-do to Done, found again after a restart with the same HOME, and
// sent into a bash tab, which runs it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import {
  binary,
  invokeInPage,
  launchApp,
  startBashTab,
  waitFor,
  waitForLaunchpad,
} from "./harness.mjs";

const TITLE = "echo task-$((40+2))";

const cards = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll(".task-card")].map((c) => ({
       title: c.querySelector(".task-title")?.textContent ?? null,
       status: c.dataset.status }))`,
  );

function stored(home) {
  try {
    return JSON.parse(readFileSync(path.join(home, ".zorvik-cli", "tasks.json"), "utf8"));
  } catch {
    return null;
  }
}

test("task board: add, title, drag to Done, keep across a restart, send to bash", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-tasks-"));
  try {
    let app = await launchApp({ home });
    try {
      const { driver } = app;
      await waitForLaunchpad(driver);
      await driver.findElement(By.css(".task-add")).click();
      const input = await waitFor(async () => {
        const found = await driver.findElements(By.css(".task-title-input"));
        return found[0] ?? null;
      }, 5000);
      assert.ok(input, "a new task opens in title edit");
      // The default title is selected: typing replaces it.
      await driver.actions().sendKeys(TITLE, Key.ENTER).perform();
      const saved = await waitFor(() => stored(home)?.[0]?.title === TITLE, 10000);
      assert.ok(saved, `the titled task is stored: ${JSON.stringify(stored(home))}`);
      assert.equal(stored(home)[0].status, "todo");

      // Drag it to Done: the drag starts past 6 px, then the empty Done
      // section shows its drop area.
      const card = await driver.findElement(By.css(".task-card"));
      await driver.actions().move({ origin: card }).press().move({ origin: card, x: 0, y: 12 }).perform();
      const zone = await waitFor(async () => {
        const z = await driver.findElements(By.css('[data-section="done"] .empty-drop-zone'));
        return z[0] ?? null;
      }, 5000);
      assert.ok(zone, "the Done section opens as a drop area during the drag");
      await driver.actions().move({ origin: zone }).move({ origin: zone, x: 2, y: 2 }).release().perform();
      const done = await waitFor(() => stored(home)?.[0]?.status === "done", 10000);
      assert.ok(done, `the dropped task is stored as done: ${JSON.stringify(stored(home))}`);
      assert.deepEqual(await cards(driver), [{ title: TITLE, status: "done" }]);
      assert.equal(
        (await driver.findElements(By.css(".task-card-ghost"))).length,
        0,
        "the ghost is gone after the drop",
      );
    } finally {
      await app.close();
    }

    app = await launchApp({ home });
    try {
      const { driver } = app;
      const back = await waitFor(async () => (await cards(driver)).length === 1, 15000);
      assert.ok(back, "the task is shown after the restart");
      assert.deepEqual(await cards(driver), [{ title: TITLE, status: "done" }]);

      const id = await startBashTab(driver);
      await driver.findElement(By.css(".task-send")).click();
      const ran = await waitFor(
        () =>
          driver.executeScript(
            `return window.__ZORVIK_TERMINAL_PROBE__.text(arguments[0])`,
            id,
          ).then((text) => /^task-42\s*$/m.test(text ?? "")),
        15000,
      );
      assert.ok(ran, "bash ran the sent task");
      const after = await waitFor(async () => (await cards(driver))[0]?.status === "working", 5000);
      assert.ok(after, "a sent task is in progress");
    } finally {
      await app.close();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

// The program's own process: the one running the built binary with this HOME.
function programPid(home) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== binary) continue;
      const env = readFileSync(`/proc/${name}/environ`, "utf8").split("\0");
      if (env.includes(`HOME=${home}`)) return Number(name);
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

// Under a limit on file sizes (ulimit -f) a save that outgrows it used to
// end the whole program with SIGXFSZ and leave its temporary file behind.
test("a save past a file-size limit fails with its text; the program and the stored tasks live on", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-tasks-"));
  const app = await launchApp({ home });
  try {
    const { driver } = app;
    await waitForLaunchpad(driver);
    // A task as the board stores it, so that the board adopting the change
    // (and any save of its own) keeps the same text on disk.
    const kept = JSON.stringify([{ id: "kept-1", title: "kept", status: "todo", createdAt: 1 }]);
    const first = await invokeInPage(driver, "save_tasks", { data: kept });
    assert.deepEqual(first, { ok: true, value: null });
    const shown = await waitFor(async () => {
      const titles = (await cards(driver)).map((c) => c.title);
      return titles.length === 1 && titles[0] === "kept";
    }, 10000);
    assert.ok(shown, "the board shows the stored task before the limit is set");
    const pid = programPid(home);
    assert.ok(pid, "the program's process was not found");
    execFileSync("prlimit", [`--pid=${pid}`, "--fsize=4096:4096"]);

    // The long list is made in the page: the window's own messages to the
    // page are bound by the same limit.
    const big = await driver.executeAsyncScript(
      `const done = arguments[0];
       window.__ZORVIK__.invoke("save_tasks", { data: JSON.stringify(["x".repeat(100000)]) }).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: String(error) }));`,
    );
    assert.equal(big.ok, false, "the save past the limit succeeded");
    assert.match(big.error, /^Failed to save tasks: .*File too large/);
    assert.deepEqual(await invokeInPage(driver, "load_tasks"), { ok: true, value: kept });
    const left = readdirSync(path.join(home, ".zorvik-cli")).filter((n) => n.includes("tasks"));
    assert.deepEqual(left, ["tasks.json"], "a temporary file was left behind");
    assert.equal(programPid(home), pid, "the program ended");
  } finally {
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});

test("keys typed right after + all reach the new task's title, none the terminal", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-tasks-"));
  const app = await launchApp({ home });
  try {
    const { driver } = app;
    // A bash tab has the keyboard: a key that misses the title field lands there.
    const id = await startBashTab(driver);
    const add = await driver.findElement(By.css(".task-add"));
    // Click and type in one go, as fast as the driver sends them.
    await driver
      .actions()
      .move({ origin: add })
      .click()
      .sendKeys("echo task-sent-to-terminal", Key.ENTER)
      .move({ origin: add })
      .click()
      .sendKeys("Third task", Key.ENTER)
      .perform();
    const saved = await waitFor(() => stored(home)?.length === 2, 10000);
    assert.ok(saved, `both tasks are stored: ${JSON.stringify(stored(home))}`);
    assert.deepEqual(
      stored(home).map((t) => t.title),
      ["Third task", "echo task-sent-to-terminal"],
    );
    const text = await driver.executeScript(
      `return window.__ZORVIK_TERMINAL_PROBE__.text(arguments[0])`,
      id,
    );
    assert.doesNotMatch(text ?? "", /Third|sent-to/, "nothing typed reached the terminal");
  } finally {
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});
