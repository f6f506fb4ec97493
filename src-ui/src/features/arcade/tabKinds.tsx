// The DOS player's tab kind.

import { registerTabKinds } from "../../base/tabKinds";
import { DosPlayer } from "./DosPlayer";
import "./automation";

registerTabKinds({
  kind: "arcade",
  tools: { arcade: {} },
  render: (p) => <DosPlayer {...p} />,
});
