// The tab kinds the centre panel can show. Each feature registers its own
// kinds, the tools whose tabs show them and the component that draws them;
// the centre panel only asks which kind a tool's tab shows and draws that
// kind's component in the tab's container. One kind, the terminal, has no
// tool list: it shows every tool that no other kind claims.

import type { ReactNode } from "react";
import type { TabRecord } from "./state";

/** The wallpaper as the centre panel hands it to tab contents. */
export interface Background {
  hasBg: boolean;
  bgUrl: string;
  bgType: string;
}

/** What a tab with a given tool shows: its kind, and for grids their pane count. */
export interface TabRoute {
  kind: string;
  paneCount?: number;
}

export interface TabContentProps {
  tab: TabRecord & { tool: string };
  active: boolean;
  bg: Background;
  route: TabRoute;
}

export interface TabKind {
  kind: string;
  /** The tools that open this kind, each with its pane count; none for the catch-all kind. */
  tools?: Readonly<Record<string, { paneCount?: number }>>;
  /** Draws a tab of this kind, as an element of the feature's own component. */
  render: (props: TabContentProps) => ReactNode;
}

const kinds = new Map<string, TabKind>();
const routes = new Map<string, TabRoute>();
let catchAll: TabKind | null = null;

/** Adds kinds; a tool claimed twice or a second catch-all kind is a programming error. */
export function registerTabKinds(...entries: TabKind[]): void {
  for (const entry of entries) {
    if (kinds.has(entry.kind)) throw new Error(`tab kind registered twice: ${entry.kind}`);
    if (!entry.tools) {
      if (catchAll) throw new Error(`second catch-all tab kind: ${entry.kind}`);
      catchAll = entry;
    } else {
      for (const [tool, opts] of Object.entries(entry.tools)) {
        if (routes.has(tool)) throw new Error(`tool claimed by two tab kinds: ${tool}`);
        routes.set(
          tool,
          opts.paneCount === undefined
            ? { kind: entry.kind }
            : { kind: entry.kind, paneCount: opts.paneCount },
        );
      }
    }
    kinds.set(entry.kind, entry);
  }
}

/** The route of a tool's tab; the catch-all kind for a tool no kind claims. */
export function routeFor(tool: string): TabRoute {
  const route = routes.get(tool);
  if (route) return route;
  if (!catchAll) throw new Error(`no tab kind shows the tool: ${tool}`);
  return { kind: catchAll.kind };
}

/** Draws a tab's content with the component its kind registered. */
export function renderTab(props: TabContentProps): ReactNode {
  return kinds.get(props.route.kind)?.render(props) ?? null;
}
