// The History list and the reader against a recorded native side: opening a
// row into the one reader tab, the conversation's bubbles, and Continue
// handing the new terminal tab what it resumes.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppState } from "../../base/state";
import { useAppSelector } from "../../base/store";
import { AppProvider } from "../../app/store";

const native = vi.hoisted(() => ({
  calls: [] as Array<[string, unknown]>,
  rows: [] as unknown[],
  files: {} as Record<string, string>,
}));
vi.mock("../../base/bridge", () => ({
  isNativeShell: true,
  invoke: (cmd: string, args?: Record<string, unknown>) => {
    native.calls.push([cmd, args]);
    if (cmd === "get_native_history") return Promise.resolve(native.rows);
    if (cmd === "read_native_session") {
      const text = native.files[String(args?.filePath)];
      return text === undefined
        ? Promise.reject("Invalid path: No such file or directory (os error 2)")
        : Promise.resolve(text);
    }
    return Promise.resolve(null);
  },
  listen: () => Promise.resolve(() => {}),
}));

import { ChatReader } from "./ChatReader";
import { HistoryList } from "./HistoryList";
import { resetHistoryCache } from "./historyCache";

function Reader() {
  const tab = useAppSelector((s: AppState) => s.terminals.find((t) => t.tool === "history"));
  return tab ? <ChatReader tabId={tab.id} toolData={tab.toolData} /> : null;
}
const seen: { state: AppState | null } = { state: null };
function Spy() {
  const s = useAppSelector((x: AppState) => x);
  useEffect(() => {
    seen.state = s;
  });
  return null;
}

const claudeRow = {
  id: "claude_native_3f2b8c1d-5e6a-4b7c-8d9e-0a1b2c3d4e5f",
  name: "Fix the parser",
  tool: "claude",
  cwd: "/home/me/proj",
  session_token: "3f2b8c1d-5e6a-4b7c-8d9e-0a1b2c3d4e5f",
  saved_at: String(Date.now() - 5 * 60_000),
  file_path: "/h/.claude/projects/p/a.jsonl",
  turn_count: 3,
};
const codexRow = {
  id: "codex_native_c1",
  name: "Write tests",
  tool: "codex",
  cwd: "",
  session_token: null,
  saved_at: "1000",
  file_path: "/h/.codex/sessions/x.jsonl",
  turn_count: 0,
};

describe("history list and reader", () => {
  beforeEach(() => {
    resetHistoryCache();
    native.calls = [];
    native.rows = [codexRow, claudeRow];
    native.files = {
      [claudeRow.file_path]:
        JSON.stringify({ uuid: "u", message: { role: "user", content: "Please fix it" } }) +
        "\n" +
        JSON.stringify({
          uuid: "a",
          message: {
            role: "assistant",
            content: [
              { type: "thinking", thinking: "Looking at the parser" },
              { type: "text", text: "Done." },
            ],
          },
        }),
      [codexRow.file_path]: '{"type":"session_meta","payload":{"id":"c1"}}\n',
    };
    seen.state = null;
  });
  afterEach(() => cleanup());

  it("lists rows newest first, opens one in the reader and continues it in a new tab", async () => {
    render(
      <AppProvider>
        <HistoryList />
        <Reader />
        <Spy />
      </AppProvider>,
    );
    const rows = await screen.findAllByRole("button", { name: /Fix the parser|Write tests/ });
    expect(rows.map((r) => r.getAttribute("data-row-id"))).toEqual([claudeRow.id, codexRow.id]);
    expect(rows[0].textContent).toContain("Claude Code · ");
    expect(rows[0].textContent).toMatch(/· .+ · .*3/);
    expect(rows[1].textContent).not.toMatch(/ · .* · /); // no turns shown for 0

    fireEvent.click(rows[0]);
    expect(await screen.findByText("Please fix it")).toBeTruthy();
    expect(screen.getByText("Done.")).toBeTruthy();
    expect(screen.getByText("Thinking Process")).toBeTruthy();
    expect(screen.getByText("Looking at the parser")).toBeTruthy();
    const readerId = seen.state!.terminals.find((t) => t.tool === "history")!.id;

    // A second row replaces the conversation in the same tab.
    fireEvent.click(rows[1]);
    expect(await screen.findByText("No readable conversation records found.")).toBeTruthy();
    expect(seen.state!.terminals.filter((t) => t.tool === "history")).toHaveLength(1);
    // Without a conversation that resume can continue there is no Continue.
    expect(document.querySelector(".chat-reader__continue")).toBeNull();

    fireEvent.click(rows[0]);
    await screen.findByText("Please fix it");
    await act(async () => {
      fireEvent.click(document.querySelector(".chat-reader__continue")!);
    });
    const tabs = seen.state!.terminals;
    expect(tabs.find((t) => t.id === readerId)).toBeUndefined();
    const resumed = tabs[tabs.length - 1];
    expect(seen.state!.activeTerminalId).toBe(resumed.id);
    expect(resumed).toMatchObject({
      tool: "claude",
      folderPath: "/home/me/proj",
      resume: { sessionId: claudeRow.id, sessionToken: claudeRow.session_token },
    });
    // The reader itself sends no start: the new tab's pane does.
    expect(native.calls.map((c) => c[0])).not.toContain("mird_terminal_resume");
  });

  it("filters by name and shows the empty text when nothing matches", async () => {
    render(
      <AppProvider>
        <HistoryList />
      </AppProvider>,
    );
    await screen.findByText("Write tests");
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "PARSER" } });
    expect(screen.queryByText("Write tests")).toBeNull();
    expect(screen.getByText("Fix the parser")).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "zzz" } });
    expect(document.querySelector(".history-list__empty")).toBeTruthy();
  });

  it("shows the empty text after a failed read", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    native.files = {};
    render(
      <AppProvider>
        <HistoryList />
        <Reader />
      </AppProvider>,
    );
    fireEvent.click((await screen.findAllByRole("button", { name: /Fix the parser/ }))[0]);
    expect(await screen.findByText("No readable conversation records found.")).toBeTruthy();
    expect(error).toHaveBeenCalledWith(
      "Failed to read history jsonl",
      "Invalid path: No such file or directory (os error 2)",
    );
    error.mockRestore();
  });
});
