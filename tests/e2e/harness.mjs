// Starts the real zorvik-cli through WebKitWebDriver and hands the test a
// selenium session on its main window. Needs a display (make test runs the
// end-to-end tests under Xvfb).
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Builder, Capabilities } from "selenium-webdriver";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "..", "..");
export const buildDir =
  process.env.ZORVIK_BUILD_DIR ?? path.join(repoRoot, "build");
export const binary = path.join(buildDir, "zorvik-cli");

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

/**
 * How long one step of the window (a start, a page load, a tab coming up, an
 * end) may take before a test gives up on it. Only a bound for a step that
 * never comes: every wait below ends as soon as its condition holds, and a
 * busy machine (make test beside other builds) takes many times the usual.
 */
export const STEP_MS = 90000;

/** Waits until `proc` listens on `port`; throws once it has ended or after `ms`. */
async function waitForListening(proc, port, ms, stderr) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (proc.exitCode !== null || proc.signalCode !== null) {
      throw new Error(`WebKitWebDriver ended (${proc.exitCode ?? proc.signalCode}) before listening:\n${stderr()}`);
    }
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, "127.0.0.1", () => {
        s.end();
        resolve(true);
      });
      s.on("error", () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port} within ${ms} ms:\n${stderr()}`);
}

/**
 * Removes a folder that processes which just ended may still be writing
 * into (a shell saves its history as it goes): a removal that meets a file
 * created meanwhile (ENOTEMPTY, EBUSY) is tried again until it holds.
 */
export async function removeDir(dir, ms = STEP_MS) {
  const deadline = Date.now() + ms;
  for (;;) {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      return;
    } catch (e) {
      if (!["ENOTEMPTY", "EBUSY", "EPERM"].includes(e.code) || Date.now() > deadline) throw e;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

/**
 * Launches the application. Returns { driver, stderr(), home, close() }.
 * `env` adds variables for the application; `home` is a fresh temporary HOME
 * unless one is given.
 */
export async function launchApp({ env = {}, home } = {}) {
  const tmpHome =
    home ?? mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  mkdirSync(path.join(tmpHome, ".local", "share"), { recursive: true });
  const port = await freePort();
  let stderr = "";
  let stdout = "";
  // The runner's CI=true is no variable of the desktop session the program
  // stands in; agent CLIs in its panes would run non-interactively.
  const { CI: _ci, ...desktopEnv } = process.env;
  const driverProc = spawn(
    "WebKitWebDriver",
    [`--port=${port}`, "--host=127.0.0.1"],
    {
      env: {
        ...desktopEnv,
        HOME: tmpHome,
        XDG_DATA_HOME: path.join(tmpHome, ".local", "share"),
        XDG_CACHE_HOME: path.join(tmpHome, ".cache"),
        XDG_CONFIG_HOME: path.join(tmpHome, ".config"),
        SHELL: "/bin/sh",
        ZORVIK_AUTOMATION: "1",
        NO_AT_BRIDGE: "1",
        // Claude Code refuses to skip permissions as root outside a sandbox,
        // and so does its stand-in; the tests may run as root.
        IS_SANDBOX: "1",
        ...env,
      },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  driverProc.stderr.on("data", (d) => (stderr += d.toString()));
  driverProc.stdout.on("data", (d) => (stdout += d.toString()));
  await waitForListening(driverProc, port, STEP_MS, () => stderr);

  const caps = new Capabilities();
  caps.set("browserName", "zorvik-cli");
  caps.set("webkitgtk:browserOptions", { binary, args: [] });
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities(caps)
    .build();

  return {
    driver,
    home: tmpHome,
    stderr: () => stderr,
    stdout: () => stdout,
    async close() {
      const program = childrenOf(driverProc.pid);
      // Everything the program started (its web processes, the shells of its
      // panes), taken now: once it has ended they belong to another parent.
      const started = program.flatMap(descendantsOf);
      try {
        await driver.quit();
      } catch {
        // the application may already have ended
      }
      driverProc.kill("SIGTERM");
      // A program the driver did not end would keep this file's run alive
      // through the output pipes it shares with the driver: end it as a
      // signal from the desktop would, then for good.
      for (const pid of program) signal(pid, "SIGTERM");
      await new Promise((r) => setTimeout(r, 200));
      for (const pid of program) if (alive(pid)) await waitGone(pid, STEP_MS / 3);
      for (const pid of program) signal(pid, "SIGKILL");
      // The panes' shells end on their terminal's hang-up and save their
      // history into HOME as they go: the next start on this HOME, or its
      // removal, waits until they are done.
      const end = Date.now() + STEP_MS / 3;
      while (started.some(alive) && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
      for (const pid of started) signal(pid, "SIGKILL");
      driverProc.stdout.destroy();
      driverProc.stderr.destroy();
      if (!home) await removeDir(tmpHome);
    },
  };
}

/** The pids of a process's children (read from /proc). */
function childrenOf(ppid) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      // The command name may hold spaces; the fields after its ")" are fixed.
      const ppidField = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1];
      if (Number(ppidField) === ppid) out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** A process's children, theirs, and so on. */
function descendantsOf(pid) {
  const out = [];
  for (let next = [pid]; next.length > 0; ) {
    next = next.flatMap(childrenOf);
    out.push(...next);
  }
  return out;
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
  } catch {
    // already gone
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

async function waitGone(pid, ms) {
  const end = Date.now() + ms;
  while (alive(pid) && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
}

/** Calls a native command through the page's real bridge. */
export async function invokeInPage(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.__ZORVIK__.invoke(cmd, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: String(error) }));`,
    cmd,
    args,
  );
}

