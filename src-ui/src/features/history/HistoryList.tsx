// The History side of the task board: a search field and the newest saved
// conversations; choosing one opens it in the reader tab.

import { useEffect, useState, useSyncExternalStore } from "react";
import { isNativeShell } from "../../base/bridge";
import { useTranslate } from "../../base/i18n";
import { useAppDispatch, useAppSelector } from "../../base/store";
import { ToolLogo } from "../tools";
import { getHistorySnapshot, loadHistoryOnce, subscribeHistory } from "./historyCache";
import { filterRows, timeLabel, toolDisplayName, type HistoryRow } from "./historyLogic";
import "./history.css";

const KNOWN_ICONS = new Set([
  "claude",
  "codex",
  "gemini",
  "qwen",
  "installer",
  "hermes",
  "opencode",
]);

export function HistoryToolIcon({ tool }: { tool: string }) {
  if (KNOWN_ICONS.has(tool))
    return (
      <span className="history-row__icon">
        <ToolLogo tool={tool} />
      </span>
    );
  return <span className="history-row__icon history-row__icon--none" />;
}

function Row({ row, now }: { row: HistoryRow; now: number }) {
  const t = useTranslate();
  const dispatch = useAppDispatch();
  const lang = useAppSelector((s) => s.currentLang);
  const parts = [toolDisplayName(row.tool), timeLabel(row.saved_at, now, t, lang)];
  if (row.turn_count) parts.push(t("task.turns", { count: row.turn_count }));
  return (
    <button
      type="button"
      className="history-row"
      data-row-id={row.id}
      onClick={() =>
        dispatch({
          type: "OPEN_HISTORY_TAB",
          sessionData: JSON.stringify(row),
          folderPath: row.cwd,
        })
      }
    >
      <div className="history-row__title">{row.name}</div>
      <div className="history-row__meta">
        <HistoryToolIcon tool={row.tool} />
        <span>{parts.join(" · ")}</span>
      </div>
    </button>
  );
}

export function HistoryList() {
  const t = useTranslate();
  const { sessions, status } = useSyncExternalStore(
    subscribeHistory,
    getHistorySnapshot,
    getHistorySnapshot,
  );
  const [search, setSearch] = useState("");

  useEffect(() => {
    loadHistoryOnce();
  }, []);

  const shown = filterRows(sessions, search);
  const pending = isNativeShell && (status === "idle" || status === "loading");
  // Labels are relative to when the list was shown.
  const [now] = useState(() => Date.now());

  return (
    <div className="history-list">
      <input
        className="history-list__search"
        type="text"
        value={search}
        placeholder={t("task.search_sessions")}
        onChange={(e) => setSearch(e.target.value)}
      />
      <div className="history-list__rows">
        {pending && sessions.length === 0 ? (
          Array.from({ length: 6 }, (_, i) => (
            <div key={i} className="history-skeleton" aria-hidden="true">
              <div className="history-skeleton__bar" />
              <div className="history-skeleton__bar history-skeleton__bar--short" />
            </div>
          ))
        ) : shown.length === 0 ? (
          <div className="history-list__empty">{t("menu.no_recent")}</div>
        ) : (
          shown.map((row, i) => <Row key={`${i}:${row.id}`} row={row} now={now} />)
        )}
      </div>
    </div>
  );
}
