import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { gzipSync } from "node:zlib";
import { Key } from "selenium-webdriver";
import { launchApp, waitFor, waitForLaunchpad } from "./harness.mjs";

// A DOS program made for this test: switch to 320x200 graphics, fill the
// screen with one colour, wait for a key, return to text mode and exit.
const GAME_COM = Buffer.from([
  0xb8, 0x13, 0x00, 0xcd, 0x10, // mov ax,13h / int 10h
  0xb8, 0x00, 0xa0, 0x8e, 0xc0, // mov ax,0A000h / mov es,ax
  0x31, 0xff, 0xb0, 0x28, // xor di,di / mov al,28h
  0xb9, 0x00, 0xfa, 0xf3, 0xaa, // mov cx,0FA00h / rep stosb
  0xb4, 0x00, 0xcd, 0x16, // mov ah,0 / int 16h
  0xb8, 0x03, 0x00, 0xcd, 0x10, // mov ax,3 / int 10h
  0xc3, // ret
]);

const DOSBOX_CONF = `[sdl]
autolock=false
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=auto
cycles=auto
[autoexec]
echo off
mount c .
c:
GAME.COM
`;

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A zip archive of stored (uncompressed) entries: the bundle format.
function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, data] of entries) {
    const nameBuf = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, data);
    centrals.push(central, nameBuf);
    offset += 30 + nameBuf.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

const BUNDLE = zip([
  [".jsdos/dosbox.conf", Buffer.from(DOSBOX_CONF)],
  ["GAME.COM", GAME_COM],
]);

