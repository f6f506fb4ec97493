// Starts the headless MCP harness (build/tests/mcp_harness) in a scratch HOME
// with the fake agents first on PATH, and talks to it one JSON line at a time.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "..", "..");
const buildDir = process.env.ZORVIK_BUILD_DIR ?? path.join(repoRoot, "build");

// `nofile`: a soft descriptor limit for the harness process; `env`: more
// variables for it.
export async function startHarness({ nofile, env = {} } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), "zorvik-mcp-"));
  const release = path.join(home, "release");
  // The program is a desktop one: the test runner's CI=true is no variable of
  // the desktop session it stands in for, and an agent CLI that sees it in a
  // pane (Gemini CLI) runs non-interactively and ends at once.
  const { CI: _ci, ...desktopEnv } = process.env;
  const child = spawn(path.join(buildDir, "tests", "mcp_harness"), [], {
    env: {
      ...desktopEnv,
      HOME: home,
      PATH: `${path.join(repoRoot, "tests", "fake-agents")}:/usr/bin:/bin`,
      FAKE_AGENT_RELEASE: release,
      FAKE_AGENT_RECORD: "",
      // Claude Code refuses to skip permissions as root outside a sandbox,
      // and so does its stand-in; the tests may run as root.
      IS_SANDBOX: "1",
      ...(nofile ? { ZORVIK_HARNESS_NOFILE: String(nofile) } : {}),
      ...env,
    },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.resolve(JSON.parse(line)));
  child.on("exit", () => {
    for (const w of waiting.splice(0)) w.reject(new Error(`harness exited: ${stderr}`));
  });

  // Commands are answered in order; a failed command rejects.
  async function call(op, fields = {}) {
    const reply = new Promise((resolve, reject) => waiting.push({ resolve, reject }));
    child.stdin.write(JSON.stringify({ op, ...fields }) + "\n");
    const r = await reply;
    if (r.error) throw new Error(`${op}: ${r.error}`);
    return r;
  }

  return {
    home,
    release,
    call,
    stderr: () => stderr,
    async close() {
      // The sessions' programs, taken now: once the harness has ended they
      // belong to another parent, and a shell among them may still be
      // saving its history into HOME.
      const started = descendantsOf(child.pid);
      child.stdin.end();
      await new Promise((resolve) =>
        child.exitCode !== null ? resolve() : child.on("exit", resolve),
      );
      const deadline = Date.now() + 30000;
      while (started.some(alive) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      for (const pid of started) signal(pid, "SIGKILL");
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

/** A process's children, theirs, and so on (read from /proc). */
function descendantsOf(pid) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      // The command name may hold spaces; the fields after its ")" are fixed.
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  for (let next = [pid]; next.length > 0; ) {
    next = [...parents].filter(([, ppid]) => next.includes(ppid)).map(([p]) => p);
    out.push(...next);
  }
  return out;
}

function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
  } catch {
    // already gone
  }
}

// An official MCP client connected to `url`. `fetch` may be replaced to watch
// the raw exchanges.
export async function connect(url, { fetch } = {}) {
  const client = new Client({ name: "zorvik-tests", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url), fetch ? { fetch } : undefined);
  await client.connect(transport);
  return { client, transport };
}

// The one text content of a tool result.
export function textOf(result) {
  if (
    result.isError !== false ||
    result.content.length !== 1 ||
    result.content[0].type !== "text"
  ) {
    throw new Error(`unexpected tool result shape: ${JSON.stringify(result)}`);
  }
  return result.content[0].text;
}

// Starts `tool` in the terminal session `id` through `mird_terminal_start` and
// resolves with what the stand-in agent recorded about itself in `record`
// (the file the harness was given as FAKE_AGENT_RECORD).
export async function startRecorded(h, record, id, tool) {
  rmSync(record, { force: true });
  await h.call("invoke", {
    name: "mird_terminal_start",
    args: { sessionId: id, tool, cols: 100, rows: 30 },
  });
  for (let i = 0; i < 3000; i++) {
    if (existsSync(record)) return JSON.parse(readFileSync(record, "utf8"));
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error("the agent never recorded itself");
}

/**
 * A real agent CLI's turns through send_to_pane: starts `tool` in pane 2 of
 * tab `tab`, waits until it printed `ready`, then sends two prompts from pane
 * 1's endpoint. Each must come back completed with `reply` in its output,
 * after the CLI asked its model service again (`requests()` grew), and the
 * pane must read idle straight after.
 */
export async function sendTwoTurnsToRealPane(h, { tab, tool, ready, reply, requests }) {
  const target = `${tab}::pane-2`;
  await h.call("invoke", {
    name: "mird_terminal_start",
    args: { sessionId: target, tool, cols: 120, rows: 30 },
  });
  await h.call("wait_output", { id: target, text: ready });
  const { endpoint } = await h.call("pane_endpoint", { id: `${tab}::pane-1` });
  const { client } = await connect(endpoint.url);
  try {
    for (const text of ["say pong", "once more"]) {
      const before = requests();
      const answer = JSON.parse(
        textOf(
          await client.callTool(
            { name: "send_to_pane", arguments: { id: "pane-2", text, timeout_sec: 60 } },
            undefined,
            { timeout: 120000 },
          ),
        ),
      );
      assert.equal(answer.status, "completed", JSON.stringify(answer));
      assert.ok(requests() > before, `${tool} never asked its model service`);
      assert.ok(answer.output.includes(reply), answer.output);
      // The pane waits for input again at once, not 120 s later.
      const panes = JSON.parse(textOf(await client.callTool({ name: "list_panes", arguments: {} })));
      assert.equal(panes.find((p) => p.id === "pane-2")?.state, "idle", JSON.stringify(panes));
    }
  } finally {
    await client.close();
  }
}