/**
 * Calls `fn` until it answers something truthy and resolves with that, or
 * with its last answer once `ms` have passed (a bound for a condition that
 * never comes, long enough for a busy machine).
 */
export async function waitFor(fn, ms = 30000, step = 100) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, step));
  }
  return last;
}

const TERMINAL_CARD = '.launchpad-card[data-tool="terminal"]';

/** Waits for the launchpad's terminal card; throws when it never shows. */
export async function waitForLaunchpad(driver) {
  const shown = await waitFor(
    () => driver.executeScript(`return !!document.querySelector('${TERMINAL_CARD}')`),
    STEP_MS,
  );
  if (!shown) throw new Error("the launchpad did not appear");
}

/**
 * Waits until the shown tab's start-up splash has gone: a terminal tab's
 * splash covers the pane (and takes its mouse events) for its first three
 * seconds, whatever the shell has printed.
 */
export async function waitSplashGone(driver) {
  const gone = await waitFor(
    () =>
      driver.executeScript(
        `return !document.querySelector(".terminal-wrapper[style*='block'] .mird-loading-splash")`,
      ),
    STEP_MS,
  );
  if (!gone) throw new Error("the start-up splash never went");
}

/**
 * Starts a bash tab from the launchpad on screen and waits for its prompt;
 * resolves with the tab's id (needs the automation probe).
 */
export async function startBashTab(driver) {
  await waitForLaunchpad(driver);
  await driver.executeScript(`document.querySelector('${TERMINAL_CARD}').click()`);
  const id = await waitFor(
    () =>
      driver.executeScript(`
        const id = document.querySelector(".chrome-tab.active")?.dataset.tabId;
        const text = id && window.__ZORVIK_TERMINAL_PROBE__?.text(id);
        return text ? id : null;`),
    STEP_MS,
  );
  if (!id) throw new Error("the bash tab did not start");
  return id;
}

