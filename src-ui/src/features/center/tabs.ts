// The tab strip's rules: the five-tab limit, which tabs are drawn, titles and
// tooltips, status dots, and which content each tool key routes to.

import type { TabRecord } from "../../base/state";
import type { Translate } from "../../base/i18n";
import { AGENTS, agentTool } from "../../base/tools";
import type { GameCatalogEntry } from "../arcade";
import { tabStatusWord } from "../agent-status";

export const MAX_TABS = 5;

/** The new-tab button's check: hidden tabs count too. */
export function canAddTab(terminals: readonly TabRecord[]): boolean {
  return terminals.length < MAX_TABS;
}

/** Tabs drawn in the strip: a hidden tab only while it is the active one. */
export function visibleTabs(terminals: readonly TabRecord[], activeId: string): TabRecord[] {
  return terminals.filter((t) => !t.isHidden || t.id === activeId);
}

/** The last component of a folder path; undefined without a folder. */
export function folderName(path: string | null | undefined): string | undefined {
  if (!path) return undefined;
  const trimmed = path.replace(/[/\\]+$/, "");
  if (trimmed === "") return "/";
  if (/^[A-Za-z]:$/.test(trimmed)) return trimmed + "\\";
  const parts = trimmed.split(/[/\\]/);
  return parts[parts.length - 1];
}

function parseObject(text: string | undefined): Record<string, unknown> | null {
  if (typeof text !== "string") return null;
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === "object" && !Array.isArray(v)
      ? (v as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

const nonEmptyText = (v: unknown): v is string => typeof v === "string" && v !== "";

// Tabs of the agents that start in a chosen folder, the terminal and the
// grids are titled by their folder; the other agents by their name.
const FOLDER_TITLED: Readonly<Record<string, { text?: string; key?: string }>> = {
  ...Object.fromEntries(AGENTS.filter((a) => a.needsFolder).map((a) => [a.key, { text: a.name }])),
  terminal: { key: "tool.terminal" },
  "multi-agent": { key: "tool.multi_agent" },
  "two-agent": { key: "tool.two_agent" },
  "three-agent": { key: "tool.three_agent" },
  "two-split": { key: "tool.two_split" },
  "three-split": { key: "tool.three_split" },
  "four-split": { key: "tool.four_split" },
};

export interface TabTitle {
  title: string;
  tooltip?: string;
  /** Arcade tabs: the catalogue icon, or the fallback glyph. */
  arcadeIcon?: { image?: string; glyph?: string };
}

export function tabTitle(
  tab: TabRecord,
  t: Translate,
  arcadeCatalog: readonly GameCatalogEntry[] = [],
): TabTitle {
  const tool = tab.tool;
  if (tool === null) return { title: t("tab.new") };
  if (Object.prototype.hasOwnProperty.call(FOLDER_TITLED, tool)) {
    const fallback = FOLDER_TITLED[tool];
    const name = folderName(tab.folderPath);
    const title = name ?? fallback.text ?? t(fallback.key ?? "");
    return tab.folderPath ? { title, tooltip: tab.folderPath } : { title };
  }
  const agent = agentTool(tool);
  if (agent) return { title: agent.name };
  switch (tool) {
    case "installer":
      return { title: "Zorvik 101" };
    case "insights_prerun":
      return { title: `${t("tool.lumzid")} (1/2)` };
    case "lumzid":
      return { title: `${t("tool.lumzid")} (2/2)` };
    case "remote": {
      const d = parseObject(tab.toolData);
      if (d && d.protocol === "ssh" && nonEmptyText(d.username) && nonEmptyText(d.host))
        return { title: `${d.username}@${d.host}` };
      if (d && nonEmptyText(d.host)) return { title: d.host };
      return { title: t("tool.remote") };
    }
    case "hyper-agent":
      return { title: t("tool.hyper_agent") };
    case "arcade": {
      const file = (tab.toolData ?? "").toLowerCase();
      const entry = arcadeCatalog.find(
        (e) => typeof e.file === "string" && e.file.toLowerCase() === file,
      );
      if (entry && nonEmptyText(entry.title))
        return { title: entry.title, arcadeIcon: { image: entry.icon } };
      return { title: "Zorvik Play", arcadeIcon: { glyph: "🎮" } };
    }
    case "history": {
      const d = parseObject(tab.toolData);
      return { title: d && nonEmptyText(d.name) ? d.name : "History" };
    }
    default:
      return { title: tool };
  }
}

/**
 * Two tab lists that differ at most in the agent status of their tabs. The
 * centre panel compares by this, so that a status event redraws only the
 * strip's dots, which read the status themselves.
 */
export function sameTabsApartFromStatus(a: readonly TabRecord[], b: readonly TabRecord[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  return a.every((x, i) => {
    const y = b[i];
    if (x === y) return true;
    const keys = new Set([...Object.keys(x), ...Object.keys(y)]);
    keys.delete("agentStatus");
    for (const k of keys)
      if (!Object.is(x[k as keyof TabRecord], y[k as keyof TabRecord])) return false;
    return true;
  });
}

/** The status of a tab's dots, or null for a tab without dots. */
export function tabStatus(tab: TabRecord): string | null {
  return tabStatusWord(tab.tool ?? undefined, tab.agentStatus);
}
