import { test } from "node:test";
import assert from "node:assert/strict";
import { launchApp, invokeInPage, waitFor } from "./harness.mjs";

test("the page reveals the window and the bridge answers commands", async () => {
  const app = await launchApp();
  try {
    const { driver } = app;
    // The page calls show_main_window after its first paint.
    const title = await driver.getTitle();
    assert.equal(title, "Zorvik CLI");
    const visible = await waitFor(async () => {
      const r = await invokeInPage(driver, "plugin:window|is_visible");
      return r.ok && r.value === true;
    });
    assert.ok(visible, "window became visible");

    const ok = await invokeInPage(driver, "show_main_window");
    assert.deepEqual(ok, { ok: true, value: null });

    const missing = await invokeInPage(driver, "get_git_status");
    assert.deepEqual(missing, { ok: false, error: "Command get_git_status not found" });

    const bad = await invokeInPage(driver, "mird_terminal_resize", {
      sessionId: "x",
      cols: 70000,
      rows: 24,
    });
    assert.equal(bad.ok, false);
    assert.equal(
      bad.error,
      "invalid args `cols` for command `mird_terminal_resize`: invalid value: integer `70000`, expected u16",
    );

    const acl = await invokeInPage(driver, "plugin:clipboard-manager|write_image", {});
    assert.deepEqual(acl, {
      ok: false,
      error: "Command plugin:clipboard-manager|write_image not allowed by ACL",
    });
    const version = await invokeInPage(driver, "plugin:app|version");
    assert.deepEqual(version, { ok: true, value: "1.8.1" });

    // Give the watchdog its 3 s and check it stayed silent.
    await new Promise((r) => setTimeout(r, 3500));
    assert.ok(!app.stderr().includes("[main-window]"), `watchdog fired:\n${app.stderr()}`);
  } finally {
    await app.close();
  }
});
