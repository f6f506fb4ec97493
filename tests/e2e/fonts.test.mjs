// The terminal's CJK face in the real window. The embedded face comes in
// pieces by character range; xterm.js draws on a canvas and keeps each glyph
// it drew, so a character drawn before its piece had arrived would stay the
// "missing glyph" box for good. Two different characters drawn as that box
// are the same picture; drawn with the face they differ.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import {
  launchApp,
  invokeInPage,
  screenShot,
  waitFor,
  waitForLaunchpad,
} from "./harness.mjs";

// The state of the "Noto Sans SC" pieces that cover a code point.
const PIECE_STATE = `
  const cp = arguments[0];
  const covers = (range) => range.split(",").some((part) => {
    const [lo, hi] = part.trim().replace(/^U\\+/i, "").split("-").map((h) => parseInt(h, 16));
    return cp >= lo && cp <= (hi ?? lo);
  });
  return [...document.fonts]
    .filter((f) => f.family.replace(/"/g, "") === "Noto Sans SC" && covers(f.unicodeRange))
    .map((f) => f.status);`;

// Two CJK characters whose pieces of the face nothing on the page has needed
// yet (the page's own texts may be Chinese and bring some pieces in): the
// first character of each of the first two such pieces, among the unified
// ideographs.
const PICK_UNNEEDED = `
  const parse = (range) => range.split(",").map((part) => {
    const [lo, hi] = part.trim().replace(/^U\\+/i, "").split("-").map((h) => parseInt(h, 16));
    return [lo, hi ?? lo];
  });
  const faces = [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Noto Sans SC");
  const loaded = faces.filter((f) => f.status === "loaded").flatMap((f) => parse(f.unicodeRange));
  const picked = [];
  for (const f of faces) {
    if (f.status !== "unloaded") continue;
    for (const [lo, hi] of parse(f.unicodeRange)) {
      const cp = Math.max(lo, 0x4e00);
      if (cp > hi || cp > 0x9fff) continue;
      if (loaded.some(([a, b]) => cp >= a && cp <= b)) continue;
      picked.push(cp);
      break;
    }
    if (picked.length === 2) break;
  }
  return picked;`;

/** printf's escapes for the UTF-8 bytes of a character. */
const printfBytes = (cp) =>
  [...Buffer.from(String.fromCodePoint(cp), "utf8")]
    .map((b) => "\\x" + b.toString(16))
    .join("");

