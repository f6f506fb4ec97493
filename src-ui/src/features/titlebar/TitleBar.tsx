// The window's own title bar: the bare strip moves the window (the shell's
// drag region), the buttons switch panels and layouts and drive the window.

import { useEffect } from "react";
import { isNativeShell, listen } from "../../base/bridge";
import { windowClose, windowMaximize, windowMinimize } from "./api";
import { shallowEqual, useAppDispatch, useAppSelector, useAppStore } from "../../base/store";
import { ask, confirmClose, tabSessionIds } from "../close-guard";
import "./titlebar.css";

/** The 16 px outline glyph of the panel buttons. */
function PanelGlyph({ children }: { children: React.ReactNode }) {
  return (
    <svg
      viewBox="0 0 16 16"
      width="16"
      height="16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.3"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

/** The attribute the shell's drag handler looks for. */
export const DRAG_REGION = "data-zorvik-drag-region";

const LAYOUT_TOOLS = new Set(["multi-agent", "four-split"]);

function windowCommand(run: () => Promise<unknown>) {
  if (!isNativeShell) return;
  run().catch(() => {});
}

const noDrag = { [DRAG_REGION]: "false", "data-no-drag": "" };

/** What the shell sends when the window manager closes the window while a terminal runs a program. */
export const WINDOW_CLOSE_REQUESTED = "window-close-requested";

/** Asks the user, then closes the window when they agree. */
function closeWindowAfter(answer: Promise<boolean>) {
  void answer.then((close) => {
    if (close) windowCommand(windowClose);
  });
}

export function TitleBar() {
  const dispatch = useAppDispatch();
  const store = useAppStore();

  // The shell has found a program running: only the question remains.
  useEffect(() => {
    if (!isNativeShell) return;
    let live = true;
    let stop: (() => void) | null = null;
    listen(WINDOW_CLOSE_REQUESTED, () => closeWindowAfter(ask("window"))).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      () => {},
    );
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const onClose = () => {
    const ids = store.getState().terminals.flatMap((tab) => tabSessionIds(tab.id));
    closeWindowAfter(confirmClose("window", ids));
  };
  const { showLayout, grid, leftShown, rightShown } = useAppSelector((s) => {
    const active = s.terminals.find((t) => t.id === s.activeTerminalId);
    return {
      showLayout: !!active?.tool && LAYOUT_TOOLS.has(active.tool),
      grid: s.multiAgentLayout === "grid",
      leftShown: !s.leftPanelHidden,
      rightShown: !s.rightPanelHidden,
    };
  }, shallowEqual);

  return (
    <div className="titlebar" {...{ [DRAG_REGION]: "" }}>
      <div className="titlebar__group" {...noDrag}>
        {showLayout && (
          <>
            <button
              type="button"
              className={`titlebar__toggle${grid ? " is-active" : ""}`}
              aria-label="Multi-agent 2x2 grid"
              aria-pressed={grid}
              onClick={() => dispatch({ type: "SET_MULTI_AGENT_LAYOUT", layout: "grid" })}
            >
              <svg
                viewBox="0 0 16 16"
                width="16"
                height="16"
                fill="currentColor"
                aria-hidden="true"
              >
                <rect x="2" y="2" width="5" height="5" rx="1" />
                <rect x="9" y="2" width="5" height="5" rx="1" />
                <rect x="2" y="9" width="5" height="5" rx="1" />
                <rect x="9" y="9" width="5" height="5" rx="1" />
              </svg>
            </button>
            <button
              type="button"
              className={`titlebar__toggle${!grid ? " is-active" : ""}`}
              aria-label="Multi-agent vertical columns"
              aria-pressed={!grid}
              onClick={() => dispatch({ type: "SET_MULTI_AGENT_LAYOUT", layout: "columns" })}
            >
              <PanelGlyph>
                <rect x="2" y="2.5" width="12" height="11" rx="1.5" />
                <line x1="8" y1="2.5" x2="8" y2="13.5" />
              </PanelGlyph>
            </button>
          </>
        )}
        <button
          type="button"
          className={`titlebar__toggle${leftShown ? " is-active" : ""}`}
          aria-label="Toggle left panel"
          aria-pressed={leftShown}
          onClick={() => dispatch({ type: "TOGGLE_LEFT_PANEL" })}
        >
          <PanelGlyph>
            <rect x="2" y="2.5" width="12" height="11" rx="1.5" />
            <line x1="6" y1="2.5" x2="6" y2="13.5" />
          </PanelGlyph>
        </button>
        <button
          type="button"
          className={`titlebar__toggle${rightShown ? " is-active" : ""}`}
          aria-label="Toggle right panel"
          aria-pressed={rightShown}
          onClick={() => dispatch({ type: "TOGGLE_RIGHT_PANEL" })}
        >
          <PanelGlyph>
            <rect x="2" y="2.5" width="12" height="11" rx="1.5" />
            <line x1="10" y1="2.5" x2="10" y2="13.5" />
          </PanelGlyph>
        </button>
      </div>
      <div className="titlebar__group titlebar__window" {...noDrag}>
        <button
          type="button"
          id="t-min"
          className="titlebar__win"
          aria-label="Minimize"
          onClick={() => windowCommand(windowMinimize)}
        >
          <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true">
            <line x1="0" y1="5" x2="10" y2="5" stroke="currentColor" strokeWidth="1" />
          </svg>
        </button>
        <button
          type="button"
          id="t-max"
          className="titlebar__win"
          aria-label="Maximize"
          onClick={() => windowCommand(windowMaximize)}
        >
          <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true">
            <rect
              x="0.5"
              y="0.5"
              width="9"
              height="9"
              fill="none"
              stroke="currentColor"
              strokeWidth="1"
            />
          </svg>
        </button>
        <button
          type="button"
          id="t-close"
          className="titlebar__win titlebar__close"
          aria-label="Close"
          onClick={onClose}
        >
          <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true">
            <line x1="0" y1="0" x2="10" y2="10" stroke="currentColor" strokeWidth="1.1" />
            <line x1="10" y1="0" x2="0" y2="10" stroke="currentColor" strokeWidth="1.1" />
          </svg>
        </button>
      </div>
    </div>
  );
}
