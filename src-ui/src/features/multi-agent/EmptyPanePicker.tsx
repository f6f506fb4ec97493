// What an empty grid pane shows: the tools it can start, each dimmed when
// the tool is known to be missing, and in the agent grid the switch of the
// pane's sentinel (set while the pane is empty, kept while a tool runs).

import type { KeyboardEvent, MouseEvent } from "react";
import { useTranslate } from "../../base/i18n";
import { choiceDisabled, toolChoices, type GridKind } from "./gridLogic";

export interface EmptyPanePickerProps {
  kind: GridKind;
  installed: Readonly<Record<string, boolean>>;
  sentinelEnabled: boolean;
  onChoose: (tool: string) => void;
  onToggleSentinel: () => void;
}

export function EmptyPanePicker(p: EmptyPanePickerProps) {
  const t = useTranslate();

  const choose = (e: MouseEvent, tool: string) => {
    e.stopPropagation();
    if (!choiceDisabled(tool, p.installed)) p.onChoose(tool);
  };
  const toggleClick = (e: MouseEvent) => {
    e.stopPropagation();
    p.onToggleSentinel();
  };
  const toggleKey = (e: KeyboardEvent) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    e.stopPropagation();
    p.onToggleSentinel();
  };

  return (
    <div className="empty-pane-picker">
      <div className="empty-pane-options">
        {toolChoices(p.kind).map((c) => (
          <button
            key={c.value}
            type="button"
            className="empty-pane-option"
            data-tool={c.value}
            disabled={choiceDisabled(c.value, p.installed)}
            onClick={(e) => choose(e, c.value)}
          >
            {c.label}
          </button>
        ))}
      </div>
      {p.kind === "agent" && (
        <div className="sentinel-toggle-row">
          <div
            className="sentinel-toggle-head"
            role="button"
            tabIndex={0}
            aria-pressed={p.sentinelEnabled}
            aria-label="Toggle sentinel protocol"
            onClick={toggleClick}
            onKeyDown={toggleKey}
          >
            <span className="sentinel-toggle-label">{t("sentinel.protocol")}</span>
            <span className={p.sentinelEnabled ? "sentinel-switch is-on" : "sentinel-switch"} />
          </div>
        </div>
      )}
    </div>
  );
}