// The game service: its catalogue names the one test game.
// `serve` answers the bundle's own request instead of the plain download.
async function startService(serve = null) {
  const hits = { catalog: 0, bundle: 0 };
  const server = http.createServer((req, res) => {
    res.setHeader("Access-Control-Allow-Origin", "*");
    const base = `http://127.0.0.1:${server.address().port}`;
    if (req.url === "/play/game.json") {
      hits.catalog++;
      res.setHeader("Content-Type", "application/json");
      res.end(
        JSON.stringify({
          version: 1,
          catalogs: {
            default: [
              { id: "tiny", file: "tiny.jsdos", download: `${base}/play/tiny.jsdos`, title: "Tiny Test" },
            ],
          },
        }),
      );
    } else if (req.url === "/play/tiny.jsdos") {
      hits.bundle++;
      if (serve) return serve(req, res);
      res.setHeader("Content-Type", "application/octet-stream");
      res.setHeader("Content-Length", String(BUNDLE.length));
      res.end(BUNDLE);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, hits, base: `http://127.0.0.1:${server.address().port}` };
}

// Points the page at the service, pins the game from the library's games
// and starts it from its launchpad card.
async function startGameFromLaunchpad(driver, base) {
  await waitForLaunchpad(driver);
  await driver.executeScript(`window.__ZORVIK_ARCADE__.setServiceBase(arguments[0])`, base);
  await driver.executeScript(`document.querySelector(".launchpad-mode-btn").click()`);
  // Six pins at most: one agent makes room for the game.
  await driver.executeScript(`
    const pins = JSON.parse(localStorage.getItem("zorvik_pinned_items") || "[]");
    if (pins.length >= 6 && !pins.includes("game:tiny.jsdos"))
      document.querySelector('.library-item[data-pin="agent:opencode"]').click();`);
  await driver.executeScript(`document.querySelector('.library-tabs [data-library-tab="games"]').click()`);
  const listed = await waitFor(() =>
    driver.executeScript(`return !!document.querySelector('.library-item[data-pin="game:tiny.jsdos"]')`),
  );
  assert.ok(listed, "the catalogue's game is not in the library");
  await driver.executeScript(`
    const pin = document.querySelector('.library-item[data-pin="game:tiny.jsdos"]');
    if (!pin.classList.contains("pinned")) pin.click();`);
  await driver.executeScript(`document.querySelector(".launchpad-mode-btn").click()`);
  const card = await waitFor(() =>
    driver.executeScript(`return !!document.querySelector('.launchpad-card--game[data-game="tiny.jsdos"]')`),
  );
  assert.ok(
    card,
    "no game card on the launchpad: " +
      (await driver.executeScript(
        `return localStorage.getItem("zorvik_pinned_items") + " | " + document.querySelector(".launchpad-grid")?.innerHTML.slice(0, 3000)`,
      )),
  );
  await driver.executeScript(`document.querySelector('.launchpad-card--game[data-game="tiny.jsdos"]').click()`);
}

// Something other than black drawn on the game's canvas.
const canvasDrawn = (driver) =>
  driver.executeScript(`
    const c = document.querySelector(".dos-canvas");
    if (!c || c.width === 0) return false;
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    for (let i = 0; i < d.length; i += 4) if (d[i] || d[i + 1] || d[i + 2]) return true;
    return false;`);

test("a catalogue game is downloaded, cached, drawn, hidden by the boss key, read from the cache next time, and fetched again when the cached copy is broken", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const service = await startService();
  const cached = path.join(home, ".zorvik-cli", "play", "tiny.jsdos");
  let app = await launchApp({ home });
  try {
    let { driver } = app;
    await startGameFromLaunchpad(driver, service.base);
    const drawn = await waitFor(() => canvasDrawn(driver), 60000, 250);
    const errorText = await driver.executeScript(
      `return document.querySelector(".dos-error")?.textContent ?? null`,
    );
    assert.ok(drawn, `the game drew nothing (${errorText}); log: ${app.stderr().slice(-2000)}`);
    assert.equal(service.hits.bundle, 1);
    assert.ok(existsSync(cached), "the download was not cached");
    assert.deepEqual(readFileSync(cached), BUNDLE);

    // The boss key hides the game's tab and shows another; again brings it back.
    const gameTab = await driver.executeScript(
      `return document.querySelector(".terminal-wrapper .dos-player-container")?.closest(".terminal-wrapper").dataset.sessionId`,
    );
    assert.ok(gameTab);
    await driver.actions().sendKeys(Key.F10).perform();
    const hidden = await waitFor(() =>
      driver.executeScript(
        `return document.querySelector(".chrome-tab.active")?.dataset.tabId !== arguments[0]`,
        gameTab,
      ),
    );
    assert.ok(hidden, "the boss key left the game's tab active");
    await driver.actions().sendKeys(Key.F10).perform();
    const back = await waitFor(() =>
      driver.executeScript(
        `return document.querySelector(".chrome-tab.active")?.dataset.tabId === arguments[0]`,
        gameTab,
      ),
    );
    assert.ok(back, "the second F10 did not bring the game back");

    // The next run starts the same game from the cache.
    await app.close();
    app = await launchApp({ home });
    driver = app.driver;
    await startGameFromLaunchpad(driver, service.base);
    assert.ok(await waitFor(() => canvasDrawn(driver), 60000, 250), "the cached game drew nothing");
    assert.equal(service.hits.bundle, 1, "the bundle was downloaded again");

    // A broken cached copy does not start; it is fetched again and replaced.
    await app.close();
    writeFileSync(cached, "not a zip archive at all");
    app = await launchApp({ home });
    driver = app.driver;
    await startGameFromLaunchpad(driver, service.base);
    const redrawn = await waitFor(() => canvasDrawn(driver), 60000, 250);
    assert.ok(
      redrawn,
      `the fetched copy drew nothing: ${await driver.executeScript(
        `return document.querySelector(".dos-player-container")?.textContent ?? "no player"`,
      )}; downloads ${service.hits.bundle}`,
    );
    assert.equal(service.hits.bundle, 2, "the broken copy was not fetched again");
    assert.deepEqual(readFileSync(cached), BUNDLE);
  } finally {
    await app.close();
    service.server.close();
    rmSync(home, { recursive: true, force: true });
  }
});

// The download of a game as servers send it: compressed in transit (the
// announced length then counts the compressed bytes), cut short of the
// length it announced, or redirected elsewhere. Only the first is a bundle.
test("a bundle sent compressed is taken; one cut short or redirected is neither run nor cached", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const cached = path.join(home, ".zorvik-cli", "play", "tiny.jsdos");
  // Where a redirect would lead: a loopback service the same-origin rule
  // lets the page reach, yet not by a hop the page did not ask for.
  let elsewhereHits = 0;
  const elsewhere = http.createServer((req, res) => {
    elsewhereHits++;
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Content-Length", String(BUNDLE.length));
    res.end(BUNDLE);
  });
  await new Promise((r) => elsewhere.listen(0, "127.0.0.1", r));
  let mode = "redirect";
  const service = await startService((req, res) => {
    res.setHeader("Content-Type", "application/octet-stream");
    if (mode === "redirect") {
      res.statusCode = 302;
      res.setHeader("Location", `http://127.0.0.1:${elsewhere.address().port}/play/tiny.jsdos`);
      res.end();
    } else if (mode === "cut") {
      res.setHeader("Content-Length", String(BUNDLE.length + 1000));
      res.write(BUNDLE.subarray(0, BUNDLE.length - 30));
      setTimeout(() => res.socket.destroy(), 100);
    } else {
      const packed = gzipSync(BUNDLE);
      res.setHeader("Content-Encoding", "gzip");
      res.setHeader("Content-Length", String(packed.length));
      res.end(packed);
    }
  });
  let app = null;
  const shown = (driver) =>
    driver.executeScript(`return document.querySelector(".dos-error")?.textContent ?? null`);
  try {
    for (const refused of ["redirect", "cut"]) {
      mode = refused;
      app = await launchApp({ home });
      await startGameFromLaunchpad(app.driver, service.base);
      const error = await waitFor(() => shown(app.driver), 30000, 250);
      assert.ok(error, `${refused}: no error shown`);
      assert.equal(await canvasDrawn(app.driver), false, `${refused}: the game ran`);
      assert.ok(!existsSync(cached), `${refused}: the download was cached`);
      await app.close();
      app = null;
    }
    assert.equal(elsewhereHits, 0, "the redirect was followed");

    mode = "gzip";
    const before = service.hits.bundle;
    app = await launchApp({ home });
    await startGameFromLaunchpad(app.driver, service.base);
    const drawn = await waitFor(() => canvasDrawn(app.driver), 60000, 250);
    assert.ok(drawn, `the compressed download drew nothing (${await shown(app.driver)})`);
    assert.equal(service.hits.bundle, before + 1);
    assert.deepEqual(readFileSync(cached), BUNDLE);
  } finally {
    if (app) await app.close();
    service.server.close();
    elsewhere.close();
    rmSync(home, { recursive: true, force: true });
  }
});
