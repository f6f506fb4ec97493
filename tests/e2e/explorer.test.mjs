// The file explorer in the real window: a bash tab that moves into a project
// folder shows it in the workspace view; the right-click menu copies, pastes,
// renames and (asked twice) deletes real files; a file another program
// creates appears through the directory watcher; the computer view lists the
// user's folders.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { invokeInPage, launchApp, startBashTab, waitFor } from "./harness.mjs";

/** The names the tree shows, in order. */
const treeNames = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll(".explorer .tree-name, .explorer .tree-fname")].map((n) => n.textContent)`,
  );

async function waitNames(driver, pred, what) {
  const ok = await waitFor(async () => pred(await treeNames(driver)), 15000);
  assert.ok(ok, `${what}; tree: ${JSON.stringify(await treeNames(driver))}`);
}

/** The first tree row (file row or folder header) whose name is `name`. */
async function row(driver, name) {
  const el = await driver.executeScript(
    `return [...document.querySelectorAll(".explorer .tree-file, .explorer .tree-dir-header")].find(
       (r) => r.querySelector(".tree-name, .tree-fname")?.textContent === arguments[0]) ?? null`,
    name,
  );
  if (!el) throw new Error(`no tree row named ${name}; tree: ${JSON.stringify(await treeNames(driver))}`);
  return el;
}

/**
 * Right-clicks `target`'s row and answers the menu's `item` once the menu has
 * finished opening. It grows into place from its top-left corner: a point
 * taken from an item while it still grows lies an item higher once it has
 * grown, so on a busy machine a press aimed at Delete landed on Rename.
 */
async function menuItem(driver, target, item) {
  await driver.actions().contextClick(await row(driver, target)).perform();
  const opened = await waitFor(
    () =>
      driver.executeScript(`
        const menu = document.querySelector(".ctx-menu");
        return menu !== null &&
          menu.getAnimations({ subtree: true }).every((a) => a.playState === "finished");`),
    10000,
  );
  assert.ok(opened, `the menu of ${target} opened and came to rest`);
  return driver.findElement(By.css(`.ctx-menu [data-item="${item}"]`));
}

test("explorer: browse, menu operations and live refresh on real files", async () => {
  const app = await launchApp();
  const { driver } = app;
  try {
    const project = path.join(app.home, "project");
    mkdirSync(path.join(project, "sub"), { recursive: true });
    writeFileSync(path.join(project, "notes.md"), "notes");
    writeFileSync(path.join(project, "main.ts"), "x".repeat(1536));
    mkdirSync(path.join(app.home, "Desktop"));
    mkdirSync(path.join(app.home, ".config"), { recursive: true });
    writeFileSync(
      path.join(app.home, ".config", "user-dirs.dirs"),
      'XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_MUSIC_DIR="$HOME/Music"\n',
    );

    await startBashTab(driver);
    const input = await driver.findElement(
      By.css('.terminal-wrapper[style*="block"] .xterm-helper-textarea'),
    );
    await input.sendKeys(`cd '${project}'`, Key.ENTER);

    // The workspace view follows the tab's folder: folders first.
    await waitNames(driver, (n) => n.join() === "sub,main.ts,notes.md", "the project is listed");
    const badge = await driver.executeScript(
      `return [...document.querySelectorAll(".explorer .tree-badge")].map((b) => b.textContent)`,
    );
    assert.deepEqual(badge, ["1.5 KB", "5 B"]);
    const shownPath = await driver.findElement(By.css(".workspace-dir-path")).getText();
    assert.equal(shownPath, project);

    // Another program creates a file: the watcher's batch brings it in.
    writeFileSync(path.join(project, "from-outside.txt"), "o");
    await waitNames(driver, (n) => n.includes("from-outside.txt"), "a file created outside appears");

    // Copy a file and paste it into a folder, which shows it when opened.
    await (await menuItem(driver, "notes.md", "copy")).click();
    await (await menuItem(driver, "sub", "paste")).click();
    assert.ok(
      await waitFor(() => existsSync(path.join(project, "sub", "notes.md")), 10000),
      "the copy was pasted",
    );
    assert.equal(readFileSync(path.join(project, "notes.md"), "utf8"), "notes");
    await (await row(driver, "sub")).click();
    await waitNames(driver, (n) => n.filter((x) => x === "notes.md").length === 2, "sub shows the copy");

    // A paste into the file's own folder is refused and changes nothing;
    // the refusal is shown under the row it was asked on.
    await (await menuItem(driver, "main.ts", "copy")).click();
    await (await menuItem(driver, "main.ts", "paste")).click();
    const notice = await waitFor(
      () =>
        driver.executeScript(`
          const row = [...document.querySelectorAll(".explorer .tree-file")].find(
            (r) => r.querySelector(".tree-fname")?.textContent === "main.ts");
          const next = row?.nextElementSibling;
          return next?.classList.contains("tree-notice") && next.offsetHeight > 0 ? next.textContent : null;`),
      10000,
    );
    // The native side's own refusal, word for word.
    const refusal = await invokeInPage(driver, "fs_paste", {
      action: "copy",
      srcPath: path.join(project, "main.ts"),
      targetDir: project,
    });
    assert.equal(refusal.ok, false);
    assert.equal(notice, refusal.error, "the refusal is shown under main.ts");
    assert.equal(readFileSync(path.join(project, "main.ts"), "utf8"), "x".repeat(1536));
    await driver.findElement(By.css(".explorer .tree-notice")).click();
    assert.equal((await driver.findElements(By.css(".explorer .tree-notice"))).length, 0, "a click dismisses it");

    // Rename in place.
    await (await menuItem(driver, "from-outside.txt", "rename")).click();
    const field = await driver.findElement(By.css(".tree-rename-input"));
    // The name before the extension is selected on entry, so typing
    // replaces it and the extension stays.
    await driver.actions().sendKeys("renamed", Key.ENTER).perform();
    const renamed = await waitFor(() => existsSync(path.join(project, "renamed.txt")), 10000);
    assert.ok(renamed, `the file was renamed on disk; folder: ${readdirSync(project).join(", ")}`);
    assert.ok(!existsSync(path.join(project, "from-outside.txt")));
    await waitNames(driver, (n) => n.includes("renamed.txt") && !n.includes("from-outside.txt"), "the tree shows the new name");

    // Delete asks first: one click changes nothing, nor does a double-click;
    // a click once the question has stood a moment deletes.
    const del = await menuItem(driver, "renamed.txt", "delete");
    await driver.actions().doubleClick(del).perform();
    // Commands run in the order sent: a delete the double-click sent would be
    // done before this listing answers.
    const after = await invokeInPage(driver, "list_directory", { path: project });
    assert.ok(after.ok && after.value.some((e) => e.name === "renamed.txt"), "a double-click does not delete");
    assert.equal((await driver.findElements(By.css(".ctx-menu"))).length, 1, "the menu stays open");
    assert.match(await del.getText(), /renamed\.txt/);
    await new Promise((r) => setTimeout(r, 600));
    await del.click();
    assert.ok(
      await waitFor(() => !existsSync(path.join(project, "renamed.txt")), 10000),
      "the second click deletes",
    );
    await waitNames(driver, (n) => !n.includes("renamed.txt"), "the tree drops the deleted file");

    // Escape closes the menu.
    await menuItem(driver, "main.ts", "copy_abs");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    assert.ok(
      await waitFor(async () => (await driver.findElements(By.css(".ctx-menu"))).length === 0, 5000),
      "Escape closed the menu",
    );

    // The computer view: the existing user folder, Home and Root.
    const tabs = await driver.findElements(By.css(".explorer-tab"));
    await tabs[0].click();
    const drivePaths = () =>
      driver.executeScript(
        `return [...document.querySelectorAll(".explorer .tree-dir")].map((d) => d.dataset.path)`,
      );
    const expected = [path.join(app.home, "Desktop"), app.home, "/"].join();
    const listed = await waitFor(async () => (await drivePaths()).join() === expected, 10000);
    assert.ok(listed, `the drives are listed: ${JSON.stringify(await drivePaths())}`);
  } finally {
    await app.close();
  }
});
