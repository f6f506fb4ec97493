// The done-marker relay's notice in the real window, into an agent pane that
// guards against pastes as Gemini CLI does and is still starting when the
// notice comes (the stand-in guarded-agent, reading nothing for its first
// seconds): the text and its Enter must not reach it in one read, where the
// Enter would be kept as a new line of its input and the notice never sent.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { launchApp, pinCards, repoRoot, waitFor } from "./harness.mjs";

const fakes = path.join(repoRoot, "tests", "fake-agents");

test("a relay notice typed into a Gemini pane that is still starting is submitted once, when it reads", async () => {
  // The agents on PATH: the stand-ins, with Gemini CLI's one reading nothing
  // for its first 8 s.
  const bin = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-bin-"));
  for (const name of readdirSync(fakes)) if (name !== "gemini") symlinkSync(path.join(fakes, name), path.join(bin, name));
  writeFileSync(path.join(bin, "gemini"), `#!/bin/sh\nexec '${path.join(fakes, "guarded-agent")}' --deaf 8 "$@"\n`);
  chmodSync(path.join(bin, "gemini"), 0o755);
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  writeFileSync(path.join(home, ".profile"), `PATH='${bin}':"$PATH"\nexport PATH\n`);
  const records = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-rec-"));
  const app = await launchApp({
    home,
    env: { FAKE_AGENT_RECORD: path.join(records, "{name}.json"), TMPDIR: records },
  });
  const d = app.driver;
  const logOf = (name) => {
    const file = path.join(records, `${name}.json.log`);
    return existsSync(file) ? readFileSync(file, "utf8").split("\n") : [];
  };
  try {
    await pinCards(d, ["opencode", "gemini"], ["two-agent", "four-split"]);
    await d.executeScript('document.querySelector(\'.launchpad-card[data-tool="two-agent"]\').click()');
    assert.ok(await waitFor(async () => (await d.findElements(By.css(".multi-agent-pane"))).length === 2));
    for (const n of [1, 2]) {
      const head = await d.findElement(By.css(`.pane-slot-${n} .sentinel-toggle-head`));
      await d.executeScript("arguments[0].click()", head);
      assert.ok(await waitFor(async () => (await head.getAttribute("aria-pressed")) === "true", 5000));
    }
    const tabId = await d.executeScript('return document.querySelector(".chrome-tab.active").dataset.tabId');
    await d.findElement(By.css('.pane-slot-2 .empty-pane-option[data-tool="gemini"]')).click();
    assert.ok(await waitFor(async () => existsSync(path.join(records, "guarded-agent.json")), 30000), "pane 2's agent started");
    await d.findElement(By.css('.pane-slot-1 .empty-pane-option[data-tool="claude"]')).click();
    const shown = (id) =>
      d.executeScript("const p = window.__ZORVIK_TERMINAL_PROBE__; return p ? p.text(arguments[0]) : null;", id);
    assert.ok(
      await waitFor(async () => ((await shown(`${tabId}::pane-1`)) ?? "").split("\n").some((l) => l.trimEnd() === "\u276f"), 30000),
      "pane 1's agent is at its prompt",
    );
    // Pane 1's agent reports its work done for pane 2 while pane 2 still
    // reads nothing: the relay types the notice into pane 2 at once.
    const input = await d.findElement(By.css(".pane-slot-1 .xterm-helper-textarea"));
    await input.sendKeys("done 1 2", Key.ENTER);
    const notices = () => logOf("guarded-agent").filter((l) => l === "input:[From pane 1] Task complete.").length;
    assert.ok(await waitFor(async () => notices() === 1, 60000), `pane 2 was told: ${logOf("guarded-agent").join("\n")}`);
    // Told once: the Enter pressed again for the text it kept as a new
    // line submits it, and nothing else follows.
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(notices(), 1);
  } finally {
    await app.close();
    for (const dir of [home, records, bin]) rmSync(dir, { recursive: true, force: true });
  }
});
