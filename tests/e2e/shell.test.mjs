import { test } from "node:test";
import assert from "node:assert/strict";
import { binary, launchApp, invokeInPage, waitFor } from "./harness.mjs";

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
    assert.deepEqual(missing, {
      ok: false,
      error: "Command get_git_status not found",
    });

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

    const acl = await invokeInPage(
      driver,
      "plugin:clipboard-manager|write_image",
      {},
    );
    assert.deepEqual(acl, {
      ok: false,
      error: "Command plugin:clipboard-manager|write_image not allowed by ACL",
    });
    const version = await invokeInPage(driver, "plugin:app|version");
    assert.deepEqual(version, { ok: true, value: "1.8.1" });

    // Give the watchdog its 3 s and check it stayed silent.
    await new Promise((r) => setTimeout(r, 3500));
    assert.ok(
      !app.stderr().includes("[main-window]"),
      `watchdog fired:\n${app.stderr()}`,
    );
  } finally {
    await app.close();
  }
});

test("the asset scheme serves images and videos with byte ranges, nothing else", async () => {
  const { writeFileSync, mkdirSync } = await import("node:fs");
  const path = await import("node:path");
  const app = await launchApp();
  try {
    const dir = path.join(app.home, "My Pictures");
    mkdirSync(dir, { recursive: true });
    const image = path.join(dir, "wall paper.png");
    writeFileSync(image, Buffer.from(Array.from({ length: 256 }, (_, i) => i)));
    const secret = path.join(app.home, "notes.txt");
    writeFileSync(secret, "secret");
    const disguised = path.join(app.home, "notes.png");
    (await import("node:fs")).symlinkSync(secret, disguised);

    const fetchIn = (file, range) =>
      app.driver.executeAsyncScript(
        `const [url, range, done] = arguments;
         fetch(url, range ? { headers: { Range: range } } : {})
           .then(async (r) => done({ status: r.status, range: r.headers.get("content-range"),
                                     bytes: Array.from(new Uint8Array(await r.arrayBuffer())) }))
           .catch((e) => done({ error: String(e) }));`,
        "asset://localhost/" + encodeURIComponent(file),
        range,
      );

    const whole = await fetchIn(image);
    assert.equal(whole.status, 200);
    assert.equal(whole.bytes.length, 256);
    const part = await fetchIn(image, "bytes=10-13");
    assert.equal(part.status, 206);
    assert.equal(part.range, "bytes 10-13/256");
    assert.deepEqual(part.bytes, [10, 11, 12, 13]);
    const tail = await fetchIn(image, "bytes=-2");
    assert.deepEqual(tail.bytes, [254, 255]);
    const beyond = await fetchIn(image, "bytes=300-");
    assert.equal(beyond.status, 416);

    // A FIFO named like an image: opening it for reading would wait for a
    // writer, on the main thread. It is refused, and the window still serves.
    const fifo = path.join(dir, "x.png");
    (await import("node:child_process")).execFileSync("mkfifo", [fifo]);
    assert.ok((await fetchIn(fifo)).error, "a FIFO is not served");
    assert.equal((await fetchIn(image, "bytes=0-0")).status, 206);

    assert.ok((await fetchIn(secret)).error, "a text file is not served");
    assert.ok(
      (await fetchIn(disguised)).error,
      "a link dressed as an image is not served",
    );
  } finally {
    await app.close();
  }
});

test("window_close from the main window ends the program", async () => {
  const app = await launchApp();
  try {
    const { execFileSync } = await import("node:child_process");
    const pids = () => {
      try {
        return execFileSync("pgrep", ["-f", binary])
          .toString()
          .trim()
          .split("\n");
      } catch {
        return [];
      }
    };
    const before = pids();
    assert.ok(before.length >= 1, "the application runs");
    try {
      await app.driver.executeScript(
        "window.__ZORVIK__.invoke('window_close');",
      );
    } catch {
      // the session may end with the program before the script answers
    }
    const gone = await waitFor(
      async () => pids().length < before.length,
      10000,
    );
    assert.ok(gone, "the process ended");
  } finally {
    await app.close();
  }
});