function rssKiB(pid) {
  try {
    const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

/** Resident memory of the newest running application and its web processes, in MiB. */
export function appMemoryMiB() {
  const app = execFileSync("pgrep", ["-f", "-n", binary]).toString().trim();
  let children = [];
  try {
    children = execFileSync("pgrep", ["-P", app]).toString().trim().split("\n");
  } catch {
    // no helper processes yet
  }
  return [app, ...children].reduce((sum, pid) => sum + rssKiB(pid), 0) / 1024;
}

/**
 * Swaps launchpad pins through the library: unpins the cards `unpin` and
 * pins `pin` (tool keys), then waits for the pinned cards on the launchpad.
 */
export async function pinCards(driver, unpin, pin) {
  await waitForLaunchpad(driver);
  const click = (sel) => driver.executeScript("document.querySelector(arguments[0]).click()", sel);
  await click(".launchpad-mode-btn");
  for (const p of [...unpin, ...pin]) await click(`.library-item[data-pin="agent:${p}"]`);
  await click(".launchpad-mode-btn");
  for (const p of pin) {
    const shown = await waitFor(
      () => driver.executeScript(`return !!document.querySelector('.launchpad-card[data-tool="${p}"]')`),
      STEP_MS,
    );
    if (!shown) throw new Error(`the ${p} card did not appear on the launchpad`);
  }
}

/**
 * What the X screen shows now, read from the display itself (xwd), so it is
 * what was painted, not what the page holds: { width, height, pixel(x, y) }
 * with pixel giving [r, g, b]. Needs a TrueColor screen of 24 or 32 bits a pixel (Xvfb's).
 * With `windowId`, what that X window holds (a dialog over the window).
 */
export function screenShot(windowId) {
  const source = windowId ? ["-id", String(windowId)] : ["-root"];
  const data = execFileSync("xwd", [...source, "-silent"], { maxBuffer: 64 << 20 });
  const u32 = (i) => data.readUInt32BE(i * 4);
  const headerSize = u32(0);
  const width = u32(4);
  const height = u32(5);
  const byteOrder = u32(7);
  const bitsPerPixel = u32(11);
  const bytesPerLine = u32(12);
  const [redMask, greenMask, blueMask] = [u32(14), u32(15), u32(16)];
  const ncolors = u32(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`xwd: ${bitsPerPixel} bits per pixel`);
  const bytes = bitsPerPixel / 8;
  const start = headerSize + ncolors * 12;
  const shift = (mask) => 31 - Math.clz32(mask & -mask);
  const channel = (v, mask) => ((v & mask) >>> shift(mask)) & 0xff;
  const pixel = (x, y) => {
    const at = start + y * bytesPerLine + x * bytes;
    const v = byteOrder === 0 ? data.readUIntLE(at, bytes) : data.readUIntBE(at, bytes);
    return [channel(v, redMask), channel(v, greenMask), channel(v, blueMask)];
  };
  return { width, height, pixel };
}

/**
 * How many screen pixels inside `rect` ({x, y, width, height}; the whole
 * screen when absent) have the colour `rgb`, or pass `rgb` when it is a
 * function of (r, g, b).
 */
export function countScreenPixels(rgb, rect) {
  const match = typeof rgb === "function" ? rgb : (r, g, b) => r === rgb[0] && g === rgb[1] && b === rgb[2];
  const shot = screenShot();
  const x0 = Math.max(0, Math.floor(rect?.x ?? 0));
  const y0 = Math.max(0, Math.floor(rect?.y ?? 0));
  const x1 = Math.min(shot.width, Math.ceil(rect ? rect.x + rect.width : shot.width));
  const y1 = Math.min(shot.height, Math.ceil(rect ? rect.y + rect.height : shot.height));
  let n = 0;
  for (let y = y0; y < y1; y++)
    for (let x = x0; x < x1; x++) {
      const [r, g, b] = shot.pixel(x, y);
      if (match(r, g, b)) n++;
    }
  return n;
}

/**
 * A fresh HOME whose login PATH starts with stand-ins named like agents
 * (`names`), each running a plain bash: a tab or grid pane of that tool is
 * then a shell. `cleanup` removes both folders.
 */
export function standInHome(names) {
  const bin = mkdtempSync(path.join(os.tmpdir(), "zorvik-stand-in-bin-"));
  for (const name of names) {
    writeFileSync(path.join(bin, name), "#!/bin/sh\nexec bash --norc --noprofile -i\n");
    chmodSync(path.join(bin, name), 0o755);
  }
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-stand-in-home-"));
  writeFileSync(path.join(home, ".profile"), `PATH='${bin}':"$PATH"\nexport PATH\n`);
  return { home, cleanup: () => Promise.all([home, bin].map((d) => removeDir(d))) };
}

/**
 * Opens a four-split grid from the launchpad (its card pinned, see
 * `pinCards`) and starts the stand-in `tool` (see `standInHome`) in the first
 * `panes` panes. Returns the session ids of those panes; throws when the grid
 * or a pane's shell does not come up.
 */
export async function openShellGrid(driver, { tool = "hermes", panes = 4 } = {}) {
  const card = '.launchpad-card[data-tool="four-split"]';
  const shown = await waitFor(() => driver.executeScript(`return !!document.querySelector('${card}')`), STEP_MS);
  if (!shown) throw new Error("the four-split card is not on the launchpad");
  await driver.executeScript(`document.querySelector('${card}').click()`);
  const tabId = await waitFor(
    () =>
      driver.executeScript(
        'return document.querySelectorAll(".multi-agent-pane").length === 4 && document.querySelector(".chrome-tab.active").dataset.tabId',
      ),
    STEP_MS,
  );
  if (!tabId) throw new Error("the four-split grid did not open");
  const ids = [];
  for (let n = 1; n <= panes; n++) {
    const id = `${tabId}::split-${n}`;
    await driver.executeScript(
      `document.querySelector('.pane-slot-${n} .empty-pane-option[data-tool="${tool}"]').click()`,
    );
    const up = await waitFor(
      () => driver.executeScript("return !!window.__ZORVIK_TERMINAL_PROBE__?.text(arguments[0])", id),
      STEP_MS,
    );
    if (!up) throw new Error(`pane ${n}'s shell did not start`);
    ids.push(id);
  }
  return ids;
}

/**
 * Clicks the active tab's close button and, when the tab asks first because
 * a program runs in it, answers "Close". Resolves once the tab is gone.
 */
export async function closeActiveTabConfirmingRunning(driver) {
  const id = await driver.executeScript(`
    const tab = document.querySelector(".chrome-tab.active");
    tab?.querySelector(".chrome-tab-close")?.click();
    return tab?.dataset.tabId ?? null;`);
  if (!id) throw new Error("the active tab has no close button");
  const gone = () =>
    driver.executeScript(`return !document.querySelector('.chrome-tab[data-tab-id="' + arguments[0] + '"]')`, id);
  const outcome = await waitFor(async () => {
    if (await gone()) return "gone";
    const asked = await driver.executeScript(`
      const b = document.querySelector(".close-question__close");
      if (b) b.click();
      return !!b;`);
    return asked ? "asked" : null;
  }, STEP_MS);
  if (!outcome) throw new Error("the tab neither closed nor asked");
  if (outcome === "asked" && !(await waitFor(gone, STEP_MS))) throw new Error("the tab stayed after Close");
}

/** Runs xdotool (real X input, as a person's keyboard and mouse give it); its output, trimmed. */
export function xdotool(...args) {
  try {
    return execFileSync("xdotool", args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
  } catch (e) {
    if (e.code === "ENOENT") throw new Error("xdotool is needed for this test (scripts/install-deps installs it)");
    throw e;
  }
}

/** Gives the main window the keyboard. */
export function focusMainWindow() {
  const win = xdotool("search", "--onlyvisible", "--class", "zorvik-cli").split("\n").filter(Boolean)[0];
  if (!win) throw new Error("the main window was not found on the display");
  xdotool("windowfocus", "--sync", win);
}

/** The screen point at the middle of the element `selector` (in the page's pixels). */
export async function screenPoint(driver, selector) {
  const p = await driver.executeScript(
    `const r = document.querySelector(arguments[0])?.getBoundingClientRect();
     return r && r.width > 0 ? { x: Math.round(window.screenX + r.x + r.width / 2), y: Math.round(window.screenY + r.y + r.height / 2) } : null;`,
    selector,
  );
  if (!p) throw new Error(`${selector} is not on the page`);
  return p;
}

/**
 * The screen point of `selector` once the page shows it and it has stopped
 * moving (two reads 150 ms apart agree): a card that a change of the
 * launchpad is still moving into place would take a click meant for another.
 */
export async function settledPoint(driver, selector, ms = STEP_MS) {
  let last = null;
  const at = await waitFor(async () => {
    const p = await screenPoint(driver, selector).catch(() => null);
    const same = p && last && p.x === last.x && p.y === last.y;
    last = p;
    return same ? p : null;
  }, ms, 150);
  if (!at) throw new Error(`${selector} did not settle on the page`);
  return at;
}

/** Clicks (button 1, or 3 for the menu button) at a screen point through the X server. */
export const clickAt = ({ x, y }, button = 1) =>
  xdotool("mousemove", "--sync", String(x), String(y), "click", String(button));

/** Types text through the X server, `delayMs` between keys. */
export const typeKeys = (text, delayMs = 30) => xdotool("type", "--delay", String(delayMs), text);
