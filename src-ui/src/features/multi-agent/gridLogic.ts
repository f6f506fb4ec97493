// What the agent grid and the split grid decide without drawing anything:
// which panes a tab shows, the session id of each, the layout classes, the
// tools an empty pane offers, the completion dot and the key under which
// the agent grid announces its folder and tools.

import type { MultiAgentLayout, PaneRecord, TabRecord } from "../../base/state";
import { agentTool } from "../../base/tools";

/** How long after a pane's done marker its completion dot stays. */
export const COMPLETION_WINDOW_MS = 30 * 60 * 1000;

export type GridKind = "agent" | "split";

export interface ToolChoice {
  value: string;
  label: string;
  /** Offered in the agent grid, whose panes know each other through their endpoints. */
  agent: boolean;
}

/** The agents an empty pane offers, in this order; their rows of the tool table say the rest. */
const GRID_TOOLS = ["claude", "codex", "gemini", "opencode", "openclaw", "hermes"] as const;

// A pane of the agent grid reaches the others through the MCP registration,
// so only the agents that take one are offered there.
export const TOOL_CHOICES: readonly ToolChoice[] = GRID_TOOLS.map((key) => {
  const a = agentTool(key)!;
  return { value: a.key, label: a.shortName ?? a.name, agent: a.mcp };
});

/** The choices of an empty pane of that grid, in order. */
export function toolChoices(kind: GridKind): ToolChoice[] {
  return TOOL_CHOICES.filter((c) => kind === "split" || c.agent);
}

/** A tool missing from the installed-tools map counts as installed. */
export function choiceDisabled(
  value: string,
  installed: Readonly<Record<string, boolean>>,
): boolean {
  return installed[value] === false;
}

/** Split-grid tools that start in the tab's folder without asking for one. */
export function asksForFolder(tool: string): boolean {
  return agentTool(tool)?.needsFolder ?? true;
}

/** The panes a grid shows: the tab's first `paneCount` records, or empty ones. */
export function shownPanes(tab: TabRecord, paneCount: number): PaneRecord[] {
  const panes = tab.multiAgent?.panes;
  if (!panes) return Array.from({ length: paneCount }, (_, i) => ({ paneIdx: i + 1, tool: null }));
  return panes.slice(0, paneCount);
}

/** Agent-grid panes are "<tab>::pane-<n>" (each gets its endpoint), split panes "<tab>::split-<n>". */
export function paneSessionId(kind: GridKind, tabId: string, paneIdx: number): string {
  return `${tabId}::${kind === "agent" ? "pane" : "split"}-${paneIdx}`;
}

export interface GridLayout {
  className: string;
  columns: number | null;
}

/**
 * The layout of a grid: four agent panes follow the title bar's layout
 * setting, fewer are always one row; four split panes follow it too, fewer
 * get an inline row of equal columns instead of a class.
 */
export function gridLayout(
  kind: GridKind,
  paneCount: number,
  layout: MultiAgentLayout,
): GridLayout {
  if (kind === "agent") {
    if (paneCount === 4 && layout === "grid")
      return { className: "multi-agent-grid--grid", columns: null };
    return {
      className: `multi-agent-grid--columns multi-agent-grid--columns-${paneCount}`,
      columns: null,
    };
  }
  if (paneCount === 4)
    return {
      className: layout === "grid" ? "multi-agent-grid--grid" : "multi-agent-grid--columns",
      columns: null,
    };
  return { className: "", columns: paneCount };
}

/** The dot shows for half an hour after a done marker, and only while the sentinel is on. */
export function showsCompletionDot(pane: PaneRecord, now: number): boolean {
  return (
    pane.sentinelEnabled === true &&
    typeof pane.completionTs === "number" &&
    now - pane.completionTs < COMPLETION_WINDOW_MS
  );
}

/** The distinct tools of the shown panes, sorted. */
export function modeTools(panes: readonly PaneRecord[]): string[] {
  const tools = new Set<string>();
  for (const p of panes) if (p.tool) tools.add(p.tool);
  return [...tools].sort();
}

/** The agent grid's announcement key: folder, "|", the sorted tools joined by ",". */
export function modeKey(folder: string | null | undefined, panes: readonly PaneRecord[]): string {
  return `${folder ?? ""}|${modeTools(panes).join(",")}`;
}
