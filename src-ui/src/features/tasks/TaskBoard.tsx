// The right panel's task board: In Progress, To-do and Done; cards that can
// be edited, annotated, dragged, deleted and sent into the active terminal;
// and the switch to the History side.

import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useTranslate } from "../../base/i18n";
import { newId, type AppState } from "../../base/state";
import { useAppSelector } from "../../base/store";
import { HistoryList } from "../history";
import { getTerminalPasteApi } from "../terminal";
import {
  SECTIONS,
  applyDrop,
  dropTarget,
  greetingFor,
  nextStatus,
  sendText,
  shiftedFrom,
  type BoardElement,
  type CardBox,
  type DropTarget,
  type SectionBox,
  type Task,
  type TaskStatus,
} from "./logic";
import { useTaskList } from "./useTaskList";
import "./tasks.css";

const DRAG_THRESHOLD = 6;
const SHIFT_TRANSITION = "transform 0.25s cubic-bezier(0.2, 0.8, 0.2, 1)";

const selectActiveId = (s: AppState) => s.activeTerminalId;
const selectLang = (s: AppState) => s.currentLang;

/** The vertical shift an element carries now (from its inline transform). */
function currentShift(el: HTMLElement): number {
  const m = /translateY\((-?[\d.]+)px\)/.exec(el.style.transform);
  return m ? Number(m[1]) : 0;
}

function isInteractive(target: EventTarget | null): boolean {
  return target instanceof Element && !!target.closest("button, input, textarea");
}

interface DragState {
  id: string;
  startX: number;
  startY: number;
  offsetX: number;
  offsetY: number;
  started: boolean;
  ghost: HTMLElement | null;
  height: number;
  target: DropTarget | null;
}

// The card buttons' icons, drawn in the text colour: characters such as the
// wastebasket are emoji, which a desktop without an emoji font draws as an
// empty box.
const ICON_PROPS = {
  width: 14,
  height: 14,
  viewBox: "0 0 16 16",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.4,
  strokeLinecap: "round",
  strokeLinejoin: "round",
  "aria-hidden": true,
} as const;

function PencilIcon() {
  return (
    <svg {...ICON_PROPS} className="task-icon" data-icon="pencil">
      <path d="M10.8 2.7l2.5 2.5-7.6 7.6-3.2.7.7-3.2z" />
      <path d="M9.3 4.2l2.5 2.5" />
    </svg>
  );
}

function TrashIcon() {
  return (
    <svg {...ICON_PROPS} className="task-icon" data-icon="trash">
      <path d="M2.8 4.3h10.4" />
      <path d="M6.3 4.3V2.8h3.4v1.5" />
      <path d="M4.1 4.3l.7 9h6.4l.7-9" />
      <path d="M6.7 6.8v4M9.3 6.8v4" />
    </svg>
  );
}

function SendIcon() {
  return (
    <svg {...ICON_PROPS} className="task-icon" data-icon="send">
      <path d="M5 3.2l7.4 4.8L5 12.8z" fill="currentColor" />
    </svg>
  );
}

function ConfirmIcon() {
  return (
    <svg {...ICON_PROPS} className="task-icon" data-icon="confirm">
      <path d="M3.2 8.4l3.1 3 6.5-6.7" strokeWidth="1.7" />
    </svg>
  );
}

function Greeting() {
  const t = useTranslate();
  const lang = useAppSelector(selectLang);
  const { key, icon } = greetingFor(new Date().getHours());
  return (
    <div className="task-greeting" data-icon={icon}>
      <span className="task-greeting-icon" aria-hidden="true">
        {icon === "sun" ? "☀" : "☾"}
      </span>
      <span
        className="task-greeting-text"
        style={
          lang.startsWith("zh")
            ? {
                fontFamily: "var(--font)",
                letterSpacing: "0.08em",
                fontStyle: "normal",
              }
            : undefined
        }
      >
        {t(key)}
      </span>
    </div>
  );
}

