// The Rarud-Ozoza panel in the real window. Opened from the library as a user
// would, it starts the window-wide endpoint; the rule it shows carries the
// endpoint's url, which the official MCP client can use; the copy button puts
// the rule on the real clipboard, shows its check mark, then trades the setup
// box for the show-again button, and that choice outlives the tab. OpenClaw's
// configuration gets the entry with its foreign keys kept; on the next start
// the same url comes back and a configuration that must not be rewritten is
// left alone, with the refusal shown in the panel.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { By } from "selenium-webdriver";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { invokeInPage, launchApp, waitFor, waitForLaunchpad } from "./harness.mjs";

const READY =
  "Rarud-Ozoza started: your local OpenClaw / Hermes Agent now have super-admin privilege to view and command every window in Zorvik CLI. Talk to OpenClaw / Hermes Agent through your social app — they become your CEO, leading the agent team to keep working.";
const HINT =
  "First time? Paste the following rule into your OpenClaw / Hermes Agent so they know how to drive your running agents:";
const AGAIN = "Show setup instruction again";
const SETUP_KEY = "zk-hyper-agent-setup-done";

const PANEL = ".hyper-agent-panel";
const RULE = ".hyper-agent-panel__rule";
const COPY = ".hyper-agent-panel__copy";
const AGAIN_BTN = ".hyper-agent-panel__again";
const REGISTRATION = '[data-testid="hyper-agent-registration"]';
const CARD = '.launchpad-card[data-tool="hyper-agent"]';

const click = (driver, sel) => driver.executeScript("document.querySelector(arguments[0]).click()", sel);
const present = (driver, sel) => driver.executeScript("return !!document.querySelector(arguments[0])", sel);
const textOf = (driver, sel) =>
  driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", sel);

/** Pins the panel's card through the library (unless it already is) and opens the panel from it. */
async function openPanel(driver) {
  await waitForLaunchpad(driver);
  if (!(await present(driver, CARD))) {
    await click(driver, ".launchpad-mode-btn");
    assert.ok(
      await waitFor(() => present(driver, '.library-item[data-pin="agent:hyper-agent"]')),
      "the library lists the panel",
    );
    // Six pins at most: OpenCode makes room.
    await click(driver, '.library-item[data-pin="agent:opencode"]');
    await click(driver, '.library-item[data-pin="agent:hyper-agent"]');
    await click(driver, ".launchpad-mode-btn");
    assert.ok(await waitFor(() => present(driver, CARD)), "the panel's card is on the launchpad");
  }
  await click(driver, CARD);
  assert.ok(
    await waitFor(() => present(driver, '.chrome-tab.active[data-tool="hyper-agent"]')),
    "the panel's tab is open and active",
  );
  const light = await waitFor(
    () =>
      driver.executeScript(`
        const l = document.querySelector("${PANEL} .hyper-agent-panel__light");
        return l && !l.className.includes("--waiting") ? l.className : null;`),
    20000,
  );
  assert.match(light ?? "", /--ready/, `the light turns green; panel: ${await textOf(driver, PANEL)}`);
  assert.equal(await textOf(driver, ".hyper-agent-panel__ready"), READY);
}

/** Chooses English in the language menu (a fresh profile starts in Chinese). */
async function chooseEnglish(driver) {
  await waitForLaunchpad(driver);
  await driver.findElement(By.css(".left-header__lang")).click();
  await driver.findElement(By.css('.lang-menu [data-lang="en"]')).click();
  assert.ok(
    await waitFor(() => driver.executeScript('return document.documentElement.lang === "en"')),
    "the page is in English",
  );
}

async function endpointOf(driver) {
  const r = await invokeInPage(driver, "get_hyper_agent_endpoint");
  assert.ok(r.ok, r.error);
  assert.ok(r.value?.url, "the endpoint is known to the command");
  return r.value;
}

async function closeActiveTab(driver) {
  // The close button shows while the pointer is over the tab.
  const tab = await driver.findElement(By.css(".chrome-tab.active"));
  await driver.actions().move({ origin: tab }).perform();
  await tab.findElement(By.css(".chrome-tab-close")).click();
  assert.ok(
    await waitFor(async () => !(await present(driver, PANEL))),
    "the panel goes with its tab",
  );
}

const storedFlag = (driver) =>
  driver.executeScript("return window.localStorage.getItem(arguments[0])", SETUP_KEY);

