// The grids of agents or independent tools, and the Rarud-Ozoza panel.

import { registerTabKinds, type TabContentProps } from "../../base/tabKinds";
import { FourSplitGrid } from "./FourSplitGrid";
import { HyperAgentPanel } from "./HyperAgentPanel";
import { MultiAgentGrid } from "./MultiAgentGrid";

const gridProps = (p: TabContentProps) => ({
  tab: p.tab,
  active: p.active,
  paneCount: p.route.paneCount,
  ...p.bg,
});

registerTabKinds(
  {
    kind: "agent-grid",
    tools: { "multi-agent": {}, "two-agent": { paneCount: 2 }, "three-agent": { paneCount: 3 } },
    render: (p) => <MultiAgentGrid {...gridProps(p)} />,
  },
  {
    kind: "split-grid",
    tools: {
      "two-split": { paneCount: 2 },
      "three-split": { paneCount: 3 },
      "four-split": { paneCount: 4 },
    },
    render: (p) => <FourSplitGrid {...gridProps(p)} />,
  },
  {
    kind: "hyper-agent",
    tools: { "hyper-agent": {} },
    render: (p) => <HyperAgentPanel {...p.bg} />,
  },
);
