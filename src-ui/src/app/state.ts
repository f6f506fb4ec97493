// The page's state joined from the features' slices: the state at start is
// every slice's fields, and each action goes to the slices in turn (each
// answers its own actions and hands the others' state on untouched).

import type { Action, AppState } from "../base/state";
import { createStore, type Store } from "../base/store";
import { tabsSlice } from "../features/center/state";
import { composerSlice } from "../features/composer/state";
import { gridLayoutSlice } from "../features/multi-agent/state";
import { lookSlice } from "../features/settings/state";
import { panelsSlice } from "../features/titlebar/state";

/** The state at start: defaults, replaced by what local storage holds. */
export function loadInitialState(): AppState {
  return {
    ...lookSlice.load(),
    ...tabsSlice.load(),
    ...composerSlice.load(),
    ...panelsSlice.load(),
    ...gridLayoutSlice.load(),
  };
}

export function reducer(state: AppState, action: Action): AppState {
  let next = state;
  next = lookSlice.reduce(next, action);
  next = tabsSlice.reduce(next, action);
  next = composerSlice.reduce(next, action);
  next = panelsSlice.reduce(next, action);
  next = gridLayoutSlice.reduce(next, action);
  return next;
}

/** The page's store, starting from the stored settings. */
export function createAppStore(initial: AppState = loadInitialState()): Store {
  return createStore(reducer, initial);
}
