// The DOS player's tab kind (its component is not built yet).

import { ContentPlaceholder } from "../center/ContentPlaceholder";
import { registerTabKinds } from "../center/registry";

registerTabKinds({
  kind: "arcade",
  tools: { arcade: {} },
  render: (p) => <ContentPlaceholder {...p} />,
});
