// Page entry: mounts the root inside the store and reveals the hidden window
// once the first frame has been painted.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./features/settings/tokens.css";
import "./app/global.css";
import { App } from "./app/App";
import { showMainWindow } from "./base/api";
import { installWindowGuards } from "./app/guards";
import { installTooltips } from "./app/tooltip";
import { AppProvider } from "./app/store";

installWindowGuards();
installTooltips();

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <AppProvider>
        <App />
      </AppProvider>
    </StrictMode>,
  );
}

// Two frames: the first is the one React paints into, the second runs after
// it has reached the screen.
requestAnimationFrame(() => {
  requestAnimationFrame(() => {
    showMainWindow().catch(() => {});
  });
});