test("CJK characters printed in a terminal are drawn with the embedded face, not as boxes", async () => {
  const app = await launchApp();
  const d = app.driver;
  try {
    const card = '.launchpad-card[data-tool="terminal"]';
    assert.ok(
      await waitFor(
        async () => (await d.findElements(By.css(card))).length > 0,
        20000,
      ),
    );
    await d.findElement(By.css(card)).click();
    const id = await waitFor(
      () =>
        d.executeScript(`
          const id = document.querySelector(".chrome-tab.active")?.dataset.tabId;
          return id && window.__ZORVIK_TERMINAL_PROBE__?.text(id) ? id : null;`),
      15000,
    );
    assert.ok(id, "the shell printed its prompt");
    const [FISH, DRAGONS] = await d.executeScript(PICK_UNNEEDED);
    assert.ok(FISH && DRAGONS, "two pieces of the face are still to be fetched");
    for (const cp of [FISH, DRAGONS]) {
      const state = await d.executeScript(PIECE_STATE, cp);
      assert.ok(
        state.length > 0,
        `the embedded face covers U+${cp.toString(16)}`,
      );
      assert.ok(
        !state.includes("loaded"),
        `nothing drawn so far needed U+${cp.toString(16)}`,
      );
    }

    // Printed by the shell from UTF-8 bytes, so the command line holds none.
    await d
      .findElement(
        By.css('.terminal-wrapper[style*="block"] .xterm-helper-textarea'),
      )
      .sendKeys(`printf '${printfBytes(FISH)} ${printfBytes(DRAGONS)}\\n'`, Key.ENTER);
    const want = `${String.fromCodePoint(FISH)} ${String.fromCodePoint(DRAGONS)}`;
    const row = await waitFor(async () => {
      const text = await d.executeScript(
        "return window.__ZORVIK_TERMINAL_PROBE__.text(arguments[0])",
        id,
      );
      const i = text.split("\n").findIndex((l) => l.trimEnd() === want);
      return i >= 0 ? i + 1 : null; // +1: never 0, which waitFor reads as "not yet"
    });
    assert.ok(row, "the characters are in the buffer");
    for (const cp of [FISH, DRAGONS])
      assert.ok(
        await waitFor(async () =>
          (await d.executeScript(PIECE_STATE, cp)).includes("loaded"),
        ),
        `the piece for U+${cp.toString(16)} arrived`,
      );
    const size = await d.executeScript(
      "return window.__ZORVIK_TERMINAL_PROBE__.size(arguments[0])",
      id,
    );
    // Read from the display itself: the driver's element screenshot is
    // offset for the terminal's DOM rows. Each wide character takes two
    // cells: columns 0-1 and 3-4; 6-7 are blank.
    const look = async () => {
      const box = await d.executeScript(`
        const r = document.querySelector('.terminal-wrapper[style*="block"] .xterm-screen').getBoundingClientRect();
        return { x: r.x + window.screenX, y: r.y + window.screenY, width: r.width, height: r.height };`);
      const shot = screenShot();
      const cellW = Math.floor(box.width / size.cols);
      const cellH = Math.floor(box.height / size.rows);
      const cell = (col) => {
        const out = [];
        const x0 = Math.round(box.x) + col * cellW;
        const y0 = Math.round(box.y) + (row - 1) * cellH;
        for (let y = y0; y < y0 + cellH; y++)
          for (let x = x0; x < x0 + 2 * cellW; x++) out.push(shot.pixel(x, y).join(","));
        return out.join("/");
      };
      const [fish, dragons, blank] = [cell(0), cell(3), cell(6)];
      return {
        drawn: fish !== blank && dragons !== blank,
        differ: fish !== dragons,
      };
    };
    // The pane redraws once the web view can draw the face; a box, once
    // drawn, would stay.
    const seen = await waitFor(async () => {
      const l = await look();
      return l.drawn && l.differ ? l : null;
    }, 10000);
    const last = seen ?? (await look());
    assert.ok(last.drawn, "something is drawn where the characters stand");
    assert.ok(
      last.differ,
      "two different characters look different (not two boxes)",
    );
  } finally {
    await invokeInPage(d, "window_close").catch(() => {});
    await app.close();
  }
});

// Where the desktop has no Korean font (this machine has none), the Korean
// interface is drawn with the embedded Korean face: the pieces of it that
// hold the characters on screen are fetched because the page draws them.
// Fields use the interface's faces too, so a Korean placeholder is no boxes.
test("the interface in Korean, fields included, is drawn with the embedded Korean face", async () => {
  const app = await launchApp();
  const d = app.driver;
  try {
    const card = '.launchpad-card[data-tool="terminal"]';
    const launchpad = () =>
      waitFor(async () => (await d.findElements(By.css(card))).length > 0, 20000);
    assert.ok(await launchpad());
    await d.executeScript(`localStorage.setItem("zk-lang", "ko")`);
    await d.navigate().refresh();
    assert.ok(await launchpad());
    await d.executeScript(`document.querySelector('${card} .launchpad-card__remote-btn').click()`);
    const shown = await waitFor(() =>
      d.executeScript(`
        const title = document.querySelector(".chrome-tab.active .chrome-tab__title")?.textContent;
        const host = document.querySelector('.remote-card input[name="host"]');
        return title && host ? { title, placeholder: host.placeholder, family: getComputedStyle(host).fontFamily } : null;`),
    );
    assert.ok(shown, "the Korean launchpad and the remote form are shown");
    assert.match(shown.title, /[\uac00-\ud7a3]/, `a Korean tab title: ${shown.title}`);
    assert.match(shown.placeholder, /[\uac00-\ud7a3]/, `a Korean placeholder: ${shown.placeholder}`);
    assert.match(shown.family, /Noto Sans KR/, `the field's faces: ${shown.family}`);

    // Every Hangul syllable of the title and the placeholder has its piece of
    // the face loaded, and the face then draws them.
    const text = shown.title + shown.placeholder;
    const loaded = await waitFor(
      () =>
        d.executeScript(
          `const text = arguments[0];
           const covers = (range, cp) => range.split(",").some((part) => {
             const [lo, hi] = part.trim().replace(/^U\\+/i, "").split("-").map((h) => parseInt(h, 16));
             return cp >= lo && cp <= (hi ?? lo);
           });
           const faces = [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Noto Sans KR");
           const hangul = [...text].filter((c) => /[\\uac00-\\ud7a3]/.test(c));
           return hangul.every((c) => faces.some((f) => f.status === "loaded" && covers(f.unicodeRange, c.codePointAt(0))))
             && document.fonts.check("14px 'Noto Sans KR'", hangul.join(""));`,
          text,
        ),
      15000,
    );
    assert.ok(loaded, `the Korean face's pieces for "${text}" were loaded and draw it`);
  } finally {
    await app.close();
  }
});

