// The agent grid: two to four Claude Code, Codex or Gemini CLI panes whose
// sessions are agent panes ("<tab>::pane-<n>"), so each agent starts with
// its own MCP endpoint and knows its peers. The grid announces its folder
// and tools through multi-agent mode whenever they change, and withdraws the
// announcement when it goes.

import { useEffect, useRef } from "react";
import { useLatest } from "../../base/latest";
import type { PaneRecord } from "../../base/state";
import { useAppDispatch } from "../../base/store";
import { disableMultiAgentMode, enableMultiAgentMode } from "./api";
import { modeKey, shownPanes } from "./gridLogic";
import { PaneGrid, type GridProps } from "./PaneGrid";

function warningsOf(report: unknown): unknown[] {
  if (report && typeof report === "object" && "warnings" in report) {
    const w = (report as { warnings: unknown }).warnings;
    if (Array.isArray(w)) return w;
  }
  return [];
}

/** Announces the folder and tools on each change; withdraws them on unmount. */
function useModeAnnouncement(folder: string | null, panes: readonly PaneRecord[]) {
  const key = modeKey(folder, panes);
  const lastSent = useRef("");
  // The tab's folder as of the last render, which the withdrawal names.
  const lastFolder = useLatest(folder);

  useEffect(() => {
    // The tools are the key's part after its last "|" (tool names hold none).
    const list = key.slice(key.lastIndexOf("|") + 1);
    const tools = list ? list.split(",") : [];
    if (!folder || tools.length === 0 || key === lastSent.current) return;
    lastSent.current = key;
    Promise.resolve()
      .then(() => enableMultiAgentMode(folder, tools))
      .then(
        (report) => {
          const warnings = warningsOf(report);
          if (warnings.length > 0) console.warn("[multi-agent] enable warnings:", warnings);
        },
        (e: unknown) =>
          console.warn("[multi-agent] enable_multi_agent_mode failed (UI still usable):", e),
      );
  }, [key, folder]);

  useEffect(
    () => () => {
      const last = lastFolder.current;
      const sent = lastSent.current;
      // A grid mounted again (as development mode does) announces afresh.
      lastSent.current = "";
      if (!sent || !last) return;
      Promise.resolve()
        .then(() => disableMultiAgentMode(last))
        .catch((e: unknown) => console.warn("[multi-agent] disable on unmount failed:", e));
    },
    [lastFolder],
  );
}

export function MultiAgentGrid(props: GridProps) {
  const dispatch = useAppDispatch();
  const { tab } = props;
  useModeAnnouncement(tab.folderPath, shownPanes(tab, props.paneCount ?? 4));

  // The pane starts in the tab's folder.
  const choose = (pane: PaneRecord, tool: string) =>
    dispatch({ type: "SET_PANE_TOOL", tabId: tab.id, paneIdx: pane.paneIdx, tool });

  return <PaneGrid {...props} kind="agent" onChoose={choose} />;
}
