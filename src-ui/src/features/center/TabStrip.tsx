// The strip of tabs above the centre panel's content.

import { useRef, useState } from "react";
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

/** A tab's place in the strip as it was measured when the strip froze. */
export interface FrozenSlot {
  id: string;
  width: number;
}

/**
 * What the strip draws: with nothing frozen, the shown tabs at their own
 * widths; frozen, each measured place in order, holding its tab at the
 * measured width or, once the tab is gone, a gap as wide, then tabs that
 * came since at their own widths.
 */
export function frozenLayout(
  shown: readonly TabRecord[],
  frozen: readonly FrozenSlot[] | null,
): Array<{ tab: TabRecord | null; gap?: number; width?: number }> {
  if (!frozen) return shown.map((tab) => ({ tab }));
  const byId = new Map(shown.map((tab) => [tab.id, tab]));
  const out: Array<{ tab: TabRecord | null; gap?: number; width?: number }> = [];
  frozen.forEach((slot, i) => {
    const tab = byId.get(slot.id);
    out.push(tab ? { tab, width: slot.width } : { tab: null, gap: i, width: slot.width });
    byId.delete(slot.id);
  });
  for (const tab of byId.values()) out.push({ tab });
  return out;
}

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
  const header = useRef<HTMLDivElement>(null);
  // After a close button's click the strip holds still while the pointer
  // stays on it, so the next tab's close button never slides under the
  // pointer: every tab keeps the width it had, a closed tab leaves a gap of
  // its width. Leaving the strip lets it settle.
  const [frozen, setFrozen] = useState<FrozenSlot[] | null>(null);
  const freeze = () => {
    if (frozen || !header.current) return;
    const slots: FrozenSlot[] = [];
    for (const el of header.current.querySelectorAll<HTMLElement>(".chrome-tab[data-tab-id]"))
      slots.push({ id: el.dataset.tabId ?? "", width: el.getBoundingClientRect().width });
    setFrozen(slots);
  };
  const layout = frozenLayout(shown, frozen);
  return (
    <div
      ref={header}
      className="chrome-tabs-header"
      data-count={shown.length}
      data-frozen={frozen ? "" : undefined}
      onMouseLeave={() => setFrozen(null)}
    >
      {layout.map(({ tab, gap, width }) => {
        if (!tab)
          return (
            <div key={`gap-${gap}`} className="chrome-tab-gap" style={{ width }} aria-hidden />
          );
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
            style={width === undefined ? undefined : { flex: "none", width }}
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
                  freeze();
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
