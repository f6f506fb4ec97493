// The page's one state object and the reducer of its named actions. Every
// update builds new objects and leaves the previous state untouched, so
// components can compare by identity. Tabs are not persisted: each start
// begins with one launchpad tab; the look settings come from local storage.

import { isIconThemeId, isShapeId, isThemeId } from "./ids";
import { storageGet, storageRemove, storageSet } from "./storage";

export interface PaneRecord {
  paneIdx: number;
  tool: string | null;
  toolData?: string;
  folderPath?: string | null;
  sentinelEnabled?: boolean;
  completionTs?: number;
}

export interface TabRecord {
  id: string;
  tool: string | null;
  folderPath: string | null;
  toolData?: string;
  isHidden?: boolean;
  agentStatus?: string;
  vedivaDraft?: string;
  multiAgent?: { panes: PaneRecord[] };
  /** A saved conversation this tab's terminal continues instead of starting afresh. */
  resume?: ResumeRequest;
}

/** What a resumed tab hands its terminal: the saved entry and the agent's conversation id. */
export interface ResumeRequest {
  sessionId: string;
  sessionToken: string;
}

export type BgType = "none" | "image" | "video";
export type MultiAgentLayout = "grid" | "columns";

export interface AppState {
  currentTheme: string;
  currentShape: string;
  iconTheme: string;
  currentLang: string;
  bgPath: string;
  bgType: string;
  wallpaperDim: number;
  termColorScheme: string;
  terminals: TabRecord[];
  activeTerminalId: string;
  vedivaOpen: boolean;
  leftPanelHidden: boolean;
  rightPanelHidden: boolean;
  multiAgentLayout: MultiAgentLayout;
}

export type Action =
  | { type: "SET_FOLDER"; path: string | null; sessionId?: string }
  | { type: "SET_THEME"; theme: string }
  | { type: "SET_SHAPE"; shape: string }
  | { type: "SET_ICON_THEME"; theme: string }
  | { type: "SET_LANG"; lang: string }
  | { type: "ADD_TERMINAL"; session: TabRecord }
  | { type: "REMOVE_TERMINAL"; id: string }
  | { type: "SET_ACTIVE_TERMINAL"; id: string }
  | { type: "SET_TERMINAL_TOOL"; id: string; tool: string | null; toolData?: string }
  | { type: "SET_TERMINAL_HIDDEN"; id: string; isHidden: boolean }
  | { type: "RESTART_TERMINAL"; id: string; newId: string }
  | { type: "OPEN_HISTORY_TAB"; sessionData: string; folderPath: string | null }
  | { type: "OPEN_HYPER_AGENT_TAB" }
  | { type: "SET_AGENT_STATUS"; id: string; status: string }
  | { type: "SET_BG"; path: string; bgType: string }
  | { type: "CLEAR_BG" }
  | { type: "SET_WALLPAPER_DIM"; dim: number }
  | { type: "SET_TERM_SCHEME"; scheme: string }
  | { type: "TOGGLE_VEDIVA" }
  | { type: "SET_VEDIVA_DRAFT"; id: string; draft: string }
  | {
      type: "SET_PANE_TOOL";
      tabId: string;
      paneIdx: number;
      tool: string | null;
      toolData?: string;
      folderPath?: string | null;
    }
  | { type: "SET_PANE_SENTINEL"; tabId: string; paneIdx: number; enabled: boolean }
  | { type: "SET_PANE_COMPLETION"; tabId: string; paneIdx: number; ts: number }
  | { type: "TOGGLE_LEFT_PANEL" }
  | { type: "TOGGLE_RIGHT_PANEL" }
  | { type: "SET_MULTI_AGENT_LAYOUT"; layout: MultiAgentLayout };

export const ACTION_TYPES = [
  "SET_FOLDER",
  "SET_THEME",
  "SET_SHAPE",
  "SET_ICON_THEME",
  "SET_LANG",
  "ADD_TERMINAL",
  "REMOVE_TERMINAL",
  "SET_ACTIVE_TERMINAL",
  "SET_TERMINAL_TOOL",
  "SET_TERMINAL_HIDDEN",
  "RESTART_TERMINAL",
  "OPEN_HISTORY_TAB",
  "OPEN_HYPER_AGENT_TAB",
  "SET_AGENT_STATUS",
  "SET_BG",
  "CLEAR_BG",
  "SET_WALLPAPER_DIM",
  "SET_TERM_SCHEME",
  "TOGGLE_VEDIVA",
  "SET_VEDIVA_DRAFT",
  "SET_PANE_TOOL",
  "SET_PANE_SENTINEL",
  "SET_PANE_COMPLETION",
  "TOGGLE_LEFT_PANEL",
  "TOGGLE_RIGHT_PANEL",
  "SET_MULTI_AGENT_LAYOUT",
] as const satisfies readonly Action["type"][];

