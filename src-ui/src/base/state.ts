// The page's one state object and its named actions: the contract between
// the features. Each feature owns the slice of fields it loads and the
// actions it answers (its `state.ts`); the top joins the slices into the
// store's reducer. Every update builds new objects and leaves the previous
// state untouched, so components can compare by identity.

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

/**
 * A feature's part of the state: the fields it loads at start and the
 * actions it answers. A slice's reducer is handed the whole state and keeps
 * every field it does not own; an action it does not answer leaves the state
 * as it is (the very same object).
 */
export interface Slice<K extends keyof AppState> {
  load(): Pick<AppState, K>;
  reduce<S extends Pick<AppState, K>>(state: S, action: Action): S;
}
