import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import {
  clickAt,
  focusMainWindow,
  freePort,
  invokeInPage,
  launchApp,
  repoRoot,
  screenPoint,
  startBashTab,
  typeKeys,
  waitFor,
  waitForLaunchpad,
  waitSplashGone,
  xdotool,
} from "./harness.mjs";

// The desktop's secret service for this HOME, unlocked with a test password,
// on the session bus the tests run in.
async function startKeyring(home) {
  const proc = spawn(
    "gnome-keyring-daemon",
    ["--foreground", "--replace", "--unlock", "--components=secrets"],
    {
      env: { ...process.env, HOME: home },
      stdio: ["pipe", "pipe", "ignore"],
    },
  );
  let out = "";
  proc.stdout.on("data", (d) => (out += d.toString()));
  proc.stdin.end("e2e-keyring-pass");
  assert.ok(await waitFor(() => out.includes("GNOME_KEYRING_CONTROL"), 15000), "keyring did not start");
  return proc;
}

const openForm = async (driver) => {
  await waitForLaunchpad(driver);
  await driver.executeScript(
    `document.querySelector('.launchpad-card[data-tool="terminal"] .launchpad-card__remote-btn').click()`,
  );
  assert.ok(
    await waitFor(() => driver.executeScript(`return !!document.querySelector(".remote-card")`)),
    "the form did not open",
  );
};

const setField = async (driver, name, value) => {
  const el = await driver.findElement(By.css(`.remote-card input[name="${name}"]`));
  // Typed over the whole field, as a user would: React sees real key events.
  const old = await el.getAttribute("value");
  await el.sendKeys(Key.END, ...Array(old.length).fill(Key.BACK_SPACE), value);
};

const fieldValue = (driver, name) =>
  driver.executeScript(`return document.querySelector('.remote-card input[name="${name}"]').value`);

const connectStatus = (driver) =>
  driver.executeScript(`return document.querySelector(".remote-connect")?.dataset.status ?? null`);

/**
 * Clicks Connect for a target nothing answers on and waits for the button to
 * come back; resolves with how long the page showed the failed label, in
 * milliseconds of the page's own clock. The label's timer never fires early,
 * so a busy machine makes this longer, except that the label may be drawn a
 * little after its timer started.
 */
async function failedLabelMs(driver) {
  await driver.executeScript(`
    const seen = (window.__zkConnect = []);
    const button = document.querySelector(".remote-connect");
    new MutationObserver(() => seen.push([performance.now(), button.dataset.status]))
      .observe(button, { attributes: true, attributeFilter: ["data-status"] });`);
  await driver.findElement(By.css(".remote-connect")).click();
  const seen = await waitFor(
    () =>
      driver.executeScript(`
        const seen = window.__zkConnect;
        return seen.length > 0 && seen[seen.length - 1][1] === "idle" ? seen : null;`),
    30000,
  );
  assert.ok(seen, "the button never came back");
  const failed = seen.find(([, status]) => status === "failed");
  assert.ok(failed, `the failed label was never shown: ${JSON.stringify(seen)}`);
  return seen[seen.length - 1][0] - failed[0];
}

