// read_pane in the real window: a shell tab's text through the MCP endpoint
// reads as the page's own terminal shows it, after the window is made
// narrower (the page breaks the long lines anew) and wide again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { invokeInPage, launchApp, startBashTab, waitFor } from "./harness.mjs";

test("a shell tab's pane text reads as the page shows it through a narrower and a wider window", async () => {
  const app = await launchApp();
  let client;
  try {
    const d = app.driver;
    const id = await startBashTab(d);
    // The all-panes endpoint, as its panel starts it.
    const endpoint = await invokeInPage(d, "start_hyper_agent_server");
    assert.ok(endpoint.ok && endpoint.value?.endpoint?.url, JSON.stringify(endpoint));
    client = new Client({ name: "orchestrator", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(endpoint.value.endpoint.url)));
    const call = async (name, args) =>
      JSON.parse((await client.callTool({ name, arguments: args })).content[0].text);
    // Each line without the blanks at its end, as the pane text has them
    // (the page keeps the blanks a program wrote there).
    const shown = async () =>
      ((await d.executeScript("return window.__ZORVIK_TERMINAL_PROBE__.text(arguments[0])", id)) ?? "")
        .split("\n")
        .map((l) => l.replace(/ +$/, ""))
        .join("\n");
    const cols = async () =>
      (await d.executeScript("return window.__ZORVIK_TERMINAL_PROBE__.size(arguments[0])", id))?.cols;
    const read = async () => (await call("read_pane", { id, last_n_lines: 2000 })).output;
    const readsAsShown = async (what) => {
      const same = await waitFor(async () => (await read()) === (await shown()), 30000, 250);
      assert.ok(same, `${what}: read_pane\n${await read()}\n--- the page shows\n${await shown()}`);
    };

    // Lines longer than a narrowed pane is wide, printed by the shell.
    const sent = await call("send_to_pane", {
      id,
      text: "for i in $(seq 10 40); do echo line $i $(printf 'abcdefghij%.0s' 1 2 3 4 5 6); done",
      wait: false,
    });
    assert.equal(sent.status, "submitted");
    assert.ok(
      await waitFor(async () => (await shown()).includes("line 40 abcdefghij"), 30000),
      "the shell printed its lines",
    );
    await readsAsShown("at first");

    const { width, height } = await d.manage().window().getRect();
    const wide = await cols();
    await d.manage().window().setRect({ width: Math.round(width * 0.5), height });
    assert.ok(await waitFor(async () => (await cols()) < wide, 30000), "the pane got narrower");
    await readsAsShown(`narrowed to ${await cols()} columns`);
    assert.ok((await cols()) < 68, `narrowed to ${await cols()} columns, less than a line`);

    await d.manage().window().setRect({ width, height });
    assert.ok(await waitFor(async () => (await cols()) === wide, 30000), "the pane is wide again");
    await readsAsShown("wide again");
    const lines = (await read()).split("\n");
    for (let i = 10; i <= 40; i++)
      assert.ok(lines.includes(`line ${i} ${"abcdefghij".repeat(6)}`), `line ${i}:\n${lines.join("\n")}`);
  } finally {
    await client?.close().catch(() => {});
    await app.close();
  }
});
