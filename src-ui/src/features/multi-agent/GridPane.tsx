// One cell of a grid: the number badge (a close button once a tool runs,
// with the completion dot of the agent grid), and either the empty-pane
// picker or the pane's terminal with the field that holds the keys typed
// while it loads.

import { Suspense, useEffect, useState, type MouseEvent } from "react";
import { ErrorBoundary } from "../../base/ErrorBoundary";
import type { PaneRecord } from "../../base/state";
import { KeyCatcher, LazyTerminalPane } from "../terminal";
import { EmptyPanePicker } from "./EmptyPanePicker";
import {
  COMPLETION_WINDOW_MS,
  paneSessionId,
  showsCompletionDot,
  type GridKind,
} from "./gridLogic";

export interface PaneLook {
  theme: string;
  lang: string;
  termColorScheme: string;
  hasBg: boolean;
}

export interface GridPaneProps {
  kind: GridKind;
  tabId: string;
  tabFolder: string | null;
  pane: PaneRecord;
  focused: boolean;
  dimmed: boolean;
  /** The grid's tab is the one shown. */
  tabActive: boolean;
  installed: Readonly<Record<string, boolean>>;
  look: PaneLook;
  onFocus: (pane: PaneRecord) => void;
  onChoose: (pane: PaneRecord, tool: string) => void;
  onClose: (pane: PaneRecord) => void;
  onToggleSentinel: (pane: PaneRecord) => void;
}

/**
 * Whether the completion dot shows: the time is read when the pane mounts
 * and again when the dot's half hour is over, so the dot goes away on time.
 */
function useCompletionDot(pane: PaneRecord, agent: boolean): boolean {
  const ts = pane.completionTs;
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (typeof ts !== "number") return;
    const left = ts + COMPLETION_WINDOW_MS - Date.now();
    const timer = setTimeout(() => setNow(Date.now()), Math.max(0, left) + 1);
    return () => clearTimeout(timer);
  }, [ts]);
  return agent && showsCompletionDot(pane, now);
}

export function GridPane(p: GridPaneProps) {
  const { kind, pane, look } = p;
  const n = pane.paneIdx;
  const sessionId = paneSessionId(kind, p.tabId, n);
  const dot = useCompletionDot(pane, kind === "agent");

  const close = (e: MouseEvent) => {
    e.stopPropagation();
    p.onClose(pane);
  };

  const folder = kind === "split" ? (pane.folderPath ?? p.tabFolder) : p.tabFolder;
  const cls = `multi-agent-pane pane-slot-${n}${p.dimmed ? " is-dimmed" : ""}`;

  return (
    <div
      className={cls}
      data-pane-idx={n}
      onMouseDownCapture={() => p.onFocus(pane)}
      onFocusCapture={() => p.onFocus(pane)}
    >
      {pane.tool ? (
        <button
          type="button"
          className="pane-number-badge pane-number-badge--closable"
          aria-label={`Close pane ${n}`}
          onClick={close}
        >
          <span className="pane-badge-num">{n}</span>
          <span className="pane-badge-x">×</span>
          {dot && <span className="pane-completion-dot" />}
        </button>
      ) : (
        <div className="pane-number-badge">
          {n}
          {dot && <span className="pane-completion-dot" />}
        </div>
      )}
      <div className="multi-agent-pane-body">
        {pane.tool ? (
          <ErrorBoundary key={sessionId} fallbackLabel="Mird Terminal Error">
            {/* Keys typed from the click that picked the tool on wait here
                until the terminal has loaded and takes them. */}
            <KeyCatcher sessionId={sessionId} active={p.tabActive && p.focused} />
            <Suspense fallback={null}>
              <LazyTerminalPane
                key={sessionId}
                sessionId={sessionId}
                tool={pane.tool}
                theme={look.theme}
                lang={look.lang}
                isActive={p.tabActive && p.focused}
                toolData={pane.toolData ?? null}
                folderPath={folder}
                hasBg={look.hasBg}
                bgUrl=""
                bgType="none"
                termColorScheme={look.termColorScheme}
              />
            </Suspense>
          </ErrorBoundary>
        ) : (
          <EmptyPanePicker
            kind={kind}
            installed={p.installed}
            sentinelEnabled={pane.sentinelEnabled === true}
            onChoose={(tool) => p.onChoose(pane, tool)}
            onToggleSentinel={() => p.onToggleSentinel(pane)}
          />
        )}
      </div>
    </div>
  );
}
