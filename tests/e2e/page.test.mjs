// The page's frame in the real window: look settings survive a restart, the
// title bar maximises the window, and the columns fit the minimum width.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { By } from "selenium-webdriver";
import { launchApp, invokeInPage, waitFor } from "./harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitVisible(driver) {
  const ok = await waitFor(async () => {
    const r = await invokeInPage(driver, "plugin:window|is_visible");
    return r.ok && r.value === true;
  });
  assert.ok(ok, "the page revealed the window");
}

const look = (driver) =>
  driver.executeScript(`
    const el = document.documentElement;
    return {
      theme: el.getAttribute("data-theme"),
      shape: el.getAttribute("data-shape"),
      lang: el.lang,
      title: document.querySelector(".chrome-tab.active .chrome-tab__title")?.textContent,
      glyph: document.querySelector(".left-header__lang")?.textContent,
      stored: [localStorage.getItem("zk-theme"), localStorage.getItem("zk-lang")],
    };`);

/** The look once `pred` holds (React applies it right after the event). */
async function lookWhen(driver, pred) {
  return (
    (await waitFor(async () => {
      const l = await look(driver);
      return pred(l) ? l : null;
    })) ?? look(driver)
  );
}

/** Quits the application through its own close command, then ends the driver. */
async function quit(app) {
  await invokeInPage(app.driver, "window_close").catch(() => {});
  await app.close();
}

/** Maximising needs a window manager; Xvfb has none of its own. */
async function withWindowManager(fn) {
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  const failed = new Promise((_, reject) =>
    wm.on("error", (e) =>
      reject(new Error(`openbox is needed for this test: ${e.message}`)),
    ),
  );
  try {
    await Promise.race([sleep(500), failed]);
    await Promise.race([fn(), failed]);
  } finally {
    wm.kill("SIGTERM");
  }
}

