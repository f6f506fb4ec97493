// The store's provider and hooks: one reducer for the whole page, created with
// the start values read from local storage.

import {
  createContext,
  useContext,
  useMemo,
  useReducer,
  type Dispatch,
  type ReactNode,
} from "react";
import { loadInitialState, reducer, type Action, type AppState } from "./state";

interface StoreValue {
  state: AppState;
  dispatch: Dispatch<Action>;
}

const StateContext = createContext<StoreValue | null>(null);
const DispatchContext = createContext<Dispatch<Action> | null>(null);

export function AppProvider({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(reducer, undefined, loadInitialState);
  const value = useMemo(() => ({ state, dispatch }), [state]);
  return (
    <DispatchContext.Provider value={dispatch}>
      <StateContext.Provider value={value}>{children}</StateContext.Provider>
    </DispatchContext.Provider>
  );
}

export function useAppState(): StoreValue {
  const v = useContext(StateContext);
  if (!v) throw new Error("useAppState must be inside AppProvider");
  return v;
}

export function useAppDispatch(): Dispatch<Action> {
  const d = useContext(DispatchContext);
  if (!d) throw new Error("useAppDispatch must be inside AppProvider");
  return d;
}
