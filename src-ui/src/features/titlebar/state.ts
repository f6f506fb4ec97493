// The title bar's slice: whether the side panels are hidden, kept in local storage.

import type { Action, AppState, Slice } from "../../base/state";
import { storageGet, storageSet } from "../../base/storage";

type PanelField = "leftPanelHidden" | "rightPanelHidden";

function reduce<S extends Pick<AppState, PanelField>>(state: S, action: Action): S {
  switch (action.type) {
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
    default:
      return state;
  }
}

export const panelsSlice: Slice<PanelField> = {
  load: () => ({
    leftPanelHidden: storageGet("zk-left-hidden") === "1",
    rightPanelHidden: storageGet("zk-right-hidden") === "1",
  }),
  reduce,
};
