// The grids' slice: how the agent grid lays out its panes, kept in local storage.

import type { Action, AppState, Slice } from "../../base/state";
import { storageGet, storageSet } from "../../base/storage";

function reduce<S extends Pick<AppState, "multiAgentLayout">>(state: S, action: Action): S {
  switch (action.type) {
    case "SET_MULTI_AGENT_LAYOUT":
      storageSet("zk-ma-layout", action.layout);
      return { ...state, multiAgentLayout: action.layout };
    default:
      return state;
  }
}

export const gridLayoutSlice: Slice<"multiAgentLayout"> = {
  load() {
    const layout = storageGet("zk-ma-layout");
    return { multiAgentLayout: layout === "grid" || layout === "columns" ? layout : "grid" };
  },
  reduce,
};