test("the chosen theme and language are applied at once and kept across a restart", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  try {
    let app = await launchApp({ home });
    try {
      const d = app.driver;
      await waitVisible(d);
      assert.deepEqual(await look(d), {
        theme: "dark",
        shape: "panel",
        lang: "zh-CN",
        title: "选择工具",
        glyph: "文",
        stored: ["dark", null],
      });

      // The four embedded families load from the page's own /fonts.
      const loaded = await d.executeAsyncScript(`
        const done = arguments[0];
        Promise.all(["16px Inter", "bold 16px Inter", "16px CascadiaMono", "italic 500 16px Lora",
                     "500 16px 'Noto Sans SC'"].map((f) => document.fonts.load(f, "Aa中")
          .then((faces) => faces.length, () => -1))).then(done);`);
      assert.deepEqual(
        loaded.map((n) => n > 0),
        [true, true, true, true, true],
        `font faces loaded: ${loaded}`,
      );

      await d.findElement(By.css(".left-header__theme")).click();
      await d
        .findElement(By.css('.theme-menu [data-theme-id="cobalt"]'))
        .click();
      // the menu stays open after a choice and the theme applies at once
      assert.equal((await d.findElements(By.css(".theme-menu"))).length, 1);
      assert.equal(
        (await lookWhen(d, (l) => l.theme === "cobalt")).theme,
        "cobalt",
      );
      await d.findElement(By.css("body")).sendKeys("\uE00C"); // Escape
      assert.ok(
        await waitFor(
          async () =>
            (await d.findElements(By.css(".theme-menu"))).length === 0,
        ),
      );

      await d.findElement(By.css(".left-header__lang")).click();
      await d.findElement(By.css('.lang-menu [data-lang="de"]')).click();
      assert.ok(
        await waitFor(
          async () => (await d.findElements(By.css(".lang-menu"))).length === 0,
        ),
        "closes after a choice",
      );
      assert.deepEqual(await lookWhen(d, (l) => l.lang === "de"), {
        theme: "cobalt",
        shape: "panel",
        lang: "de",
        title: "Werkzeug wählen",
        glyph: "De",
        stored: ["cobalt", "de"],
      });
    } finally {
      await quit(app);
    }

    app = await launchApp({ home });
    try {
      const d = app.driver;
      await waitVisible(d);
      const after = await look(d);
      assert.equal(after.theme, "cobalt");
      assert.equal(after.lang, "de");
      assert.equal(after.title, "Werkzeug wählen");
      assert.equal(after.glyph, "De");
      // The page revealed the window itself; the watchdog stays silent.
      await sleep(3500);
      assert.ok(
        !app.stderr().includes("[main-window]"),
        `watchdog fired:\n${app.stderr()}`,
      );
    } finally {
      await quit(app);
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

// Waits until the page's width holds still, and first until it differs from
// `from` when that is given (the window manager resizes a moment after it
// reports the new state).
async function layoutSettled(d, from) {
  if (from !== undefined)
    assert.ok(
      await waitFor(async () => (await d.executeScript("return window.innerWidth")) !== from),
      "the window was resized",
    );
  let lastWidth = -1;
  assert.ok(
    await waitFor(
      async () => {
        const w = await d.executeScript("return window.innerWidth");
        const still = w === lastWidth;
        lastWidth = w;
        return still;
      },
      10000,
      200,
    ),
    "layout settled",
  );
}

test("a double click on the bare title bar toggles maximise; its buttons never do", async () => {
  await withWindowManager(async () => {
    const app = await launchApp();
    try {
      const d = app.driver;
      await waitVisible(d);
      const maximized = async () =>
        (await invokeInPage(d, "plugin:window|is_maximized")).value;
      assert.equal(await maximized(), false);

      const bar = await d.findElement(By.css(".titlebar"));
      // The middle of the right-aligned strip is bare.
      await d.actions().doubleClick(bar).perform();
      assert.ok(
        await waitFor(async () => (await maximized()) === true),
        "maximised",
      );
      await d.actions().doubleClick(bar).perform();
      assert.ok(
        await waitFor(async () => (await maximized()) === false),
        "restored",
      );

      // The window manager resizes a moment after reporting the state: wait
      // until the page's layout holds still before aiming at a button.
      await layoutSettled(d);
      // A double click on a button toggles its panel twice and leaves the window alone.
      const leftToggle = await d.findElement(
        By.css('[aria-label="Toggle left panel"]'),
      );
      await d.actions().doubleClick(leftToggle).perform();
      await sleep(500);
      assert.equal(await maximized(), false);
      assert.equal(
        (await d.findElements(By.css("aside.panel-left"))).length,
        1,
      );

      // The maximise button toggles as well.
      const restoredWidth = await d.executeScript("return window.innerWidth");
      await d.findElement(By.id("t-max")).click();
      assert.ok(
        await waitFor(async () => (await maximized()) === true),
        "maximise button",
      );
      await layoutSettled(d, restoredWidth);
      await d.findElement(By.id("t-max")).click();
      assert.ok(
        await waitFor(async () => (await maximized()) === false),
        "restore button",
      );
    } finally {
      await quit(app);
    }
  });
});

test("at the minimum width the side panels give way and nothing is clipped", async () => {
  const app = await launchApp();
  try {
    const d = app.driver;
    await waitVisible(d);
    await d.manage().window().setRect({ width: 900, height: 600 });
    const m = await waitFor(async () => {
      const r = await d.executeScript(`
        const box = (s) => { const e = document.querySelector(s); if (!e) return null;
          const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, width: r.width }; };
        return { vw: innerWidth, scroll: document.documentElement.scrollWidth,
          left: box(".panel-left"), center: box(".panel-center"), right: box(".panel-right"),
          buttons: box(".left-header__buttons"), header: box(".left-header") };`);
      return r.vw === 900 ? r : null;
    });
    assert.ok(m, "the window took the minimum width");
    assert.ok(m.center.width >= 400, `centre is ${m.center.width}px`);
    assert.ok(
      m.left.width > 0 && m.left.width < 320,
      `left gave way: ${m.left.width}px`,
    );
    assert.ok(
      m.right.width > 0 && m.right.width < 320,
      `right gave way: ${m.right.width}px`,
    );
    assert.ok(
      m.right.right <= m.vw + 0.5,
      `right panel ends at ${m.right.right}`,
    );
    assert.ok(m.scroll <= m.vw, `page scrolls sideways: ${m.scroll}`);
    // the header's buttons stay inside the narrower left panel
    assert.ok(
      m.buttons.right <= m.left.right + 0.5,
      "header buttons are not clipped",
    );

    // hiding a side panel gives its room to the centre
    await d.findElement(By.css('[aria-label="Toggle right panel"]')).click();
    const hidden = await d.executeScript(`return {
      aside: document.querySelectorAll("aside.panel-right").length,
      cls: document.querySelector(".app-layout").className,
      stored: localStorage.getItem("zk-right-hidden") }`);
    assert.deepEqual(hidden, {
      aside: 0,
      cls: "app-layout app-layout--right-hidden",
      stored: "1",
    });
  } finally {
    await quit(app);
  }
});
