// The outside tools' logos in the real window. Their marks find gradients by
// id; with one id shared by every copy, the copies left on the page after a
// pin change drew nothing where a gradient was (the Codex logo a blank white
// square, the Gemini star flat blue) until a reload. Through pin changes in
// the library, theme changes and tabs opened and closed, no id may occur
// twice in the document and every logo's references must name its own
// elements; the Codex logo in the library must still show its colours on
// screen after its launchpad card went and came back.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  STEP_MS,
  clickAt,
  focusMainWindow,
  launchApp,
  countScreenPixels,
  settledPoint,
  standInHome,
  waitFor,
  waitForLaunchpad,
} from "./harness.mjs";

/** Ids found twice or more, and logo references that name nothing inside their own logo. */
const idReport = (driver) =>
  driver.executeScript(`
    const seen = new Map();
    for (const el of document.querySelectorAll("[id]")) seen.set(el.id, (seen.get(el.id) ?? 0) + 1);
    const twice = [...seen].filter(([, n]) => n > 1).map(([id]) => id);
    const broken = [];
    let refs = 0;
    for (const logo of document.querySelectorAll(".tool-logo")) {
      for (const el of logo.querySelectorAll("*")) {
        for (const a of el.attributes) {
          for (const m of a.value.matchAll(/url\\(['"]?#([^'")]+)/g)) {
            refs++;
            if (!logo.querySelector('[id="' + m[1] + '"]')) broken.push(logo.dataset.tool + ":" + m[1]);
          }
        }
      }
    }
    return { twice, broken, refs, logos: document.querySelectorAll(".tool-logo").length };`);

async function assertIdsSound(driver, when) {
  const r = await idReport(driver);
  assert.ok(r.refs > 0, `${when}: some logo on the page refers to a gradient (else nothing is checked)`);
  assert.deepEqual(r.twice, [], `${when}: no id occurs twice`);
  assert.deepEqual(r.broken, [], `${when}: every logo finds its own gradients`);
}

const click = (driver, sel) => driver.executeScript("document.querySelector(arguments[0]).click()", sel);

/** Screen pixels of a clear colour (not grey, white or black) inside the element `sel`. */
async function colouredPixels(driver, sel) {
  const rect = await driver.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: window.screenX + r.x, y: window.screenY + r.y, width: r.width, height: r.height };`,
    sel,
  );
  return countScreenPixels((r, g, b) => Math.max(r, g, b) - Math.min(r, g, b) > 60, rect);
}

test("tool logos keep ids of their own across pin changes, themes and tabs", async () => {
  const standIns = standInHome(["codex", "gemini", "claude", "opencode"]);
  const app = await launchApp({ home: standIns.home });
  const d = app.driver;
  try {
    await d.executeScript(`localStorage.setItem("zk-lang", "en")`);
    await d.navigate().refresh();
    await waitForLaunchpad(d);
    await assertIdsSound(d, "at start");

    // The library, with the launchpad's cards beside it: unpin and pin again.
    await click(d, ".launchpad-mode-btn");
    const codexItem = '.library-item[data-pin="agent:codex"]';
    assert.ok(await waitFor(() => d.executeScript(`return !!document.querySelector('${codexItem}')`), STEP_MS));
    focusMainWindow();
    for (const pin of ["agent:codex", "agent:gemini"]) {
      const item = `.library-item[data-pin="${pin}"]`;
      clickAt(await settledPoint(d, item));
      assert.ok(
        await waitFor(() => d.executeScript(`return !document.querySelector(arguments[0]).classList.contains("pinned")`, item)),
        `${pin} unpinned`,
      );
      await assertIdsSound(d, `${pin} unpinned`);
      clickAt(await settledPoint(d, item));
      assert.ok(
        await waitFor(() => d.executeScript(`return document.querySelector(arguments[0]).classList.contains("pinned")`, item)),
        `${pin} pinned again`,
      );
      await assertIdsSound(d, `${pin} pinned again`);
    }
    // What the screen shows: the library's Codex logo still has its colour.
    const codexIcon = `${codexItem} .tool-logo`;
    assert.ok(
      await waitFor(async () => (await colouredPixels(d, codexIcon)) > 10),
      "the Codex logo in the library is drawn in colour, not a blank square",
    );
    await click(d, ".launchpad-mode-btn");

    // Themes: every logo redrawn in each.
    for (const theme of ["light", "obsidian", "cappuccino", "dark"]) {
      await click(d, ".left-header__theme");
      assert.ok(await waitFor(() => d.executeScript(`return !!document.querySelector(".theme-menu")`)));
      await click(d, `.theme-menu [data-theme-id="${theme}"]`);
      assert.ok(
        await waitFor(() =>
          d.executeScript(`return document.documentElement.getAttribute("data-theme") === arguments[0]`, theme),
        ),
        `theme ${theme} applied`,
      );
      await click(d, ".left-header__theme");
      await assertIdsSound(d, `theme ${theme}`);
    }

    // Tabs: two tools' tabs (their logos in the tab strip), then one closed.
    for (const tool of ["codex", "gemini"]) {
      await waitForLaunchpad(d);
      await click(d, `.launchpad-card[data-tool="${tool}"]`);
      assert.ok(
        await waitFor(() =>
          d.executeScript(
            `return !!document.querySelector('.chrome-tab.active .tool-logo[data-tool="${tool}"]')`,
          ),
          STEP_MS,
        ),
        `a ${tool} tab with its logo`,
      );
      await assertIdsSound(d, `${tool} tab open`);
      await click(d, ".chrome-tab-new");
    }
    await waitForLaunchpad(d);
    const codexTab = await d.executeScript(
      `return document.querySelector('.chrome-tab .tool-logo[data-tool="codex"]').closest(".chrome-tab").dataset.tabId`,
    );
    await d.executeScript(
      `document.querySelector('.chrome-tab[data-tab-id="' + arguments[0] + '"] .chrome-tab-close').click()`,
      codexTab,
    );
    // A tab whose program still runs asks first.
    await waitFor(async () => {
      const gone = await d.executeScript(
        `return !document.querySelector('.chrome-tab[data-tab-id="' + arguments[0] + '"]')`,
        codexTab,
      );
      if (!gone) await d.executeScript(`document.querySelector(".close-question__close")?.click()`);
      return gone;
    }, STEP_MS);
    await assertIdsSound(d, "a tab closed");
  } finally {
    await app.close();
    await standIns.cleanup();
  }
});
