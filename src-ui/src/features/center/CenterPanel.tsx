// The centre panel: the tab strip above one content area in which every tab
// with a tool keeps its own container (shown only while the tab is active,
// so its sessions keep running), the launchpad for a tab without a tool, and
// the toast that reports refusals.

import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { checkToolsInstalled, openUrl } from "../../base/api";
import { isNativeShell, openDialog } from "../../base/bridge";
import { modalOpen } from "../../base/escape";
import { useLatest } from "../../base/latest";
import { useTranslate, type Translate } from "../../base/i18n";
import { newId, type AppState, type TabRecord } from "../../base/state";
import { shallowEqual, useAppDispatch, useAppSelector } from "../../base/store";
import { UPDATE_BASE_URL } from "../../base/service";
import { buildGamesList, listJsdosBundles, type GameCatalogEntry, type GameItem } from "../arcade";
import { assetUrl } from "../settings";
import { focusTerminal, holdStrayKeys, mirdTerminalKill } from "../terminal";
import {
  checkLumzidReportMtime,
  lumzidSkillState,
  startSkillSyncOnce,
  startTestFlow,
  writeSkillFile,
  type SkillState,
} from "../personality-test";
import { MAX_PINS, loadPins, readLastFolders, rememberFolder, togglePin } from "./catalogue";
import { hasGameService, loadGameCatalogForLaunchpad } from "./handoffs";
import { Launchpad, type LibraryTab } from "./Launchpad";
import { TabStrip } from "./TabStrip";
import type { Background, TabContentProps } from "../../base/tabKinds";
import { RemoteForm } from "../remote";
import { confirmClose, tabSessionIds } from "../close-guard";
import { renderTab, routeFor } from "../../base/tabKinds";
import { canAddTab, sameTabsApartFromStatus } from "./tabs";
import "./center.css";

export const TOAST_MS = 3000;

// The course card opens a page of the maker's web service: a build without
// its address says so on the card rather than ignoring clicks.
const COURSE_NOTE: Readonly<Record<string, string>> = UPDATE_BASE_URL
  ? {}
  : { installer: "tool.installer_no_address" };
const SKILL_NOTES: Record<Exclude<SkillState, "installed">, string> = {
  no_source: "lumzid.skill_no_source",
  fetch_failed: "lumzid.skill_fetch_failed",
};

/** What the cards of tools that cannot run here say, in the current language. */
function launchpadNotes(t: Translate, lumzidSkill: SkillState): Record<string, string> {
  const notes: Record<string, string> = {};
  for (const [tool, key] of Object.entries(COURSE_NOTE)) notes[tool] = t(key);
  if (lumzidSkill !== "installed") notes.lumzid = t(SKILL_NOTES[lumzidSkill]);
  return notes;
}

// Drawn again only when its own tab, its visibility or the wallpaper change.
const TabContent = memo(function TabContent(props: Omit<TabContentProps, "route">) {
  return renderTab({ ...props, route: routeFor(props.tab.tool) });
});

const selectTabs = (s: AppState) => s.terminals;
const selectActiveId = (s: AppState) => s.activeTerminalId;
const selectLook = (s: AppState) => ({
  currentLang: s.currentLang,
  bgPath: s.bgPath,
  bgType: s.bgType,
});

