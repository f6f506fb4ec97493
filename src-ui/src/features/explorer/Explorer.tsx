// The body of the left panel: the user's drives ("computer") and the active
// tab's folder ("workspace") as trees, the right-click menu, the button that
// moves the active tab to another folder, and the bridge that keeps open
// folders current through the native directory watcher.

import { useCallback, useEffect, useState, type MouseEvent } from "react";
import { listen, openDialog } from "../../base/bridge";
import { useTranslate } from "../../base/i18n";
import { newId, type AppState } from "../../base/state";
import { shallowEqual, useAppDispatch, useAppSelector } from "../../base/store";
import { holdStrayKeys } from "../terminal";
import { listDirectory, listDrives, startFsWatcher, stopFsWatcher } from "./api";
import { ExplorerMenu } from "./ExplorerMenu";
import { DirNode, Listing, type MenuRecord, type TreeContext } from "./FileTree";
import {
  normDir,
  refreshDir,
  relativeTo,
  shimmerRows,
  type DirEntry,
  type DriveInfo,
} from "./logic";
import "./explorer.css";

/** Tools whose tab has no local folder to show. */
const NO_WORKSPACE = new Set(["openclaw", "hermes", "remote"]);

const selectExplorer = (s: AppState) => {
  const tab = s.terminals.find((t) => t.id === s.activeTerminalId);
  return {
    id: tab?.id ?? null,
    tool: tab?.tool ?? null,
    folder: tab?.folderPath ?? null,
    iconTheme: s.iconTheme,
  };
};

function ScrollPanel({ children }: { children: React.ReactNode }) {
  return <div className="scroll-panel">{children}</div>;
}

function EmptyState() {
  return (
    <div className="empty-state" aria-hidden="true">
      <svg viewBox="0 0 24 24" width="40" height="40" fill="none" stroke="currentColor">
        <path d="M3 6.5h6l2 2h10v10.5H3z" strokeWidth="1.3" strokeLinejoin="round" />
      </svg>
    </div>
  );
}

/** Keeps the native watcher on `folder` and re-dispatches its events inside the page. */
function useFolderWatcher(folder: string | null) {
  useEffect(() => {
    if (!folder) return;
    let ended = false;
    let unlisten: (() => void) | null = null;
    (async () => {
      try {
        await startFsWatcher(folder);
      } catch (e) {
        console.warn("[Explorer] fs watcher setup failed:", e);
        return;
      }
      if (ended) return;
      try {
        const off = await listen<{ dirPath?: string }>("fs-refresh", (ev) => {
          const dir = ev.payload?.dirPath;
          if (typeof dir === "string") refreshDir(dir);
        });
        if (ended) off();
        else unlisten = off;
      } catch {
        // Without the native event the explorer still refreshes after its own operations.
      }
    })();
    return () => {
      ended = true;
      unlisten?.();
      // Not awaited: the native side handles it before the next folder's start.
      stopFsWatcher().catch(() => undefined);
    };
  }, [folder]);
}

