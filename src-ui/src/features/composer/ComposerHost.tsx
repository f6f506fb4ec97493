// The composer's slot, after the three columns: shown while the store says so
// and a tab is active. The composer stays mounted across tab switches (it
// keeps its place) and always shows the active tab's draft.

import { useCallback, useState } from "react";
import { shallowEqual, useAppDispatch, useAppSelector, useAppStore } from "../../base/store";
import { getTerminalPasteApi } from "../terminal";
import { getFocusedPane } from "../multi-agent";
import { initialPosition, sendTarget } from "./logic";
import { Vediva } from "./Vediva";

/**
 * Types the prompt into the terminal the active tab sends to; false when
 * there is no such terminal (a launchpad, a grid with no pane focused ...).
 */
export function sendToActiveTab(
  tabs: ReadonlyArray<{ id: string; tool: string | null }>,
  activeId: string,
  text: string,
): boolean {
  const tab = tabs.find((t) => t.id === activeId);
  if (!tab) return false;
  const target = sendTarget(tab, getFocusedPane);
  if (target === null) return false;
  const api = getTerminalPasteApi(target);
  return api ? api.paste(text) : false;
}

function OpenComposer({ activeId }: { activeId: string }) {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const { draft, leftPanelHidden, rightPanelHidden } = useAppSelector(
    (s) => ({
      draft: s.terminals.find((t) => t.id === activeId)?.vedivaDraft ?? "",
      leftPanelHidden: s.leftPanelHidden,
      rightPanelHidden: s.rightPanelHidden,
    }),
    shallowEqual,
  );
  // Taken once, when the composer opens: just below the active terminal's cursor.
  const [initialPos] = useState(() =>
    initialPosition(getTerminalPasteApi(activeId)?.cursorScreenPos() ?? null, {
      width: window.innerWidth,
      height: window.innerHeight,
    }),
  );
  const onDraftChange = useCallback(
    (next: string) => dispatch({ type: "SET_VEDIVA_DRAFT", id: activeId, draft: next }),
    [dispatch, activeId],
  );
  const onSend = useCallback(
    (text: string) => {
      const s = store.getState();
      return sendToActiveTab(s.terminals, s.activeTerminalId, text);
    },
    [store],
  );
  return (
    <Vediva
      draft={draft}
      initialPos={initialPos}
      onDraftChange={onDraftChange}
      onSend={onSend}
      leftPanelHidden={leftPanelHidden}
      rightPanelHidden={rightPanelHidden}
    />
  );
}

export function ComposerHost() {
  const { open, activeId } = useAppSelector(
    (s) => ({
      open: s.vedivaOpen,
      activeId: s.terminals.some((t) => t.id === s.activeTerminalId) ? s.activeTerminalId : null,
    }),
    shallowEqual,
  );
  if (!open || activeId === null) return null;
  return <OpenComposer activeId={activeId} />;
}