export function CenterPanel() {
  const t = useTranslate();
  const dispatch = useAppDispatch();
  // A status change alone leaves the panel as it is: the strip's dots follow
  // the status on their own.
  const terminals = useAppSelector(selectTabs, sameTabsApartFromStatus);
  const activeTerminalId = useAppSelector(selectActiveId);
  const { currentLang, bgPath, bgType } = useAppSelector(selectLook, shallowEqual);
  const activeTab = terminals.find((x) => x.id === activeTerminalId);
  const launchpadShown = activeTab !== undefined && activeTab.tool === null;

  // --- toast
  const [toast, setToast] = useState<{ text: string; seq: number } | null>(null);
  const showToast = useCallback((text: string) => {
    setToast((prev) => ({ text, seq: (prev?.seq ?? 0) + 1 }));
  }, []);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  // --- wallpaper handed to the contents; cleared when it cannot be loaded
  const [failedUrl, setFailedUrl] = useState("");
  const hasBg = bgType !== "none" && bgPath !== "";
  const url = hasBg ? assetUrl(bgPath) : "";
  const bgUrl = url !== failedUrl ? url : "";
  const bg: Background = useMemo(() => ({ hasBg, bgUrl, bgType }), [hasBg, bgUrl, bgType]);

  // --- arcade catalogue for tab titles
  const [arcadeCatalog, setArcadeCatalog] = useState<GameCatalogEntry[]>([]);
  useEffect(() => {
    let live = true;
    loadGameCatalogForLaunchpad(currentLang).then(
      (c) => live && setArcadeCatalog(c),
      () => live && setArcadeCatalog([]),
    );
    return () => {
      live = false;
    };
  }, [currentLang]);

  // --- launchpad and library
  const [pins, setPins] = useState<string[]>(() => loadPins());
  const [installed, setInstalled] = useState<Record<string, boolean>>({});
  const [lumzidSkill, setLumzidSkill] = useState<SkillState>("installed");
  const [lastFolders, setLastFolders] = useState<Record<string, string>>({});
  const lastFoldersRef = useLatest(lastFolders);
  const [libraryShown, setLibraryShown] = useState(false);
  const [libraryTab, setLibraryTab] = useState<LibraryTab>("agents");
  const [modeClicked, setModeClicked] = useState(false);
  // The remote form belongs to the launchpad tab it was opened on: it shows
  // only while that tab is shown, and connects that tab.
  const [remoteTabId, setRemoteTabId] = useState<string | null>(null);
  const remoteOpen = remoteTabId !== null && remoteTabId === activeTerminalId && launchpadShown;
  const [games, setGames] = useState<GameItem[]>([]);
  // The games list is fetched again for each language and each opening of
  // the library; it is loading until the fetch for the current request ends,
  // and the answer of a superseded request is dropped.
  const [gamesRequest, setGamesRequest] = useState(0);
  const [gamesDone, setGamesDone] = useState("");
  const gamesKey = `${currentLang}#${gamesRequest}`;
  const gamesLoading = isNativeShell && gamesDone !== gamesKey;

  useEffect(() => {
    if (!isNativeShell) return;
    let live = true;
    void Promise.allSettled([listJsdosBundles(), loadGameCatalogForLaunchpad(currentLang)]).then(
      ([bundles, catalog]) => {
        if (!live) return;
        setGames(
          buildGamesList(
            bundles.status === "fulfilled" ? bundles.value : [],
            catalog.status === "fulfilled" ? catalog.value : [],
          ),
        );
        setGamesDone(gamesKey);
      },
    );
    return () => {
      live = false;
    };
  }, [currentLang, gamesKey]);

  // The last folders are read again each time the launchpad comes into view
  // (another tab may have stored one since), while that render is drawn.
  const folderView = isNativeShell && launchpadShown && !libraryShown;
  const [folderViewSeen, setFolderViewSeen] = useState(false);
  if (folderView !== folderViewSeen) {
    setFolderViewSeen(folderView);
    const folders = folderView ? readLastFolders() : null;
    if (folders) setLastFolders(folders);
  }

  // Installed tools and the personality test's skill, each time the
  // launchpad comes into view.
  useEffect(() => {
    if (!isNativeShell || !launchpadShown || libraryShown) return;
    let live = true;
    checkToolsInstalled().then(
      (map) => {
        if (live && map && typeof map === "object") setInstalled(map);
      },
      () => {},
    );
    void lumzidSkillState().then((state) => {
      if (live) setLumzidSkill(state);
    });
    return () => {
      live = false;
    };
  }, [launchpadShown, libraryShown]);

  const activeIdRef = useLatest(activeTerminalId);
  const langRef = useLatest(currentLang);
  const tRef = useLatest(t);

  // The personality test's skill files, once per page start.
  useEffect(() => {
    if (isNativeShell) startSkillSyncOnce();
  }, []);

  const launch = useCallback(
    (tool: string, toolData?: string, folder?: string) => {
      if (tool === "lumzid" && isNativeShell) {
        // The tab the test was started in, before the skill is looked for.
        const activeTabId = activeIdRef.current || null;
        void lumzidSkillState().then((state) => {
          setLumzidSkill(state);
          // Without its skill the second stage cannot work: the card says
          // why, and no run starts.
          if (state !== "installed") return;
          void startTestFlow(folder, {
            activeTabId,
            lang: langRef.current,
            dispatch,
            writeSkillFile,
            checkReportMtime: checkLumzidReportMtime,
            killSession: mirdTerminalKill,
            notifyTimeout: () => showToast(tRef.current("lumzid.insights_timeout")),
          });
        });
        return;
      }
      const id = activeIdRef.current;
      if (!id) return;
      if (folder) {
        dispatch({ type: "SET_FOLDER", path: folder });
        setLastFolders(rememberFolder(lastFoldersRef.current, tool, folder));
      }
      dispatch({ type: "SET_TERMINAL_TOOL", id, tool, toolData });
    },
    [dispatch, activeIdRef, lastFoldersRef, langRef, tRef, showToast],
  );

  const onToolCard = (key: string) => {
    if (key === "installer") {
      if (UPDATE_BASE_URL) openUrl(`${UPDATE_BASE_URL}/courses/claude-code`).catch(() => {});
      return;
    }
    if (key === "hyper-agent") {
      dispatch({ type: "OPEN_HYPER_AGENT_TAB" });
      return;
    }
    launch(key, undefined, lastFoldersRef.current[key]);
  };

  const onFolderButton = (key: string) => {
    // Keys typed once the folder is chosen are the new terminal's.
    const opened = holdStrayKeys();
    // The chooser opens where the tool last ran, else in the tab's folder
    // (on the home folder with neither).
    const start = lastFoldersRef.current[key] ?? activeTab?.folderPath ?? "";
    openDialog({ directory: true, title: t("dialog.choose_folder"), defaultPath: start })
      .then(
        (picked) => {
          if (typeof picked === "string") launch(key, undefined, picked);
        },
        (e: unknown) => console.error("[CenterPanel] Folder picker failed:", e),
      )
      .finally(opened);
  };

  // The mode button's pressed look lasts half a second; a newer click starts
  // it again, and unmounting ends it.
  const modeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (modeTimer.current !== null) clearTimeout(modeTimer.current);
    },
    [],
  );

  const onToggleMode = () => {
    setModeClicked(true);
    if (modeTimer.current !== null) clearTimeout(modeTimer.current);
    modeTimer.current = setTimeout(() => {
      modeTimer.current = null;
      setModeClicked(false);
    }, 500);
    const opening = !libraryShown;
    setLibraryShown(opening);
    if (opening) setGamesRequest((n) => n + 1);
  };

  // --- tabs
  const onNewTab = () => {
    if (!canAddTab(terminals)) {
      showToast(t("session.max"));
      return;
    }
    dispatch({ type: "ADD_TERMINAL", session: { id: newId(), tool: null, folderPath: null } });
  };

  // Give the keyboard back to the active tab's terminal after clicks
  // elsewhere, except when a text field took it or a dialog over the window
  // has it.
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const refocus = () => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        if (modalOpen()) return;
        const el = document.activeElement;
        if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA")) return;
        focusTerminal(activeIdRef.current);
      }, 10);
      timers.add(timer);
    };
    window.addEventListener("focusin", refocus);
    window.addEventListener("mouseup", refocus);
    return () => {
      window.removeEventListener("focusin", refocus);
      window.removeEventListener("mouseup", refocus);
      for (const timer of timers) clearTimeout(timer);
    };
  }, [activeIdRef]);

  return (
    <div className="center-panel">
      <TabStrip
        terminals={terminals}
        activeId={activeTerminalId}
        arcadeCatalog={arcadeCatalog}
        onActivate={(id) => dispatch({ type: "SET_ACTIVE_TERMINAL", id })}
        onClose={(id) =>
          void confirmClose("tab", tabSessionIds(id)).then((agreed) => {
            if (agreed) dispatch({ type: "REMOVE_TERMINAL", id });
          })
        }
        onNewTab={onNewTab}
      />
      <div className="center-content">
        {terminals.map((tab) =>
          tab.tool === null ? null : (
            <div
              key={tab.id}
              className="terminal-wrapper"
              data-session-id={tab.id}
              style={{ display: tab.id === activeTerminalId ? "block" : "none" }}
            >
              <TabContent
                tab={tab as TabRecord & { tool: string }}
                active={tab.id === activeTerminalId}
                bg={bg}
              />
            </div>
          ),
        )}
        {launchpadShown && (
          <Launchpad
            pins={pins}
            installed={installed}
            notes={launchpadNotes(t, lumzidSkill)}
            lastFolders={lastFolders}
            games={games}
            gamesLoading={gamesLoading}
            noGamesText={t(hasGameService() ? "library.no_games" : "library.no_catalogue")}
            libraryShown={libraryShown}
            libraryTab={libraryTab}
            modeClicked={modeClicked}
            wallpaper={bg.hasBg && bg.bgUrl ? { url: bg.bgUrl, type: bgType } : null}
            onWallpaperError={() => setFailedUrl(url)}
            onToolCard={onToolCard}
            onFolderButton={onFolderButton}
            onRemote={() => setRemoteTabId(activeTerminalId)}
            onGameCard={(g) =>
              dispatch({
                type: "SET_TERMINAL_TOOL",
                id: activeTerminalId,
                tool: "arcade",
                toolData: g.name,
              })
            }
            onTogglePin={(pin) => {
              // A full library pins nothing more; the click says why.
              if (!pins.includes(pin) && pins.length >= MAX_PINS)
                showToast(t("library.full", { max: MAX_PINS }));
              else setPins((prev) => togglePin(prev, pin));
            }}
            onToggleMode={onToggleMode}
            onLibraryTab={setLibraryTab}
          />
        )}
        <RemoteForm
          open={remoteOpen}
          onClose={() => setRemoteTabId(null)}
          launch={(toolData) => {
            if (remoteTabId !== null)
              dispatch({ type: "SET_TERMINAL_TOOL", id: remoteTabId, tool: "remote", toolData });
          }}
        />
        {toast && (
          <div key={toast.seq} className="toast-notification" role="status">
            <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
              <circle cx="8" cy="8" r="6.8" fill="none" stroke="currentColor" strokeWidth="1.4" />
              <path
                d="M8 7.2v4M8 4.8v.01"
                stroke="currentColor"
                strokeWidth="1.6"
                strokeLinecap="round"
              />
            </svg>
            <span>{toast.text}</span>
          </div>
        )}
      </div>
    </div>
  );
}
