// The split grid: two to four independent tools side by side, each in a
// folder of its own ("<tab>::split-<n>" sessions: no MCP endpoint, no
// sentinel, no multi-agent mode).

import { useTranslate } from "../../base/i18n";
import { openDialog } from "../../base/bridge";
import type { PaneRecord } from "../../base/state";
import { useAppDispatch } from "../../base/store";
import { holdStrayKeys } from "../terminal";
import { asksForFolder } from "./gridLogic";
import { PaneGrid, type GridProps } from "./PaneGrid";

export function FourSplitGrid(props: GridProps) {
  const dispatch = useAppDispatch();
  const t = useTranslate();
  const tabId = props.tab.id;

  const choose = (pane: PaneRecord, tool: string) => {
    const paneIdx = pane.paneIdx;
    if (!asksForFolder(tool)) {
      dispatch({ type: "SET_PANE_TOOL", tabId, paneIdx, tool });
      return;
    }
    // Keys typed once the folder is chosen are the pane's.
    const opened = holdStrayKeys();
    Promise.resolve()
      // The chooser opens on the grid's folder (on the home folder without one).
      .then(() =>
        openDialog({
          directory: true,
          title: t("dialog.choose_folder"),
          defaultPath: props.tab.folderPath ?? "",
        }),
      )
      .then(
        (picked) => {
          if (typeof picked !== "string" || !picked) return;
          dispatch({ type: "SET_PANE_TOOL", tabId, paneIdx, tool, folderPath: picked });
          dispatch({ type: "SET_FOLDER", path: picked });
        },
        (e: unknown) => console.error("[FourSplitGrid] Folder picker failed:", e),
      )
      .finally(opened);
  };

  return <PaneGrid {...props} kind="split" onChoose={choose} />;
}
