// The right panel: a switch between the task board and the agents' saved
// conversations (History).

import { useState } from "react";
import { useTranslate } from "../../app/i18n";
import { HistoryList } from "../history/HistoryList";
import "./taskboard.css";

export function TaskBoard() {
  const t = useTranslate();
  const [side, setSide] = useState<"tasks" | "sessions">("tasks");
  return (
    <div className="taskboard">
      <div className="taskboard__switch" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={side === "tasks"}
          className={`taskboard__switch-btn${side === "tasks" ? " active" : ""}`}
          data-side="tasks"
          onClick={() => setSide("tasks")}
        >
          {t("task.tab.tasks")}
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={side === "sessions"}
          className={`taskboard__switch-btn${side === "sessions" ? " active" : ""}`}
          data-side="sessions"
          onClick={() => setSide("sessions")}
        >
          {t("task.tab.sessions")}
        </button>
      </div>
      {side === "tasks" ? <div className="taskboard-slot" /> : <HistoryList />}
    </div>
  );
}
