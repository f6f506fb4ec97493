// The DOS player's tab kind.

import { registerTabKinds } from "../center/registry";
import { DosPlayer } from "./DosPlayer";
import "./automation";

registerTabKinds({
  kind: "arcade",
  tools: { arcade: {} },
  render: (p) => <DosPlayer {...p} />,
});