// The form in the real window: a closed port shows the failed state and
// launches nothing; an open one starts ssh (through sshpass, the password on
// a descriptor) in the active tab named user@host; the password goes to the
// secret store only, and the next run of the program fills it in again.
test("remote form probes the port, starts ssh with the password on a pipe and restores it after a restart", async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), "zorvik-e2e-home-"));
  const bin = path.join(home, "bin");
  mkdirSync(bin);
  for (const name of ["ssh", "sshpass"])
    symlinkSync(path.join(repoRoot, "tests", "fake-agents", name), path.join(bin, name));
  // The program takes PATH from the login shell, so that is where it is set.
  writeFileSync(path.join(home, ".profile"), `PATH='${bin}':"$PATH"\nexport PATH\n`);
  const record = path.join(home, "ssh-record.json");

  const keyring = await startKeyring(home);
  const listener = net.createServer((s) => s.destroy());
  await new Promise((r) => listener.listen(0, "127.0.0.1", r));
  const openPort = listener.address().port;
  const closedPort = await freePort();
  const secret = "pw-e2e-7Qx";

  let app = await launchApp({ home, env: { FAKE_AGENT_RECORD: record } });
  try {
    let { driver } = app;
    await openForm(driver);

    // Nothing listens: the failed state for a while, then idle, no tab.
    await setField(driver, "host", "127.0.0.1");
    await setField(driver, "port", String(closedPort));
    await setField(driver, "username", "tester");
    await setField(driver, "password", secret);
    const typed = await driver.executeScript(
      `return Array.from(document.querySelectorAll(".remote-card input")).map((i) => i.name + "=" + i.value)`,
    );
    assert.deepEqual(typed, ["host=127.0.0.1", `port=${closedPort}`, "username=tester", `password=${secret}`]);
    // The failed label stays its three seconds, for a closed port as for a
    // host the resolver does not know.
    const shownMs = await failedLabelMs(driver);
    assert.ok(shownMs >= 2500, `the failed label was shown for ${shownMs.toFixed(0)} ms`);
    await setField(driver, "host", "no-such-host.invalid");
    const unknownMs = await failedLabelMs(driver);
    assert.ok(unknownMs >= 2500, `for an unknown host it was shown for ${unknownMs.toFixed(0)} ms`);
    assert.ok(!existsSync(record), "a tab started although the probe failed");
    await setField(driver, "host", "127.0.0.1");

    // The port answers: the tab starts ssh through sshpass.
    await setField(driver, "port", String(openPort));
    await driver.findElement(By.css(".remote-connect")).click();
    assert.ok(await waitFor(() => existsSync(record), 20000), "ssh never started");
    const started = JSON.parse(readFileSync(record, "utf8"));
    assert.equal(started.program, "sshpass");
    assert.deepEqual(started.argv, [
      "-d",
      "3",
      "ssh",
      "-o",
      "StrictHostKeyChecking=accept-new",
      "-p",
      String(openPort),
      "--",
      "tester@127.0.0.1",
    ]);
    assert.equal(started.password_from_fd, secret);
    assert.ok(!JSON.stringify(started.env).includes(secret), "the password is in the child's environment");
    assert.equal(
      await driver.executeScript(`return document.querySelector(".remote-card")`),
      null,
      "the form stayed open",
    );
    const title = await waitFor(() =>
      driver.executeScript(`return document.querySelector(".chrome-tab.active")?.textContent ?? ""`),
    );
    assert.match(title, /tester@127\.0\.0\.1/);

    const stored = await driver.executeScript(
      `return Object.keys(localStorage).map((k) => k + "=" + localStorage.getItem(k)).join("\\n")`,
    );
    assert.match(stored, /remote_terminal_history=/);
    assert.ok(!stored.includes(secret), "the password reached local storage");
    assert.ok(!app.stderr().includes(secret), "the password reached the log");
    const saved = await invokeInPage(driver, "load_password", { host: "127.0.0.1", username: "tester" });
    assert.deepEqual(saved, { ok: true, value: secret });

    // The next run restores the target and takes the password from the store.
    await app.close();
    app = await launchApp({ home, env: { FAKE_AGENT_RECORD: record } });
    driver = app.driver;
    await openForm(driver);
    const restored = await waitFor(() =>
      driver.executeScript(`
        const v = (n) => document.querySelector('.remote-card input[name="' + n + '"]')?.value;
        return v("password") ? [v("host"), v("port"), v("username"), v("password")] : null;`),
    );
    assert.deepEqual(restored, ["127.0.0.1", String(openPort), "tester", secret]);
    const pills = await driver.executeScript(
      `return Array.from(document.querySelectorAll(".remote-pill")).map((p) => p.textContent)`,
    );
    assert.equal(pills.length, 3, `one pill per target: ${pills}`);
    // Two targets on one host are told apart by their port.
    const hosts = await driver.executeScript(
      `return Array.from(document.querySelectorAll(".remote-pill__host")).map((p) => p.textContent)`,
    );
    assert.deepEqual(hosts, [
      `127.0.0.1:${openPort}`,
      `no-such-host.invalid:${closedPort}`,
      `127.0.0.1:${closedPort}`,
    ]);
  } finally {
    await app.close();
    listener.close();
    keyring.kill("SIGTERM");
    rmSync(home, { recursive: true, force: true });
  }
});

