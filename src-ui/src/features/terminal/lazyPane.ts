// The terminal pane for other features' layouts (a grid's panes): xterm.js
// and its add-ons load with the first pane that runs a tool.

import { lazy } from "react";

export const LazyTerminalPane = lazy(() =>
  import("./TerminalPane").then((m) => ({ default: m.TerminalPane })),
);
