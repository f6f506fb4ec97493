// The close question: one card over the whole window that names what
// closing would end, with Cancel (which keeps everything, and has the focus)
// and Close. While it is open it has the keyboard: Tab goes between its
// two buttons, Enter and Space press the focused one, Escape cancels, and no
// key reaches a terminal behind it.

import { useEffect, useRef, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { useModalLayer } from "../../base/escape";
import { useTranslate } from "../../base/i18n";
import { closeQuestion, type CloseKind } from "./closeGuard";
import "./closeGuard.css";

const TEXTS: Record<CloseKind, { title: string; body: string }> = {
  tab: { title: "close.tab_title", body: "close.tab_body" },
  pane: { title: "close.pane_title", body: "close.pane_body" },
  window: { title: "close.window_title", body: "close.window_body" },
};

export function CloseQuestionDialog() {
  const t = useTranslate();
  const q = useSyncExternalStore(closeQuestion.subscribe, closeQuestion.get);
  const cancel = useRef<HTMLButtonElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  useModalLayer(q !== null, () => q?.answer(false), layer);
  useEffect(() => {
    if (q) cancel.current?.focus();
  }, [q]);
  if (!q) return null;
  const text = TEXTS[q.kind];
  return createPortal(
    <div
      ref={layer}
      className="close-question"
      onMouseDown={(e) => e.target === e.currentTarget && q.answer(false)}
    >
      <div
        className="close-question__card"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="close-question-title"
        aria-describedby="close-question-body"
        data-kind={q.kind}
      >
        <div id="close-question-title" className="close-question__title">
          {t(text.title)}
        </div>
        <div id="close-question-body" className="close-question__body">
          {t(text.body)}
        </div>
        <div className="close-question__buttons">
          <button
            ref={cancel}
            type="button"
            className="close-question__cancel"
            onClick={() => q.answer(false)}
          >
            {t("close.cancel")}
          </button>
          <button type="button" className="close-question__close" onClick={() => q.answer(true)}>
            {t("close.confirm")}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
