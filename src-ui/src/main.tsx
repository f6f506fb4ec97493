import { StrictMode, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { invoke, isNativeShell } from "./app/bridge";

function App() {
  useEffect(() => {
    // Reveal the hidden window once the first frame has been painted.
    requestAnimationFrame(() => {
      setTimeout(() => {
        if (isNativeShell()) invoke("show_main_window").catch(() => {});
      }, 0);
    });
  }, []);
  return <main id="app-root">Zorvik CLI</main>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
