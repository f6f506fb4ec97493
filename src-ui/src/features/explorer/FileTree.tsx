// The explorer's tree: folder nodes that list themselves when opened and
// again when their folder changes, file rows, icons and rename in place.

import {
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type MouseEvent,
} from "react";
import { fsRename, listDirectory } from "./api";
import {
  explorerNotice,
  fileIcon,
  formatSize,
  iconUrl,
  isMaskTintTheme,
  normDir,
  refreshDir,
  renameSelectionEnd,
  sortEntries,
  type DirEntry,
} from "./logic";

export interface MenuRecord {
  x: number;
  y: number;
  absolutePath: string;
  relativePath: string;
  isDir: boolean;
  onRename: () => void;
}

export interface TreeContext {
  iconTheme: string;
  /** Opens the right-click menu for a node. */
  openMenu: (e: MouseEvent, path: string, isDir: boolean, onRename: () => void) => void;
}

export function TreeIcon({ theme, file }: { theme: string; file: string }) {
  const [failed, setFailed] = useState(false);
  const url = iconUrl(theme, file);
  if (isMaskTintTheme(theme)) {
    return (
      <span
        className="icon-svg-mask"
        aria-hidden="true"
        style={{
          WebkitMaskImage: `url("${url}")`,
          maskImage: `url("${url}")`,
          backgroundColor: "var(--accent)",
        }}
      />
    );
  }
  return (
    <img
      className="icon-svg"
      alt=""
      src={failed ? iconUrl(theme, "file.svg") : url}
      onError={() => setFailed(true)}
    />
  );
}

/**
 * A refused operation's message, under the node the user acted on (the
 * menu has closed by the time the native side answers). A click dismisses it.
 */
export function TreeNotice({ path }: { path: string }) {
  const text = useSyncExternalStore(explorerNotice.subscribe, () => {
    const n = explorerNotice.get();
    return n && n.path === normDir(path) ? n.text : null;
  });
  if (text === null) return null;
  return (
    <div
      className="tree-notice"
      role="alert"
      onClick={(e) => {
        e.stopPropagation();
        explorerNotice.clear();
      }}
    >
      {text}
    </div>
  );
}

/** The text field that replaces a name while it is renamed. */
function RenameField({
  name,
  isDir,
  onDone,
}: {
  name: string;
  isDir: boolean;
  onDone: (edited: string | null) => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  const [value, setValue] = useState(name);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.setSelectionRange(0, renameSelectionEnd(name, isDir));
    // Only as the field opens: later the selection is the user's.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const finish = (edited: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(edited);
  };
  return (
    <input
      ref={ref}
      className="tree-rename-input"
      value={value}
      spellCheck={false}
      onChange={(e) => setValue(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") finish(value);
        else if (e.key === "Escape") finish(null);
      }}
      onBlur={() => finish(value)}
    />
  );
}

/** Renames `path` to the edited name when it says something new; then refreshes `parent`. */
function commitRename(path: string, name: string, edited: string | null, parent: string): void {
  if (edited === null || edited.trim() === "" || edited === name) return;
  fsRename(path, edited.trim()).then(
    () => refreshDir(parent),
    (e) => {
      console.error("[Explorer] rename failed:", e);
      explorerNotice.show(path, e);
    },
  );
}

export function FileRow({
  entry,
  parent,
  ctx,
}: {
  entry: DirEntry;
  parent: string;
  ctx: TreeContext;
}) {
  const [renaming, setRenaming] = useState(false);
  return (
    <>
      <div
        className={`tree-file${renaming ? " renaming" : ""}`}
        data-path={entry.path}
        onContextMenu={(e) => ctx.openMenu(e, entry.path, false, () => setRenaming(true))}
      >
        <span className="tree-icon">
          <TreeIcon theme={ctx.iconTheme} file={fileIcon(entry.name)} />
        </span>
        {renaming ? (
          <RenameField
            name={entry.name}
            isDir={false}
            onDone={(edited) => {
              setRenaming(false);
              commitRename(entry.path, entry.name, edited, parent);
            }}
          />
        ) : (
          <span className="tree-fname" data-tip={entry.name}>
            {entry.name}
          </span>
        )}
        <span className="tree-badge">{formatSize(entry.size)}</span>
      </div>
      <TreeNotice path={entry.path} />
    </>
  );
}

/** The children of a listed folder, in the explorer's order. */
export function Listing({
  entries,
  parent,
  ctx,
}: {
  entries: readonly DirEntry[];
  parent: string;
  ctx: TreeContext;
}) {
  if (entries.length === 0) return <div className="tree-empty">(empty)</div>;
  return (
    <>
      {sortEntries(entries).map((e) =>
        e.is_dir ? (
          <DirNode key={e.path} path={e.path} name={e.name} ctx={ctx} />
        ) : (
          <FileRow key={e.path} entry={e} parent={parent} ctx={ctx} />
        ),
      )}
    </>
  );
}

export function DirNode({ path, name, ctx }: { path: string; name: string; ctx: TreeContext }) {
  const [open, setOpen] = useState(false);
  const [children, setChildren] = useState<DirEntry[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [renaming, setRenaming] = useState(false);

  const list = useCallback(
    (logFailure: boolean) => {
      setLoading(true);
      listDirectory(path).then(
        (entries) => {
          setChildren(entries as DirEntry[]);
          setLoading(false);
        },
        (e) => {
          if (logFailure) console.warn("[Explorer] list_directory failed:", e);
          setChildren([]);
          setLoading(false);
        },
      );
    },
    [path],
  );

  useEffect(() => {
    const onRefresh = (e: Event) => {
      const dir = (e as CustomEvent<{ dirPath?: string }>).detail?.dirPath;
      if (typeof dir !== "string" || normDir(dir) !== normDir(path)) return;
      if (open) list(false);
      else setChildren(null);
    };
    window.addEventListener("fs-refresh", onRefresh);
    return () => window.removeEventListener("fs-refresh", onRefresh);
  }, [path, list, open]);

  const toggle = () => {
    if (renaming) return;
    if (!open && children === null) list(true);
    setOpen(!open);
  };

  const slashed = path.replace(/\\/g, "/");
  return (
    <div className="tree-dir" data-path={path}>
      <div
        className={`tree-dir-header${renaming ? " renaming" : ""}`}
        onClick={toggle}
        onContextMenu={(e) => ctx.openMenu(e, slashed, true, () => setRenaming(true))}
      >
        <span className={`tree-arrow${open ? "" : " closed"}`} aria-hidden="true">
          ▾
        </span>
        <span className="tree-icon">
          <TreeIcon theme={ctx.iconTheme} file={open ? "folder-open.svg" : "folder-closed.svg"} />
        </span>
        {renaming ? (
          <RenameField
            name={name}
            isDir
            onDone={(edited) => {
              setRenaming(false);
              const cut = slashed.lastIndexOf("/");
              commitRename(slashed, name, edited, cut <= 0 ? "/" : slashed.slice(0, cut));
            }}
          />
        ) : (
          <span className="tree-name" data-tip={name}>
            {name}
          </span>
        )}
      </div>
      <TreeNotice path={slashed} />
      {open && (
        <div className="tree-children">
          {loading && children === null ? (
            <div className="tree-empty">Loading...</div>
          ) : (
            <Listing entries={children ?? []} parent={path} ctx={ctx} />
          )}
        </div>
      )}
    </div>
  );
}
