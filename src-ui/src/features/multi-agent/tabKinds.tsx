// The grids of agents or shells (their components are not built yet) and the
// Rarud-Ozoza panel.

import { ContentPlaceholder } from "../center/ContentPlaceholder";
import { registerTabKinds } from "../center/registry";
import { HyperAgentPanel } from "./HyperAgentPanel";

registerTabKinds(
  {
    kind: "agent-grid",
    tools: { "multi-agent": {}, "two-agent": { paneCount: 2 }, "three-agent": { paneCount: 3 } },
    render: (p) => <ContentPlaceholder {...p} />,
  },
  {
    kind: "split-grid",
    tools: {
      "two-split": { paneCount: 2 },
      "three-split": { paneCount: 3 },
      "four-split": { paneCount: 4 },
    },
    render: (p) => <ContentPlaceholder {...p} />,
  },
  {
    kind: "hyper-agent",
    tools: { "hyper-agent": {} },
    render: (p) => <HyperAgentPanel {...p.bg} />,
  },
);
