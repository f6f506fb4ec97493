// The root component: keeps the document's look attributes in step with the
// store and lays out the title bar over the three columns.

import { useEffect } from "react";
import { retryFindInvoke } from "../base/bridge";
import { installMotionGate } from "./motion";
import { shallowEqual, useAppDispatch, useAppSelector } from "../base/store";
import { startAgentStatusTracker } from "../features/agent-status";
import { storageSet } from "../base/storage";
import { TitleBar } from "../features/titlebar/TitleBar";
import { LeftPanel } from "../features/left-panel/LeftPanel";
import { CenterPanel } from "../features/center/CenterPanel";
import { TaskBoard } from "../features/tasks/TaskBoard";
import { ComposerHost } from "../features/composer/ComposerHost";
import { CloseQuestionDialog } from "../features/close-guard";
import "./tabKinds";

/** Images shown later without a visible load: decoded once at start. */
export const PRELOADED_IMAGES = [
  "/icons/tools/hermes.png",
  "/icons/tools/lumzid.png",
  "/icons/tools/installer.svg",
  "/icons/tools/terminal-powershell.svg",
  "/icons/tools/terminal-macos.png",
  "/icons/tools/terminal-linux.png",
];

export function App() {
  const {
    currentTheme,
    currentShape,
    currentLang,
    wallpaperDim,
    leftPanelHidden,
    rightPanelHidden,
  } = useAppSelector(
    (s) => ({
      currentTheme: s.currentTheme,
      currentShape: s.currentShape,
      currentLang: s.currentLang,
      wallpaperDim: s.wallpaperDim,
      leftPanelHidden: s.leftPanelHidden,
      rightPanelHidden: s.rightPanelHidden,
    }),
    shallowEqual,
  );
  const root = document.documentElement;

  const dispatch = useAppDispatch();

  // Hook-path status events change the status of the tab they name.
  useEffect(
    () =>
      startAgentStatusTracker((e) => {
        if (e.tab_id) dispatch({ type: "SET_AGENT_STATUS", id: e.tab_id, status: e.status });
      }),
    [dispatch],
  );

  useEffect(() => {
    root.setAttribute("data-theme", currentTheme);
    storageSet("zk-theme", currentTheme);
  }, [root, currentTheme]);

  useEffect(() => {
    root.setAttribute("data-shape", currentShape);
    storageSet("zk-shape", currentShape);
  }, [root, currentShape]);

  useEffect(() => {
    root.lang = currentLang;
  }, [root, currentLang]);

  useEffect(() => {
    root.style.setProperty("--wallpaper-dim", String(wallpaperDim / 100));
    storageSet("zk-wallpaper-dim", String(wallpaperDim));
  }, [root, wallpaperDim]);

  useEffect(() => installMotionGate(), []);

  useEffect(() => {
    const timer = window.setTimeout(retryFindInvoke, 100);
    return () => window.clearTimeout(timer);
  }, []);

  useEffect(() => {
    for (const src of PRELOADED_IMAGES) {
      const img = new Image();
      img.src = src;
      if (typeof img.decode === "function") img.decode().catch(() => {});
    }
  }, []);

  const layoutClass = [
    "app-layout",
    leftPanelHidden ? "app-layout--left-hidden" : "",
    rightPanelHidden ? "app-layout--right-hidden" : "",
  ]
    .filter(Boolean)
    .join(" ");

  return (
    <>
      <TitleBar />
      <div className={layoutClass}>
        {!leftPanelHidden && (
          <aside className="panel panel-left">
            <LeftPanel />
          </aside>
        )}
        <main className="panel panel-center">
          <CenterPanel />
        </main>
        {!rightPanelHidden && (
          <aside className="panel panel-right">
            <div className="compiler-top">
              <TaskBoard />
            </div>
          </aside>
        )}
      </div>
      <ComposerHost />
      <CloseQuestionDialog />
    </>
  );
}