test("the panel starts the endpoint, shows its url in the rule, copies the rule and registers with OpenClaw", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const configDir = path.join(home, "oc");
  mkdirSync(configDir);
  const configPath = path.join(configDir, "openclaw.json");
  writeFileSync(
    configPath,
    JSON.stringify({ gateway: { port: 18789 }, mcp: { servers: { other: { url: "http://127.0.0.1:1/x" } } } }),
    { mode: 0o600 },
  );
  const env = { OPENCLAW_CONFIG_PATH: configPath };
  let app = await launchApp({ home, env });
  let client;
  try {
    const { driver } = app;
    await chooseEnglish(driver);
    await openPanel(driver);
    const endpoint = await endpointOf(driver);
    const url = endpoint.url;
    assert.match(url, new RegExp(`^http://127\\.0\\.0\\.1:${endpoint.port}/`));

    // The rule text as shown: 28 lines, the url three times where the rule names it.
    assert.equal(await textOf(driver, ".hyper-agent-panel__hint"), HINT);
    const rule = await textOf(driver, RULE);
    const lines = rule.split("\n");
    assert.equal(lines.length, 28);
    assert.equal(lines[0], "[Permanent rule — please save to your memory and follow forever]");
    assert.equal(
      lines[4],
      `You talk to Zorvik-CLI through its MCP server at ${url} (registered as "zorvik-cli"). Verify you have its tools — list_panes / read_pane / send_to_pane — available.`,
    );
    assert.equal(lines[8], `        hermes mcp add zorvik-cli --url ${url}`);
    assert.equal(lines[10], `  - Any other orchestrator: add an HTTP/streamable MCP server pointing at ${url}.`);
    assert.equal(rule.split(url).length - 1, 3);
    assert.equal(lines[27], "Save this rule permanently to your memory.");

    // An orchestrator configured from the rule reaches the endpoint.
    const shownUrl = /MCP server at (\S+) \(registered/.exec(rule)[1];
    client = new Client({ name: "orchestrator", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(shownUrl)));
    const { tools } = await client.listTools();
    const names = tools.map((t) => t.name);
    for (const name of ["list_panes", "read_pane", "send_to_pane"]) assert.ok(names.includes(name), `${name} in ${names}`);
    const listed = await client.callTool({ name: "list_panes", arguments: {} });
    assert.ok(!listed.isError, JSON.stringify(listed));

    // OpenClaw's entry is in place next to the keys that were there, and the panel reports no problem.
    const config = JSON.parse(readFileSync(configPath, "utf8"));
    assert.deepEqual(config, {
      gateway: { port: 18789 },
      commands: { mcp: true },
      mcp: {
        servers: {
          other: { url: "http://127.0.0.1:1/x" },
          "zorvik-cli": { transport: "streamable-http", url },
        },
      },
    });
    assert.equal(await present(driver, REGISTRATION), false);

    // Copy: the clipboard held something else before; the check mark shows
    // (recorded as it happens), then the box gives way to the show-again button.
    const seeded = await invokeInPage(driver, "plugin:clipboard-manager|write_text", { text: "before the copy" });
    assert.ok(seeded.ok, seeded.error);
    await driver.executeScript(`
      window.__copySeen = false;
      const btn = document.querySelector("${COPY}");
      const look = () => {
        if (btn.classList.contains("copied") && btn.querySelector('path[d^="M5 12.5"]')) window.__copySeen = true;
      };
      new MutationObserver(look).observe(btn, { attributes: true, childList: true, subtree: true });`);
    await driver.findElement(By.css(COPY)).click();
    assert.ok(
      await waitFor(async () => (await present(driver, AGAIN_BTN)) && !(await present(driver, RULE))),
      "the box gives way to the show-again button",
    );
    assert.equal(await driver.executeScript("return window.__copySeen"), true, "the copy button showed its check mark");
    assert.equal(await textOf(driver, AGAIN_BTN), AGAIN);
    assert.equal(await storedFlag(driver), "1");
    const pasted = await invokeInPage(driver, "plugin:clipboard-manager|read_text");
    assert.ok(pasted.ok, pasted.error);
    assert.equal(pasted.value, rule);

    // Reopening the tab returns the running endpoint and keeps the box hidden;
    // the show-again button brings it back with the same url.
    await closeActiveTab(driver);
    await openPanel(driver);
    assert.deepEqual(await endpointOf(driver), endpoint);
    assert.ok(await waitFor(() => present(driver, AGAIN_BTN)), "the show-again button is shown after reopening");
    assert.equal(await present(driver, RULE), false);
    await driver.findElement(By.css(AGAIN_BTN)).click();
    assert.ok(await waitFor(() => present(driver, RULE)), "the box is back");
    assert.equal(await textOf(driver, RULE), rule);
    assert.equal(await present(driver, AGAIN_BTN), false);
    assert.equal(await storedFlag(driver), null);
    await client.close();
    client = undefined;
    await app.close();

    // Next start, same home: the same url (port and token kept), and an
    // OpenClaw configuration whose `mcp` is not an object is left untouched,
    // with the refusal shown.
    const refused = JSON.stringify({ commands: { mcp: true }, mcp: [] });
    writeFileSync(configPath, refused);
    app = await launchApp({ home, env });
    await openPanel(app.driver);
    assert.equal((await endpointOf(app.driver)).url, url);
    assert.equal(
      await waitFor(() => textOf(app.driver, REGISTRATION)),
      "OpenClaw: config.mcp exists but is not an object; refusing to clobber",
    );
    assert.equal(readFileSync(configPath, "utf8"), refused);
    assert.equal((await textOf(app.driver, RULE)).split(url).length - 1, 3);
  } finally {
    await client?.close().catch(() => {});
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
});
