// The conversation reader: one saved conversation as chat bubbles, with Close
// and Continue. Continue opens a terminal tab that resumes the conversation;
// that tab's pane sends the resume itself once it listens to its session, so
// no early output is lost and the pane never starts the agent afresh.

import { useEffect, useRef, useState } from "react";
import { useTranslate } from "../../base/i18n";
import { newId } from "../../base/state";
import { useAppDispatch } from "../../base/store";
import { LoadingSplash } from "../../base/LoadingSplash";
import { readNativeSession } from "./api";
import { canResume, parseConversation, type HistoryRow, type ReaderMessage } from "./historyLogic";
import "./history.css";

function parseRow(toolData: string | undefined): HistoryRow | null {
  if (typeof toolData !== "string") return null;
  try {
    const row: unknown = JSON.parse(toolData);
    return typeof row === "object" && row !== null ? (row as HistoryRow) : null;
  } catch {
    return null;
  }
}

export function ChatReader({ tabId, toolData }: { tabId: string; toolData?: string }) {
  const t = useTranslate();
  const dispatch = useAppDispatch();
  const row = parseRow(toolData);
  // The messages read for one `toolData`; a newer row shows the splash again.
  const [loaded, setLoaded] = useState<{ key: string; messages: ReaderMessage[] } | null>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const filePath =
    row && typeof row.file_path === "string" && row.file_path !== "" ? row.file_path : null;
  const tool = row?.tool;

  useEffect(() => {
    if (filePath === null || toolData === undefined) return;
    let alive = true;
    let scroll: ReturnType<typeof setTimeout> | undefined;
    const done = (messages: ReaderMessage[]) => {
      if (!alive) return;
      setLoaded({ key: toolData, messages });
      scroll = setTimeout(() => {
        const body = bodyRef.current;
        if (body) body.scrollTop = body.scrollHeight;
      }, 100);
    };
    readNativeSession(filePath).then(
      (text) => done(parseConversation(typeof text === "string" ? text : "", tool)),
      (e: unknown) => {
        console.error("Failed to read history jsonl", e);
        done([]);
      },
    );
    return () => {
      alive = false;
      if (scroll) clearTimeout(scroll);
    };
  }, [toolData, filePath, tool]);

  const current = loaded !== null && loaded.key === toolData ? loaded : null;
  const loading = filePath !== null && current === null;
  const messages = current ? current.messages : [];

  if (!row) return null;

  const onClose = () => dispatch({ type: "REMOVE_TERMINAL", id: tabId });
  // Continue is offered only where the conversation can be resumed.
  const resumable = canResume(row);
  const onContinue = () => {
    const token = row.session_token;
    if (!resumable || typeof token !== "string") return;
    const id = newId();
    dispatch({
      type: "ADD_TERMINAL",
      session: {
        id,
        tool: row.tool,
        folderPath: row.cwd,
        resume: { sessionId: row.id, sessionToken: token },
      },
    });
    dispatch({ type: "REMOVE_TERMINAL", id: tabId });
  };

  return (
    <div className="chat-reader" data-row-id={row.id}>
      <div className="chat-reader__header">
        <div className="chat-reader__title">{row.name}</div>
        <div className="chat-reader__actions">
          <button type="button" className="chat-reader__close" onClick={onClose}>
            {t("action.close")}
          </button>
          {resumable && (
            <button type="button" className="chat-reader__continue" onClick={onContinue}>
              {t("action.resume_terminal")}
            </button>
          )}
        </div>
      </div>
      <div className="chat-reader__body" ref={bodyRef} data-select-scope="">
        {loading ? (
          <LoadingSplash label={row.name} />
        ) : messages.length === 0 ? (
          <div className="chat-reader__empty">No readable conversation records found.</div>
        ) : (
          messages.map((m) => (
            <div key={m.id} className={`chat-message chat-message--${m.role}`}>
              <div className="chat-bubble">
                {m.thinking !== null && (
                  <div className="chat-thinking">
                    <div className="chat-thinking__heading">
                      <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
                        <circle
                          cx="8"
                          cy="8"
                          r="6"
                          fill="none"
                          stroke="currentColor"
                          strokeWidth="1.4"
                        />
                        <path
                          d="M8 4.8V8l2 1.4"
                          fill="none"
                          stroke="currentColor"
                          strokeWidth="1.4"
                          strokeLinecap="round"
                        />
                      </svg>
                      <span>Thinking Process</span>
                    </div>
                    <div className="chat-thinking__text">{m.thinking}</div>
                  </div>
                )}
                {m.content !== "" && <div className="chat-bubble__text">{m.content}</div>}
              </div>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
