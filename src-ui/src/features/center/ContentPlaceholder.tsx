// Stands in for a tab content whose component is not part of this build yet
// (conversation reader, DOS player, grids, Rarud-Ozoza panel). Its feature
// registers it for its kind; the real component replaces it there without
// other changes.

import type { TabContentProps } from "../../base/tabKinds";
import { ToolIcon } from "./ToolIcon";

const NAMES: Readonly<Record<string, string>> = {
  history: "Conversation reader",
  arcade: "DOS player",
  "agent-grid": "Agent grid",
  "split-grid": "Split grid",
  "hyper-agent": "Rarud-Ozoza panel",
};

export function ContentPlaceholder({ tab, route }: TabContentProps) {
  const { kind } = route;
  const { tool } = tab;
  return (
    <div className="content-placeholder" data-content={kind}>
      <span className="content-placeholder__icon">
        <ToolIcon tool={tool} />
      </span>
      <div className="content-placeholder__title">{NAMES[kind] ?? kind}</div>
      <div className="content-placeholder__text">Not available in this build yet.</div>
    </div>
  );
}
