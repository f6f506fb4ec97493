// The icon of a tab or card: the tool's logo, plus the tab kinds that have
// no logo of their own (remote terminals, the personality test's first step,
// conversation readers).

import { ToolLogo } from "../tools";

export function ToolIcon({ tool, active = false }: { tool: string | null; active?: boolean }) {
  if (tool === "remote") return <ToolLogo tool="terminal" />;
  if (tool === "insights_prerun") return <ToolLogo tool="lumzid" />;
  if (tool === "history")
    return (
      <span className="tool-logo" data-tool="history">
        <svg className="tool-logo__svg" viewBox="0 0 16 16" aria-hidden="true">
          <circle cx="8" cy="8" r="5.8" fill="none" stroke="var(--accent)" strokeWidth="1.4" />
          <path
            d="M8 4.8V8l2.2 1.6"
            fill="none"
            stroke="var(--accent)"
            strokeWidth="1.4"
            strokeLinecap="round"
          />
        </svg>
      </span>
    );
  return <ToolLogo tool={tool} active={active} />;
}