export const DEFAULT_THEME = "dark";
export const DEFAULT_SHAPE = "panel";
export const DEFAULT_ICON_THEME = "devicon";
export const DEFAULT_LANG = "zh-CN";
export const DEFAULT_WALLPAPER_DIM = 30;
export const MAX_WALLPAPER_DIM = 80;

/** A random version-4 UUID, also where `crypto.randomUUID` is missing. */
export function newId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  const b = new Uint8Array(16);
  if (c && typeof c.getRandomValues === "function") c.getRandomValues(b);
  else for (let i = 0; i < 16; i++) b[i] = Math.floor(Math.random() * 256);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function nonEmpty(v: string | null): v is string {
  return v !== null && v !== "";
}

/** The stored dim, read like parseInt (leading digits), used only from 0 to 80. */
export function parseStoredDim(v: string | null): number {
  if (v === null) return DEFAULT_WALLPAPER_DIM;
  const n = Number.parseInt(v, 10);
  return Number.isInteger(n) && n >= 0 && n <= MAX_WALLPAPER_DIM ? n : DEFAULT_WALLPAPER_DIM;
}

/** The state at start: defaults, replaced by what local storage holds. */
export function loadInitialState(): AppState {
  const theme = storageGet("zk-theme");
  const shape = storageGet("zk-shape");
  const icon = storageGet("zk-icon-theme");
  const lang = storageGet("zk-lang");
  const bgType = storageGet("zk-bg-type");
  const layout = storageGet("zk-ma-layout");
  const folder = storageGet("zk-folder");
  const first: TabRecord = { id: newId(), tool: null, folderPath: folder };
  return {
    currentTheme: isThemeId(theme) ? theme : DEFAULT_THEME,
    currentShape: isShapeId(shape) ? shape : DEFAULT_SHAPE,
    iconTheme: isIconThemeId(icon) ? icon : DEFAULT_ICON_THEME,
    currentLang: nonEmpty(lang) ? lang : DEFAULT_LANG,
    bgPath: storageGet("zk-bg-path") ?? "",
    bgType: nonEmpty(bgType) ? bgType : "none",
    wallpaperDim: parseStoredDim(storageGet("zk-wallpaper-dim")),
    termColorScheme: storageGet("zk-term-scheme") ?? "",
    terminals: [first],
    activeTerminalId: first.id,
    vedivaOpen: false,
    leftPanelHidden: storageGet("zk-left-hidden") === "1",
    rightPanelHidden: storageGet("zk-right-hidden") === "1",
    multiAgentLayout: layout === "grid" || layout === "columns" ? layout : "grid",
  };
}

function mapTab(state: AppState, id: string, fn: (t: TabRecord) => TabRecord): AppState {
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
function sessionFolder(state: AppState, sessionId: string, path: string | null): AppState {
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

export function reducer(state: AppState, action: Action): AppState {
  switch (action.type) {
    case "SET_FOLDER": {
      if (action.sessionId !== undefined)
        return sessionFolder(state, action.sessionId, action.path);
      if (typeof action.path === "string") storageSet("zk-folder", action.path);
      else storageRemove("zk-folder");
      return mapTab(state, state.activeTerminalId, (t) => ({ ...t, folderPath: action.path }));
    }
    case "SET_THEME":
      return { ...state, currentTheme: action.theme };
    case "SET_SHAPE":
      return { ...state, currentShape: action.shape };
    case "SET_ICON_THEME":
      return { ...state, iconTheme: action.theme };
    case "SET_LANG":
      return { ...state, currentLang: action.lang };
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
    case "SET_BG":
      return { ...state, bgPath: action.path, bgType: action.bgType };
    case "CLEAR_BG":
      return { ...state, bgPath: "", bgType: "none" };
    case "SET_WALLPAPER_DIM": {
      const dim = Number(action.dim);
      if (!Number.isFinite(dim)) return state;
      return {
        ...state,
        wallpaperDim: Math.min(MAX_WALLPAPER_DIM, Math.max(0, Math.round(dim))),
      };
    }
    case "SET_TERM_SCHEME":
      return { ...state, termColorScheme: action.scheme };
    case "TOGGLE_VEDIVA":
      return { ...state, vedivaOpen: !state.vedivaOpen };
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
    case "TOGGLE_LEFT_PANEL": {
      const hidden = !state.leftPanelHidden;
      storageSet("zk-left-hidden", hidden ? "1" : "0");
      return { ...state, leftPanelHidden: hidden };
    }
    case "TOGGLE_RIGHT_PANEL": {
      const hidden = !state.rightPanelHidden;
      storageSet("zk-right-hidden", hidden ? "1" : "0");
      return { ...state, rightPanelHidden: hidden };
    }
    case "SET_MULTI_AGENT_LAYOUT":
      storageSet("zk-ma-layout", action.layout);
      return { ...state, multiAgentLayout: action.layout };
    default:
      return state;
  }
}
