// The conversation reader's tab kind (its component is not built yet).

import { ContentPlaceholder } from "../center/ContentPlaceholder";
import { registerTabKinds } from "../center/registry";

registerTabKinds({
  kind: "history",
  tools: { history: {} },
  render: (p) => <ContentPlaceholder {...p} />,
});