export function Explorer() {
  const t = useTranslate();
  const dispatch = useAppDispatch();
  const { id, tool, folder, iconTheme } = useAppSelector(selectExplorer, shallowEqual);
  const [view, setView] = useState<"computer" | "workspace">(() =>
    tool === "remote" ? "computer" : "workspace",
  );
  const [drives, setDrives] = useState<DriveInfo[]>([]);
  // The root listing with the folder it belongs to: an answer for an
  // earlier folder is never shown for the current one.
  const [listed, setListed] = useState<{ folder: string; entries: DirEntry[] } | null>(null);
  const root = listed && listed.folder === folder ? listed.entries : null;
  const [menu, setMenu] = useState<MenuRecord | null>(null);

  // A remote tab has no local folder: activating one shows the computer view.
  const [seenTab, setSeenTab] = useState({ id, tool });
  if (seenTab.id !== id || seenTab.tool !== tool) {
    setSeenTab({ id, tool });
    if (tool === "remote") setView("computer");
  }

  useEffect(() => {
    if (view !== "computer" || drives.length > 0) return;
    listDrives().then(
      (list) => setDrives(list as DriveInfo[]),
      () => undefined,
    );
  }, [view, drives.length]);

  useEffect(() => {
    if (!folder) return;
    let current = true;
    const load = () =>
      listDirectory(folder).then(
        (entries) => current && setListed({ folder, entries: entries as DirEntry[] }),
        () => current && setListed({ folder, entries: [] }),
      );
    void load();
    const onRefresh = (e: Event) => {
      const dir = (e as CustomEvent<{ dirPath?: string }>).detail?.dirPath;
      if (typeof dir === "string" && normDir(dir) === normDir(folder)) void load();
    };
    window.addEventListener("fs-refresh", onRefresh);
    return () => {
      current = false;
      window.removeEventListener("fs-refresh", onRefresh);
    };
  }, [folder]);

  useFolderWatcher(folder);

  const openMenu = useCallback(
    (e: MouseEvent, path: string, isDir: boolean, onRename: () => void) => {
      e.preventDefault();
      e.stopPropagation();
      setMenu({
        x: e.clientX,
        y: e.clientY,
        absolutePath: path,
        relativePath: relativeTo(path, folder),
        isDir,
        onRename,
      });
    },
    [folder],
  );
  const closeMenu = useCallback(() => setMenu(null), []);
  const ctx: TreeContext = { iconTheme, openMenu };

  const pickFolder = () => {
    // Keys typed once the folder is chosen are the restarted terminal's.
    const opened = holdStrayKeys();
    // The chooser opens on the tab's folder (on the home folder without one).
    openDialog({ directory: true, title: t("dialog.choose_folder"), defaultPath: folder ?? "" })
      .then(
        (picked) => {
          if (typeof picked !== "string" || !picked || !id || !tool) return;
          dispatch({ type: "SET_FOLDER", path: picked });
          dispatch({ type: "RESTART_TERMINAL", id, newId: newId() });
        },
        (e) => console.error("[Explorer] Failed to open folder:", e),
      )
      .finally(opened);
  };

  let body: React.ReactNode;
  if (view === "computer") {
    body =
      drives.length === 0 ? (
        <div className="tree-empty">Loading drives...</div>
      ) : (
        <ScrollPanel>
          <div className="file-tree-container">
            {drives.map((d) => (
              <DirNode
                key={`${d.kind}:${d.path}`}
                path={d.path}
                name={t(`drive.${d.kind}`, { label: d.label })}
                ctx={ctx}
              />
            ))}
          </div>
        </ScrollPanel>
      );
  } else if (!tool || NO_WORKSPACE.has(tool)) {
    body = <EmptyState />;
  } else {
    body = (
      <>
        <button
          type="button"
          className="workspace-dir-btn"
          data-tip={folder ?? undefined}
          onClick={pickFolder}
        >
          <span className="workspace-dir-path">
            <bdi>{folder ?? t("explorer.workspace.select-dir")}</bdi>
          </span>
        </button>
        {!folder ? (
          <EmptyState />
        ) : root === null ? (
          <div className="file-tree-container" aria-busy="true">
            {shimmerRows().map((r, i) => (
              <div key={i} className="shimmer-box" style={{ opacity: r.opacity }}>
                <span style={{ width: `${r.width}%` }} />
              </div>
            ))}
          </div>
        ) : (
          <ScrollPanel>
            <div className="file-tree-container">
              <Listing entries={root} parent={folder} ctx={ctx} />
            </div>
          </ScrollPanel>
        )}
      </>
    );
  }

  return (
    <div className="explorer">
      <div className="explorer-tabs" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={view === "computer"}
          className={`explorer-tab${view === "computer" ? " active" : ""}`}
          onClick={() => setView("computer")}
        >
          {t("explorer.tab.computer")}
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={view === "workspace"}
          className={`explorer-tab${view === "workspace" ? " active" : ""}`}
          onClick={() => setView("workspace")}
        >
          {t("explorer.tab.workspace")}
        </button>
      </div>
      <div className="panel-content explorer-content">{body}</div>
      {menu && <ExplorerMenu menu={menu} onClose={closeMenu} />}
    </div>
  );
}