export function TaskBoard() {
  const t = useTranslate();
  const activeId = useAppSelector(selectActiveId);
  const [tasks, update] = useTaskList();
  const [side, setSide] = useState<"tasks" | "sessions">("tasks");
  const [removingId, setRemovingId] = useState<string | null>(null);
  const [addingId, setAddingId] = useState<string | null>(null);
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [draggingId, setDraggingId] = useState<string | null>(null);
  const boardRef = useRef<HTMLDivElement>(null);
  const drag = useRef<DragState | null>(null);
  const suppressClick = useRef(false);

  const setStatus = (id: string, status: TaskStatus) =>
    update((prev) => prev.map((x) => (x.id === id ? { ...x, status } : x)));

  // Escape ends an edit; the blur that may follow must not commit it.
  const cancelled = useRef<string | null>(null);

  const addTask = () => {
    const task: Task = {
      id: newId(),
      title: t("task.default_title"),
      status: "todo",
      createdAt: Date.now(),
    };
    update((prev) => [task, ...prev]);
    setAddingId(task.id);
    setTimeout(() => setAddingId((cur) => (cur === task.id ? null : cur)), 400);
    // The title field comes with the card and takes the keyboard at once: a
    // later focus would let the first keys typed reach whatever had it (the
    // terminal, after a click elsewhere hands it back).
    cancelled.current = null;
    setEditing({ id: task.id, text: task.title });
  };

  const commitEdit = () => {
    if (!editing) return;
    if (cancelled.current === editing.id) {
      cancelled.current = null;
      return;
    }
    const title = editing.text.trim();
    if (title) update((prev) => prev.map((x) => (x.id === editing.id ? { ...x, title } : x)));
    setEditing(null);
  };

  const removeTask = (id: string) => {
    setRemovingId(id);
    setExpandedId((cur) => (cur === id ? null : cur));
    setEditing((cur) => (cur?.id === id ? null : cur));
    setTimeout(() => {
      update((prev) => prev.filter((x) => x.id !== id));
      setRemovingId((cur) => (cur === id ? null : cur));
    }, 300);
  };

  const send = (task: Task) => {
    if (!activeId) return;
    const api = getTerminalPasteApi(activeId);
    if (!api) return;
    api.paste(sendText(task));
    if (task.status !== "working") setStatus(task.id, "working");
  };

  // Drag and drop with pointer events; feedback by transforms only.
  const boardElements = (): { el: HTMLElement; ref: BoardElement }[] => {
    const board = boardRef.current;
    if (!board) return [];
    const out: { el: HTMLElement; ref: BoardElement }[] = [];
    board.querySelectorAll<HTMLElement>("[data-section-header], [data-task-id]").forEach((el) => {
      if (el.dataset.sectionHeader)
        out.push({ el, ref: { kind: "header", status: el.dataset.sectionHeader as TaskStatus } });
      else if (el.dataset.taskId !== drag.current?.id)
        out.push({ el, ref: { kind: "card", id: el.dataset.taskId! } });
    });
    return out;
  };

  const measure = (): { cards: CardBox[]; sections: SectionBox[] } => {
    const board = boardRef.current;
    const cards: CardBox[] = [];
    const sections: SectionBox[] = [];
    if (!board) return { cards, sections };
    board.querySelectorAll<HTMLElement>("[data-task-id]").forEach((el) => {
      if (el.dataset.taskId === drag.current?.id) return;
      const r = el.getBoundingClientRect();
      const top = r.top - currentShift(el);
      cards.push({
        id: el.dataset.taskId!,
        status: el.dataset.status as TaskStatus,
        top,
        height: r.height,
      });
    });
    board.querySelectorAll<HTMLElement>("[data-section]").forEach((el) => {
      const r = el.getBoundingClientRect();
      sections.push({ status: el.dataset.section as TaskStatus, top: r.top, bottom: r.bottom });
    });
    return { cards, sections };
  };

  const clearShifts = () => {
    for (const { el } of boardElements()) {
      el.style.transform = "";
      el.style.transition = "";
    }
  };

  const onPointerMove = (e: PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    if (!d.started) {
      if (
        Math.abs(e.clientX - d.startX) < DRAG_THRESHOLD &&
        Math.abs(e.clientY - d.startY) < DRAG_THRESHOLD
      )
        return;
      const card = boardRef.current?.querySelector<HTMLElement>(`[data-task-id="${d.id}"]`);
      if (!card) return;
      const rect = card.getBoundingClientRect();
      d.height = rect.height;
      const ghost = card.cloneNode(true) as HTMLElement;
      ghost.classList.add("task-card-ghost");
      ghost.removeAttribute("data-task-id");
      ghost.style.width = `${rect.width}px`;
      document.body.appendChild(ghost);
      d.ghost = ghost;
      d.started = true;
      setDraggingId(d.id);
    }
    if (d.ghost) {
      d.ghost.style.left = `${e.clientX - d.offsetX}px`;
      d.ghost.style.top = `${e.clientY - d.offsetY}px`;
    }
    const { cards, sections } = measure();
    d.target = dropTarget(e.clientY, cards, sections, d.target);
    const elements = boardElements();
    const from = d.target
      ? shiftedFrom(
          elements.map((x) => x.ref),
          d.target,
        )
      : elements.length;
    elements.forEach(({ el }, i) => {
      el.style.transition = SHIFT_TRANSITION;
      el.style.transform = i >= from ? `translateY(${d.height + 10}px)` : "";
    });
  };

  const onPointerUp = () => {
    window.removeEventListener("pointermove", onPointerMove);
    window.removeEventListener("pointerup", onPointerUp);
    const d = drag.current;
    clearShifts();
    drag.current = null;
    if (!d) return;
    d.ghost?.remove();
    if (!d.started) return;
    suppressClick.current = true;
    setTimeout(() => (suppressClick.current = false), 0);
    const target = d.target;
    if (target) update((prev) => applyDrop(prev, d.id, target));
    setDraggingId(null);
  };

  const onCardPointerDown = (e: ReactPointerEvent<HTMLElement>, id: string) => {
    if (e.button !== 0 || isInteractive(e.target)) return;
    const rect = e.currentTarget.getBoundingClientRect();
    drag.current = {
      id,
      startX: e.clientX,
      startY: e.clientY,
      offsetX: e.clientX - rect.left,
      offsetY: e.clientY - rect.top,
      started: false,
      ghost: null,
      height: rect.height,
      target: null,
    };
    window.addEventListener("pointermove", onPointerMove);
    window.addEventListener("pointerup", onPointerUp);
  };

  useEffect(
    () => () => {
      drag.current?.ghost?.remove();
    },
    [],
  );

  const renderCard = (task: Task) => {
    const isEditing = editing?.id === task.id;
    const classes = [
      "task-card",
      task.status,
      removingId === task.id && "removing",
      addingId === task.id && "adding",
      expandedId === task.id && "expanded",
      draggingId === task.id && "dragging-placeholder",
    ]
      .filter(Boolean)
      .join(" ");
    return (
      <div
        key={task.id}
        className={classes}
        data-task-id={task.id}
        data-status={task.status}
        onPointerDown={(e) => onCardPointerDown(e, task.id)}
        onClick={(e) => {
          if (suppressClick.current || isInteractive(e.target)) return;
          setExpandedId((cur) => (cur === task.id ? null : task.id));
        }}
      >
        <div className="task-card-row">
          <button
            type="button"
            className={`task-check ${task.status}`}
            aria-label={task.status}
            onClick={() => setStatus(task.id, nextStatus(task.status))}
          >
            {task.status === "done" ? "✓" : task.status === "working" ? "•" : ""}
          </button>
          {isEditing ? (
            <input
              className="task-title-input"
              autoFocus
              value={editing.text}
              onFocus={(e) => e.currentTarget.select()}
              onChange={(e) => setEditing({ id: task.id, text: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === "Enter") commitEdit();
                else if (e.key === "Escape") {
                  cancelled.current = task.id;
                  setEditing(null);
                }
              }}
              onBlur={commitEdit}
            />
          ) : (
            <span
              className={`task-title${(task.description ?? "").trim() ? " has-note" : ""}`}
              data-tip={task.title}
            >
              {task.title}
            </span>
          )}
          {!isEditing && (
            <button
              type="button"
              className="task-btn task-edit"
              aria-label="edit"
              onClick={() => {
                cancelled.current = null;
                setEditing({ id: task.id, text: task.title });
              }}
            >
              <PencilIcon />
            </button>
          )}
          {isEditing ? (
            <button
              type="button"
              className="task-btn task-confirm"
              aria-label="confirm"
              onMouseDown={(e) => e.preventDefault()}
              onClick={commitEdit}
            >
              <ConfirmIcon />
            </button>
          ) : (
            <>
              <button
                type="button"
                className="task-btn task-delete"
                aria-label="delete"
                onClick={() => removeTask(task.id)}
              >
                <TrashIcon />
              </button>
              <button
                type="button"
                className="task-btn task-send"
                aria-label="send"
                disabled={!activeId}
                onClick={() => send(task)}
              >
                <SendIcon />
              </button>
            </>
          )}
        </div>
        {expandedId === task.id && (
          <textarea
            className="task-notes"
            rows={2}
            placeholder={t("task.notes_placeholder")}
            value={task.description ?? ""}
            onChange={(e) => {
              const description = e.target.value;
              update((prev) => prev.map((x) => (x.id === task.id ? { ...x, description } : x)));
            }}
          />
        )}
      </div>
    );
  };

  const dragging = draggingId !== null;
  return (
    <div className="task-board">
      <div className="task-switch" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={side === "tasks"}
          className={`task-switch-btn${side === "tasks" ? " active" : ""}`}
          data-side="tasks"
          onClick={() => setSide("tasks")}
        >
          {t("task.tab.tasks")}
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={side === "sessions"}
          className={`task-switch-btn${side === "sessions" ? " active" : ""}`}
          data-side="sessions"
          onClick={() => setSide("sessions")}
        >
          {t("task.tab.sessions")}
        </button>
      </div>
      {side === "sessions" ? (
        <HistoryList />
      ) : (
        <>
          <div className="task-list" ref={boardRef}>
            {tasks.length === 0 && <Greeting />}
            {SECTIONS.map((status) => {
              const inSection = tasks.filter((x) => x.status === status);
              if (inSection.length === 0 && !dragging) return null;
              const onlyDragged = inSection.every((x) => x.id === draggingId);
              return (
                <div key={status} className="task-section" data-section={status}>
                  <div className="task-section-header" data-section-header={status}>
                    <span className={`task-dot ${status}`} />
                    {t(`task.section.${status}`)}
                  </div>
                  {dragging && onlyDragged && <div className="empty-drop-zone" />}
                  {inSection.map(renderCard)}
                </div>
              );
            })}
          </div>
          <button type="button" className="task-add" aria-label="add" onClick={addTask}>
            +
          </button>
        </>
      )}
    </div>
  );
}
