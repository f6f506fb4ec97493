// The composer's slice: whether its window is open. It starts closed.

import type { Action, AppState, Slice } from "../../base/state";

function reduce<S extends Pick<AppState, "vedivaOpen">>(state: S, action: Action): S {
  switch (action.type) {
    case "TOGGLE_VEDIVA":
      return { ...state, vedivaOpen: !state.vedivaOpen };
    default:
      return state;
  }
}

export const composerSlice: Slice<"vedivaOpen"> = {
  load: () => ({ vedivaOpen: false }),
  reduce,
};