// WebSocket is offered but cannot connect in this build: choosing it says so,
// whatever answers on the port, instead of a "Connection Failed" that did not
// happen; Escape closes the form.
test("remote form: WebSocket says this build connects over SSH only and starts nothing", async () => {
  const listener = net.createServer((s) => s.destroy());
  await new Promise((r) => listener.listen(0, "127.0.0.1", r));
  const app = await launchApp();
  try {
    const { driver } = app;
    await driver.executeScript(`localStorage.setItem("zk-lang", "en")`);
    await driver.navigate().refresh();
    await openForm(driver);
    // The form holds still across a switch: the card keeps its place and
    // size, so the switch stays under the pointer that clicked it.
    const cardBox = () =>
      driver.executeScript(`const r = document.querySelector(".remote-card").getBoundingClientRect();
        return [r.x, r.y, r.width, r.height].map(Math.round).join(",");`);
    const sshBox = await cardBox();
    await setField(driver, "port", "2222");
    await driver.findElement(By.css('.remote-card [data-protocol="ws"]')).click();
    const note = await waitFor(() =>
      driver.executeScript(`return document.querySelector(".remote-note")?.textContent ?? null`),
    );
    assert.equal(note, "WebSocket terminals are not supported: this build connects over SSH only.");
    assert.equal(await cardBox(), sshBox, "the card did not move or change size");
    await driver.findElement(By.css('.remote-card [data-protocol="ssh"]')).click();
    assert.equal(await fieldValue(driver, "port"), "2222", "the typed SSH port came back");
    assert.equal(await cardBox(), sshBox);
    await driver.findElement(By.css('.remote-card [data-protocol="ws"]')).click();
    await setField(driver, "host", "127.0.0.1");
    await setField(driver, "port", String(listener.address().port));
    const button = await driver.findElement(By.css(".remote-connect"));
    assert.equal(await button.isEnabled(), false, "Connect is not offered for WebSocket");
    await driver.findElement(By.css('.remote-card input[name="host"]')).sendKeys(Key.ENTER);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await connectStatus(driver), "idle", "no failed state");
    assert.equal(await button.getText(), "Connect");
    assert.equal(
      await driver.executeScript(
        `return document.querySelector(".chrome-tab.active .chrome-tab__title")?.textContent ?? ""`,
      ),
      "Select Tool",
      "no tab was started",
    );

    await driver.findElement(By.css('.remote-card input[name="host"]')).sendKeys(Key.ESCAPE);
    assert.ok(
      await waitFor(() => driver.executeScript(`return !document.querySelector(".remote-overlay")`)),
      "Escape closed the form",
    );
  } finally {
    await app.close();
    listener.close();
  }
});

// The form belongs to the launchpad tab it was opened on. By hand, through
// the X server: with another tab shown, a click meant for that tab's
// terminal and the line typed after it reach the terminal, not the form's
// host field (which would start a connection to what was typed); back on
// its own tab the form is there again.
test("remote form: it stays with the tab it was opened on, and another tab's terminal takes the clicks and keys meant for it", async () => {
  const app = await launchApp();
  try {
    const { driver } = app;
    const activeTab = () => driver.executeScript('return document.querySelector(".chrome-tab.active")?.dataset.tabId');
    const formShown = () => driver.executeScript(`return !!document.querySelector(".remote-card")`);
    const shell = await startBashTab(driver);
    await waitSplashGone(driver);
    focusMainWindow();
    clickAt(await screenPoint(driver, ".chrome-tab-new"));
    const own = await waitFor(async () => {
      const id = await activeTab();
      return id && id !== shell ? id : null;
    });
    assert.ok(own, "a new tab opened");
    await waitForLaunchpad(driver);
    clickAt(await screenPoint(driver, '.launchpad-card[data-tool="terminal"] .launchpad-card__remote-btn'));
    assert.ok(await waitFor(formShown), "the form opened");

    clickAt(await screenPoint(driver, `.chrome-tab[data-tab-id="${shell}"]`));
    assert.ok(await waitFor(async () => (await activeTab()) === shell), "the shell's tab is shown");
    assert.equal(await formShown(), false, "the form is not over the shell's tab");
    clickAt(await screenPoint(driver, '.terminal-wrapper[style*="block"] .mird-xterm-wrap'));
    const typed = path.join(app.home, "typed.txt");
    typeKeys(`echo form-elsewhere >> ${typed}`);
    xdotool("key", "Return");
    const got = await waitFor(() => (existsSync(typed) ? readFileSync(typed, "utf8") : null), 15000);
    assert.equal(got, "form-elsewhere\n", "the line went to the shell");
    assert.equal(
      await driver.executeScript(`return localStorage.getItem("remote_terminal_history")`),
      null,
      "no connection was tried",
    );

    clickAt(await screenPoint(driver, `.chrome-tab[data-tab-id="${own}"]`));
    assert.ok(await waitFor(formShown), "back on its tab, the form is there again");
    assert.equal(
      await driver.executeScript(`return document.querySelector('.remote-card input[name="host"]').value`),
      "",
      "its host field holds nothing typed elsewhere",
    );
    xdotool("key", "Escape");
    assert.ok(await waitFor(async () => !(await formShown())), "Escape closed it");
  } finally {
    await app.close();
  }
});
