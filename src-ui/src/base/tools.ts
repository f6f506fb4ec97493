// The one table of tools. The outside agents come from tools.json, which the
// native side's tables are tested against (what each program is, which
// conversations it resumes, which agents take an MCP registration in a grid,
// which report through hooks); the catalogue adds the program's own tools
// and grid kinds behind the launchpad and the library.

import type { Translate } from "./i18n";
import table from "./tools.json";

/**
 * How a tool's logo is drawn: an icon of the icon package by name, or one of
 * the page's images; a `mono` image is a one-colour mark, drawn in the
 * colour of the text around it so that it shows on light and dark themes.
 */
export type ToolLogoSource = { svg: string } | { image: string; rounded: boolean; mono?: boolean };

export interface AgentTool {
  key: string;
  /** The full display name. */
  name: string;
  /** A shorter name where space is narrow (a grid pane's tool picker); the name when absent. */
  shortName?: string;
  /** The program the terminal runs. */
  program: string;
  /** Started in a folder the user picks; otherwise it starts where it wants. */
  needsFolder: boolean;
  logo: ToolLogoSource;
  /** The form of conversation id it resumes; absent when its conversations cannot be resumed. */
  resumeId?: string;
  /** Takes the MCP registration that lets agent-grid panes reach each other. */
  mcp: boolean;
  /** Reports its status through the hook server. */
  hooks: boolean;
}

export const AGENTS: readonly AgentTool[] = table.agents;

/** The agent row of a tool key; undefined for every other key. */
export function agentTool(key: string | null | undefined): AgentTool | undefined {
  return key ? AGENTS.find((a) => a.key === key) : undefined;
}

export type ToolType = "ai-cli" | "utility";

export interface CatalogueEntry {
  key: string;
  /** A fixed label, or the translation key of the label. */
  label: { text: string } | { key: string };
  type: ToolType;
  requiresCwd: boolean;
}

const fixed = (text: string) => ({ text });
const keyed = (key: string) => ({ key });

export const TOOL_CATALOGUE: readonly CatalogueEntry[] = [
  ...AGENTS.map((a): CatalogueEntry => ({
    key: a.key,
    label: fixed(a.name),
    type: "ai-cli",
    requiresCwd: a.needsFolder,
  })),
  { key: "terminal", label: keyed("tool.terminal"), type: "ai-cli", requiresCwd: true },
  { key: "multi-agent", label: keyed("tool.multi_agent"), type: "utility", requiresCwd: true },
  { key: "three-agent", label: keyed("tool.three_agent"), type: "utility", requiresCwd: true },
  { key: "two-agent", label: keyed("tool.two_agent"), type: "utility", requiresCwd: true },
  { key: "installer", label: fixed("Zorvik 101"), type: "utility", requiresCwd: false },
  { key: "four-split", label: keyed("tool.four_split"), type: "utility", requiresCwd: false },
  { key: "three-split", label: keyed("tool.three_split"), type: "utility", requiresCwd: false },
  { key: "two-split", label: keyed("tool.two_split"), type: "utility", requiresCwd: false },
  { key: "lumzid", label: keyed("tool.lumzid"), type: "utility", requiresCwd: false },
  { key: "hyper-agent", label: keyed("tool.hyper_agent"), type: "utility", requiresCwd: false },
];

export function catalogueEntry(key: string | null | undefined): CatalogueEntry | undefined {
  return key ? TOOL_CATALOGUE.find((e) => e.key === key) : undefined;
}

export function entryLabel(entry: CatalogueEntry, t: Translate): string {
  return "text" in entry.label ? entry.label.text : t(entry.label.key);
}

/** The catalogue label of a tool key; undefined for keys outside the catalogue. */
export function toolLabel(key: string | null | undefined, t: Translate): string | undefined {
  const e = catalogueEntry(key);
  return e ? entryLabel(e, t) : undefined;
}
