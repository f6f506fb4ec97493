// The conversation reader's tab kind.

import { registerTabKinds } from "../../base/tabKinds";
import { ChatReader } from "./ChatReader";

registerTabKinds({
  kind: "history",
  tools: { history: {} },
  render: (p) => <ChatReader key={p.tab.id} tabId={p.tab.id} toolData={p.tab.toolData} />,
});
