// The tabs' slice: the open tabs, each grid's panes, and which tab is
// active. Tabs are not persisted: each start begins with one launchpad tab in
// the folder last used.

import {
  newId,
  type Action,
  type AppState,
  type PaneRecord,
  type Slice,
  type TabRecord,
} from "../../base/state";
import { storageGet, storageRemove, storageSet } from "../../base/storage";

type TabsField = "terminals" | "activeTerminalId";
type TabsState = Pick<AppState, TabsField>;

function mapTab<S extends TabsState>(state: S, id: string, fn: (t: TabRecord) => TabRecord): S {
  let changed = false;
  const terminals = state.terminals.map((t) => {
    if (t.id !== id) return t;
    const next = fn(t);
    if (next !== t) changed = true;
    return next;
  });
  return changed ? { ...state, terminals } : state;
}

function freshPanes(): PaneRecord[] {
  return [1, 2, 3, 4].map((paneIdx) => ({ paneIdx, tool: null }));
}

function mapPane(tab: TabRecord, paneIdx: number, fn: (p: PaneRecord) => PaneRecord): TabRecord {
  const panes = tab.multiAgent ? tab.multiAgent.panes : freshPanes();
  return {
    ...tab,
    multiAgent: { ...tab.multiAgent, panes: panes.map((p) => (p.paneIdx === paneIdx ? fn(p) : p)) },
  };
}

/**
 * The tab, and for a pane of a grid the pane, that owns a terminal session:
 * a single-tool tab's session id is the tab's id, a pane's is
 * "<tab id>::pane-<n>".
 */
export function sessionOwner(sessionId: string): { tabId: string; paneIdx: number | null } {
  const m = /^(.*)::pane-(\d+)$/.exec(sessionId);
  return m ? { tabId: m[1], paneIdx: Number(m[2]) } : { tabId: sessionId, paneIdx: null };
}

/**
 * A session reported its working folder: only the tab or pane that owns it
 * changes, whichever tab is active; a session whose tab is gone changes
 * nothing. The remembered start folder follows only the active tab.
 */
function sessionFolder<S extends TabsState>(state: S, sessionId: string, path: string | null): S {
  const owner = sessionOwner(sessionId);
  const tab = state.terminals.find((t) => t.id === owner.tabId);
  if (!tab) return state;
  const { paneIdx } = owner;
  if (paneIdx !== null) {
    const pane = tab.multiAgent?.panes.find((p) => p.paneIdx === paneIdx);
    if (!pane || pane.folderPath === path) return state;
    return mapTab(state, tab.id, (t) => mapPane(t, paneIdx, (p) => ({ ...p, folderPath: path })));
  }
  if (tab.id === state.activeTerminalId) {
    if (typeof path === "string") storageSet("zk-folder", path);
    else storageRemove("zk-folder");
  }
  return mapTab(state, tab.id, (t) => (t.folderPath === path ? t : { ...t, folderPath: path }));
}

function withoutKey<T extends object, K extends keyof T>(obj: T, key: K): Omit<T, K> {
  const copy = { ...obj };
  delete copy[key];
  return copy;
}

function reduce<S extends TabsState>(state: S, action: Action): S {
  switch (action.type) {
    case "SET_FOLDER": {
      if (action.sessionId !== undefined)
        return sessionFolder(state, action.sessionId, action.path);
      if (typeof action.path === "string") storageSet("zk-folder", action.path);
      else storageRemove("zk-folder");
      return mapTab(state, state.activeTerminalId, (t) => ({ ...t, folderPath: action.path }));
    }
    case "ADD_TERMINAL":
      return {
        ...state,
        terminals: [...state.terminals, action.session],
        activeTerminalId: action.session.id,
      };
    case "REMOVE_TERMINAL": {
      const removed = state.terminals.find((t) => t.id === action.id);
      const rest = state.terminals.filter((t) => t.id !== action.id);
      if (rest.length === 0) {
        const tab: TabRecord = {
          id: newId(),
          tool: null,
          folderPath: removed ? removed.folderPath : null,
        };
        return { ...state, terminals: [tab], activeTerminalId: tab.id };
      }
      const activeTerminalId =
        state.activeTerminalId === action.id ? rest[rest.length - 1].id : state.activeTerminalId;
      return { ...state, terminals: rest, activeTerminalId };
    }
    case "SET_ACTIVE_TERMINAL":
      return { ...state, activeTerminalId: action.id };
    case "SET_TERMINAL_TOOL":
      return mapTab(state, action.id, (t) => {
        const next = { ...withoutKey(t, "toolData"), tool: action.tool } as TabRecord;
        if (action.toolData !== undefined) next.toolData = action.toolData;
        return next;
      });
    case "SET_TERMINAL_HIDDEN":
      return mapTab(state, action.id, (t) => ({ ...t, isHidden: action.isHidden }));
    case "RESTART_TERMINAL": {
      const next = mapTab(state, action.id, (t) => ({ ...t, id: action.newId }));
      return state.activeTerminalId === action.id
        ? { ...next, activeTerminalId: action.newId }
        : next;
    }
    case "OPEN_HISTORY_TAB": {
      const existing = state.terminals.find((t) => t.tool === "history");
      if (existing) {
        return {
          ...mapTab(state, existing.id, (t) => ({
            ...t,
            toolData: action.sessionData,
            folderPath: action.folderPath,
          })),
          activeTerminalId: existing.id,
        };
      }
      const tab: TabRecord = {
        id: newId(),
        tool: "history",
        toolData: action.sessionData,
        folderPath: action.folderPath,
      };
      return { ...state, terminals: [...state.terminals, tab], activeTerminalId: tab.id };
    }
    case "OPEN_HYPER_AGENT_TAB": {
      const existing = state.terminals.find((t) => t.tool === "hyper-agent");
      if (existing) return { ...state, activeTerminalId: existing.id };
      const tab: TabRecord = { id: newId(), tool: "hyper-agent", folderPath: null };
      return { ...state, terminals: [...state.terminals, tab], activeTerminalId: tab.id };
    }
    case "SET_AGENT_STATUS":
      return mapTab(state, action.id, (t) =>
        t.agentStatus === action.status ? t : { ...t, agentStatus: action.status },
      );
    case "SET_VEDIVA_DRAFT":
      return mapTab(state, action.id, (t) => ({ ...t, vedivaDraft: action.draft }));
    case "SET_PANE_TOOL":
      return mapTab(state, action.tabId, (t) =>
        mapPane(t, action.paneIdx, (p) => {
          const folderPath =
            "folderPath" in action ? action.folderPath : action.tool === null ? null : p.folderPath;
          const next: PaneRecord = { ...withoutKey(p, "toolData"), tool: action.tool };
          if (action.toolData !== undefined) next.toolData = action.toolData;
          if (folderPath !== undefined) next.folderPath = folderPath;
          else delete next.folderPath;
          return next;
        }),
      );
    case "SET_PANE_SENTINEL":
      return mapTab(state, action.tabId, (t) =>
        mapPane(t, action.paneIdx, (p) => ({ ...p, sentinelEnabled: action.enabled })),
      );
    case "SET_PANE_COMPLETION":
      return mapTab(state, action.tabId, (t) =>
        t.multiAgent ? mapPane(t, action.paneIdx, (p) => ({ ...p, completionTs: action.ts })) : t,
      );
    default:
      return state;
  }
}

export const tabsSlice: Slice<TabsField> = {
  load() {
    const first: TabRecord = { id: newId(), tool: null, folderPath: storageGet("zk-folder") };
    return { terminals: [first], activeTerminalId: first.id };
  },
  reduce,
};
