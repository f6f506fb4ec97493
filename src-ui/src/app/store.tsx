// The provider of the page's store, with the reducer the top joins.

import type { ReactNode } from "react";
import { StoreProvider } from "../base/store";
import { createAppStore } from "./state";

export function AppProvider({ children }: { children: ReactNode }) {
  return <StoreProvider create={createAppStore}>{children}</StoreProvider>;
}
