// The strip of tabs above the centre panel's content.

import type { TabRecord } from "../../base/state";
import { shallowEqual, useAppSelector } from "../../base/store";
import { tabStatusWord } from "../agent-status";
import { useTranslate } from "../../base/i18n";
import type { GameCatalogEntry } from "../arcade";
import { tabTitle, visibleTabs } from "./tabs";
import { ToolIcon } from "./ToolIcon";

export interface TabStripProps {
  terminals: readonly TabRecord[];
  activeId: string;
  arcadeCatalog: readonly GameCatalogEntry[];
  onActivate: (id: string) => void;
  onClose: (id: string) => void;
  onNewTab: () => void;
}

const DOTS = [0, 1, 2, 3, 4, 5, 6, 7, 8];

/** A tab's status dots; they subscribe to the tab's status themselves. */
export function TabStatusDots({ id }: { id: string }) {
  const tab = useAppSelector((s) => {
    const found = s.terminals.find((x) => x.id === id);
    return found ? { tool: found.tool, agentStatus: found.agentStatus } : null;
  }, shallowEqual);
  const status = tab ? tabStatusWord(tab.tool ?? undefined, tab.agentStatus) : null;
  if (status === null) return null;
  return (
    <span className={`tab-status-grid status-${status}`}>
      {DOTS.map((i) => (
        <span key={i} className="tab-status-dot" />
      ))}
    </span>
  );
}

export function TabStrip(p: TabStripProps) {
  const t = useTranslate();
  const shown = visibleTabs(p.terminals, p.activeId);
  return (
    <div className="chrome-tabs-header" data-count={shown.length}>
      {shown.map((tab) => {
        const active = tab.id === p.activeId;
        const { title, tooltip, arcadeIcon } = tabTitle(tab, t, p.arcadeCatalog);
        return (
          <div
            key={tab.id}
            className={`chrome-tab${active ? " active" : ""}`}
            data-tab-id={tab.id}
            data-tool={tab.tool ?? ""}
            role="tab"
            aria-selected={active}
            onClick={() => p.onActivate(tab.id)}
          >
            <span className="chrome-tab__icon">
              {arcadeIcon ? (
                arcadeIcon.image ? (
                  <img
                    className="tool-icon"
                    src={arcadeIcon.image}
                    alt=""
                    draggable={false}
                    style={{
                      width: "1em",
                      height: "1em",
                      borderRadius: "0.18em",
                      objectFit: "cover",
                    }}
                  />
                ) : (
                  <span>{arcadeIcon.glyph}</span>
                )
              ) : (
                <ToolIcon tool={tab.tool} active={active} />
              )}
            </span>
            <span className="chrome-tab__title" data-tip={tooltip}>
              {title}
            </span>
            <span className="chrome-tab__end">
              <TabStatusDots id={tab.id} />
              <button
                type="button"
                className="chrome-tab-close"
                aria-label="Close tab"
                onClick={(e) => {
                  e.stopPropagation();
                  p.onClose(tab.id);
                }}
              >
                <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
                  <path
                    d="M2 2l6 6M8 2l-6 6"
                    stroke="currentColor"
                    strokeWidth="1.4"
                    strokeLinecap="round"
                  />
                </svg>
              </button>
            </span>
          </div>
        );
      })}
      <button type="button" className="chrome-tab-new" aria-label="New tab" onClick={p.onNewTab}>
        <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
          <path
            d="M6 1.5v9M1.5 6h9"
            stroke="currentColor"
            strokeWidth="1.5"
            strokeLinecap="round"
          />
        </svg>
      </button>
    </div>
  );
}
