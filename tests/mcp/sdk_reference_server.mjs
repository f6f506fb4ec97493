// The official SDK's own TypeScript server (McpServer over its streamable
// HTTP transport, stateful sessions) serving the same two tools the latency
// benchmark calls on our endpoints: whoami, and read_pane over 2000 retained
// output chunks with the same stripping and line rules. It is the yardstick,
// not a model of our server.
import http from "node:http";
import { randomUUID } from "node:crypto";
import { z } from "zod";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";

const ESCAPES = /\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\].*?(?:\x07|\x1b\\)|\x1b./gu;

const ADMIN = JSON.stringify({
  note: "Rarud-Ozoza endpoint \u2014 list_panes returns every pane across every tab; send_to_pane accepts any pane id. From the target pane's POV, your input arrives as plain stdin, indistinguishable from human typing.",
  role: "admin",
  scope: "all-panes",
});

function lastLines(text, n) {
  let lines = text === "" ? [] : text.split("\n");
  if (text.endsWith("\n")) lines.pop();
  lines = lines.map((l, i) =>
    i < lines.length - 1 || text.endsWith("\n") ? l.replace(/\r$/, "") : l,
  );
  return lines.slice(Math.max(0, lines.length - n)).join("\n");
}

function buildServer(panes) {
  const server = new McpServer({ name: "reference", version: "1.0.0" });
  server.registerTool("whoami", { description: "Return the caller's identity." }, async () => ({
    content: [{ type: "text", text: ADMIN }],
  }));
  server.registerTool(
    "read_pane",
    {
      description: "Read the most recent output lines from another pane.",
      inputSchema: { id: z.string(), last_n_lines: z.number().int().nonnegative().optional() },
    },
    async ({ id, last_n_lines }) => {
      const chunks = panes.get(id);
      if (!chunks) {
        return {
          content: [
            {
              type: "text",
              text: JSON.stringify({ error: `pane not found: ${id}`, status: "failed" }),
            },
          ],
        };
      }
      const n = Math.min(last_n_lines ?? 200, 2000);
      const output = lastLines(chunks.join("").replace(ESCAPES, ""), n);
      return {
        content: [{ type: "text", text: JSON.stringify({ is_idle: true, output }, null, 2) }],
      };
    },
  );
  return server;
}

// Serves on 127.0.0.1 at a port the system chooses; `panes` maps a pane id
// to its list of output chunks.
export async function startReferenceServer(panes) {
  const transports = new Map();
  const httpServer = http.createServer(async (req, res) => {
    try {
      let body;
      if (req.method === "POST") {
        let data = "";
        for await (const chunk of req) data += chunk;
        body = JSON.parse(data);
      }
      const sid = req.headers["mcp-session-id"];
      let transport = sid ? transports.get(sid) : undefined;
      if (!transport) {
        if (sid) {
          res.writeHead(404).end();
          return;
        }
        transport = new StreamableHTTPServerTransport({
          sessionIdGenerator: () => randomUUID(),
          onsessioninitialized: (id) => transports.set(id, transport),
        });
        await buildServer(panes).connect(transport);
      }
      await transport.handleRequest(req, res, body);
    } catch (err) {
      if (!res.headersSent) res.writeHead(500).end(String(err));
    }
  });
  await new Promise((resolve) => httpServer.listen(0, "127.0.0.1", resolve));
  const { port } = httpServer.address();
  return {
    url: `http://127.0.0.1:${port}/mcp`,
    async close() {
      for (const t of transports.values()) await t.close();
      httpServer.closeAllConnections();
      await new Promise((resolve) => httpServer.close(resolve));
    },
  };
}

// The same 2000 chunks the harness's "fill" command stores.
export function benchmarkChunks(count = 2000) {
  const chunks = [];
  for (let i = 0; i < count; i++) {
    chunks.push(`\x1b[32mchunk ${i}\x1b[0m line of agent output, some words here\r\n`);
  }
  return chunks;
}
