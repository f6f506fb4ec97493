// The frame both grids share: the wallpaper layer, the layout, the cells,
// which pane has the focus (also kept in the page-wide focused-pane map for
// the prompt composer) and the installed-tools map the pickers dim by.

import { useCallback, useEffect, useState } from "react";
import type { AppState, PaneRecord, TabRecord } from "../../base/state";
import { shallowEqual, useAppDispatch, useAppSelector } from "../../base/store";
import type { Background } from "../../base/tabKinds";
import { checkToolsInstalled } from "../../base/api";
import { focusTerminal, mirdTerminalKill, registerTerminalFocus } from "../terminal";
import { confirmClose } from "../close-guard";
import { useLatest } from "../../base/latest";
import { setFocusedPane } from "./focusedPane";
import { GridPane, type PaneLook } from "./GridPane";
import { gridLayout, paneSessionId, shownPanes, type GridKind } from "./gridLogic";
import "./grids.css";

export interface GridProps extends Background {
  tab: TabRecord;
  paneCount?: number;
  /** The grid's tab is the one shown. */
  active?: boolean;
}

const selectLook = (s: AppState) => ({
  theme: s.currentTheme,
  lang: s.currentLang,
  termColorScheme: s.termColorScheme,
  layout: s.multiAgentLayout,
});

/** The installed-tools map, asked for once; empty until it comes or when it fails. */
function useInstalledTools(): Record<string, boolean> {
  const [installed, setInstalled] = useState<Record<string, boolean>>({});
  useEffect(() => {
    let live = true;
    Promise.resolve()
      .then(checkToolsInstalled)
      .then(
        (map) => {
          if (live && map && typeof map === "object") setInstalled(map);
        },
        () => {},
      );
    return () => {
      live = false;
    };
  }, []);
  return installed;
}

export interface PaneGridProps extends GridProps {
  kind: GridKind;
  /** What choosing a tool in an empty pane does. */
  onChoose: (pane: PaneRecord, tool: string) => void;
}

export function PaneGrid(p: PaneGridProps) {
  const { kind, tab, hasBg, bgUrl, bgType } = p;
  const paneCount = p.paneCount ?? 4;
  const dispatch = useAppDispatch();
  const { theme, lang, termColorScheme, layout } = useAppSelector(selectLook, shallowEqual);
  const installed = useInstalledTools();
  const [focused, setFocused] = useState<number | null>(null);
  const tabId = tab.id;
  const tabFolder = tab.folderPath;

  const focus = useCallback(
    (pane: PaneRecord) => {
      setFocused(pane.paneIdx);
      setFocusedPane(tabId, pane.paneIdx);
      // The active tab's folder follows the focused split pane.
      if (kind === "split" && pane.folderPath && pane.folderPath !== tabFolder)
        dispatch({ type: "SET_FOLDER", path: pane.folderPath });
    },
    [dispatch, kind, tabId, tabFolder],
  );

  const focusedRef = useLatest(focused);
  // After a click on the window's buttons or a closed dialog the keyboard goes
  // back to the shown tab's terminal; for a grid tab that is the pane the
  // person last clicked into (none yet: the keyboard stays where it is).
  useEffect(
    () =>
      registerTerminalFocus(tabId, () => {
        const n = focusedRef.current;
        if (n !== null) focusTerminal(paneSessionId(kind, tabId, n));
      }),
    [kind, tabId, focusedRef],
  );
  // A pane whose terminal runs a program closes once the user agrees.
  const close = (pane: PaneRecord) => {
    const sessionId = paneSessionId(kind, tabId, pane.paneIdx);
    void confirmClose("pane", [sessionId]).then((agreed) => {
      if (!agreed) return;
      mirdTerminalKill(sessionId).catch(() => {});
      if (focusedRef.current === pane.paneIdx) {
        setFocused(null);
        setFocusedPane(tabId, null);
      }
      dispatch({ type: "SET_PANE_TOOL", tabId, paneIdx: pane.paneIdx, tool: null });
    });
  };

  const toggleSentinel = (pane: PaneRecord) =>
    dispatch({
      type: "SET_PANE_SENTINEL",
      tabId,
      paneIdx: pane.paneIdx,
      enabled: pane.sentinelEnabled !== true,
    });

  const panes = shownPanes(tab, paneCount);
  const { className, columns } = gridLayout(kind, paneCount, layout);
  const withBg = hasBg && !!bgUrl;
  const look: PaneLook = { theme, lang, termColorScheme, hasBg };
  const rootClass = ["multi-agent-grid-standalone", className, withBg ? "multi-agent-has-bg" : ""]
    .filter(Boolean)
    .join(" ");

  return (
    <div
      className={rootClass}
      data-grid={kind}
      style={columns ? { gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` } : undefined}
    >
      {withBg && (
        <div className="multi-agent-bg">
          {bgType === "video" ? (
            <video src={bgUrl} autoPlay loop muted playsInline />
          ) : (
            <img src={bgUrl} alt="" draggable={false} />
          )}
          <div className="multi-agent-bg__dim" />
        </div>
      )}
      {panes.map((pane) => (
        <GridPane
          key={pane.paneIdx}
          kind={kind}
          tabId={tabId}
          tabFolder={tabFolder}
          pane={pane}
          focused={focused === pane.paneIdx}
          dimmed={focused !== null && focused !== pane.paneIdx}
          tabActive={p.active ?? true}
          installed={installed}
          look={look}
          onFocus={focus}
          onChoose={p.onChoose}
          onClose={close}
          onToggleSentinel={toggleSentinel}
        />
      ))}
    </div>
  );
}
