// The page's store: one state object (state.ts) and the reducer the top
// joins from the features' slices, held outside React so that each component
// subscribes only to the part it draws. A
// component reads through `useAppSelector`, which re-renders it only when
// what its selector picks changes (by `Object.is`, or by the equality given):
// an agent-status event, for example, re-renders the status dots of its tab
// and no terminal pane.

import {
  createContext,
  useContext,
  useMemo,
  useState,
  useSyncExternalStore,
  type Dispatch,
  type ReactNode,
} from "react";
import type { Action, AppState } from "./state";

export interface Store {
  getState(): AppState;
  dispatch: Dispatch<Action>;
  /** Calls the listener after every dispatch that changed the state; returns the unsubscribe. */
  subscribe(listener: () => void): () => void;
}

/** A store over the reducer, starting from the given state. */
export function createStore(
  reducer: (state: AppState, action: Action) => AppState,
  initial: AppState,
): Store {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    dispatch: (action) => {
      const next = reducer(state, action);
      if (next === state) return;
      state = next;
      for (const l of [...listeners]) l();
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

const StoreContext = createContext<Store | null>(null);

/** Offers the store that `create` makes, once, to everything inside. */
export function StoreProvider({ create, children }: { create: () => Store; children: ReactNode }) {
  const [store] = useState(create);
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

/** The store itself, for code that reads the state when an event arrives rather than drawing it. */
export function useAppStore(): Store {
  return useStoreFor("useAppStore");
}

function useStoreFor(hook: string): Store {
  const s = useContext(StoreContext);
  if (!s) throw new Error(`${hook} must be inside AppProvider`);
  return s;
}

/** Equality of two objects by their own keys, each compared with `Object.is`. */
export function shallowEqual<T>(a: T, b: T): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every(
    (k) =>
      Object.prototype.hasOwnProperty.call(b, k) &&
      Object.is((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]),
  );
}

/**
 * A snapshot function for one selector: it keeps its last pick, so that
 * asking again for an unchanged state (or an equal pick) answers the very
 * same value, as `useSyncExternalStore` requires.
 */
function pickingSnapshot<T>(
  store: Store,
  selector: (state: AppState) => T,
  isEqual: (a: T, b: T) => boolean,
): () => T {
  let picked = false;
  let lastState: AppState | undefined;
  let lastValue: T;
  return () => {
    const state = store.getState();
    if (picked && state === lastState) return lastValue;
    const value = selector(state);
    lastState = state;
    if (picked && isEqual(lastValue, value)) return lastValue;
    picked = true;
    lastValue = value;
    return value;
  };
}

/**
 * The part of the state the selector picks. The component re-renders only
 * when a dispatch changes that part; a selector that builds a new object each
 * time needs an equality such as `shallowEqual`.
 */
export function useAppSelector<T>(
  selector: (state: AppState) => T,
  isEqual: (a: T, b: T) => boolean = Object.is,
): T {
  const store = useStoreFor("useAppSelector");
  const getSnapshot = useMemo(
    () => pickingSnapshot(store, selector, isEqual),
    [store, selector, isEqual],
  );
  return useSyncExternalStore(store.subscribe, getSnapshot, getSnapshot);
}

/** The whole state and the dispatch; re-renders on every change of the state. */
export function useAppState(): { state: AppState; dispatch: Dispatch<Action> } {
  const store = useStoreFor("useAppState");
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  return useMemo(() => ({ state, dispatch: store.dispatch }), [state, store]);
}

export function useAppDispatch(): Dispatch<Action> {
  return useStoreFor("useAppDispatch").dispatch;
}