// Where each emoji of the first element matching `selector` whose text holds
// "milk" is drawn, in screen pixels, with the element's font size.
const EMOJI_BOXES = `
  const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes("milk"));
  if (!el || !el.firstChild) return null;
  const text = el.firstChild.textContent;
  const size = parseFloat(getComputedStyle(el).fontSize);
  const out = [];
  for (const ch of arguments[1]) {
    const at = text.indexOf(ch);
    if (at < 0) return null;
    const range = document.createRange();
    range.setStart(el.firstChild, at);
    range.setEnd(el.firstChild, at + ch.length);
    const r = range.getBoundingClientRect();
    out.push({ ch, size, x: r.x + window.screenX, y: r.y + window.screenY, width: r.width, height: r.height });
  }
  return out;`;

// Emoji in the user's own texts (task titles, file names) come from the
// desktop's emoji font, which the install step provides: on the task board
// as in the file tree, each is drawn about as wide as the text is high and
// in colour, not as the narrow missing-glyph box in the text's colour.
test("emoji in task titles and file names are drawn as emoji on the task board and in the file tree", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-emoji-"));
  const title = "\u{1F95B} milk \u2705";
  writeFileSync(path.join(home, `${title}.txt`), "");
  const app = await launchApp({ home });
  const d = app.driver;
  try {
    await waitForLaunchpad(d);
    const saved = await invokeInPage(d, "save_tasks", {
      data: JSON.stringify([{ id: "emoji-1", title, status: "todo", createdAt: 1 }]),
    });
    assert.deepEqual(saved, { ok: true, value: null });
    // The file tree's computer view, with the home folder opened.
    await (await d.findElements(By.css(".explorer-tab")))[0].click();
    const homeRow = await waitFor(
      () =>
        d.executeScript(
          `return document.querySelector('.explorer .tree-dir[data-path="' + arguments[0] + '"] .tree-dir-header')`,
          home,
        ),
      15000,
    );
    assert.ok(homeRow, "the home folder is listed");
    await homeRow.click();

    const places = [
      ["task board", ".task-board .task-title"],
      ["file tree", ".explorer .tree-fname"],
    ];
    for (const [place, selector] of places) {
      const boxes = await waitFor(
        () => d.executeScript(EMOJI_BOXES, selector, ["\u{1F95B}", "\u2705"]),
        15000,
      );
      assert.ok(boxes, `the ${place} shows "${title}"`);
      for (const b of boxes)
        assert.ok(
          b.width >= 0.9 * b.size,
          `${place}: U+${b.ch.codePointAt(0).toString(16)} is ${b.width.toFixed(1)} px wide at ${b.size} px (the missing-glyph box is narrow)`,
        );
      // The check mark's green square: no text colour of the page is green.
      // A new card slides in, so where it stands is read again each time.
      const greenPixels = async () => {
        const [, mark] = await d.executeScript(EMOJI_BOXES, selector, ["\u{1F95B}", "\u2705"]);
        const shot = screenShot();
        let n = 0;
        for (let y = Math.round(mark.y); y < mark.y + mark.height; y++)
          for (let x = Math.round(mark.x); x < mark.x + mark.width; x++) {
            const [r, g, b] = shot.pixel(x, y);
            if (g > r + 30 && g > b + 60) n++;
          }
        return n;
      };
      let green = 0;
      await waitFor(async () => (green = await greenPixels()) > 20, 10000);
      assert.ok(green > 20, `${place}: the check mark is drawn in colour (${green} green pixels)`);
    }
  } finally {
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});
