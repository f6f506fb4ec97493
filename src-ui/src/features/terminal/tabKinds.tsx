// Every tool that no other feature claims runs in a terminal pane. The pane
// brings xterm.js, its renderers and its styles, none of which the launchpad
// shown at start needs: its module is fetched and run when the first tab
// with a tool is drawn.

import { Suspense, lazy } from "react";
import { ErrorBoundary } from "../../base/ErrorBoundary";
import { useTranslate } from "../../base/i18n";
import { shallowEqual, useAppSelector } from "../../base/store";
import { toolLabel } from "../../base/tools";
import { registerTabKinds, type TabContentProps } from "../../base/tabKinds";
import { KeyCatcher } from "./keyCatcher";

const TerminalPane = lazy(() =>
  import("./TerminalPane").then((m) => ({ default: m.TerminalPane })),
);

function TerminalTab({ tab, active, bg }: TabContentProps) {
  const t = useTranslate();
  const state = useAppSelector(
    (s) => ({
      currentTheme: s.currentTheme,
      currentLang: s.currentLang,
      termColorScheme: s.termColorScheme,
    }),
    shallowEqual,
  );
  return (
    <ErrorBoundary key={tab.id} fallbackLabel="Mird Terminal Error">
      <KeyCatcher sessionId={tab.id} active={active} />
      <Suspense fallback={null}>
        <TerminalPane
          key={tab.id}
          sessionId={tab.id}
          tool={tab.tool}
          toolName={toolLabel(tab.tool, t)}
          theme={state.currentTheme}
          lang={state.currentLang}
          isActive={active}
          toolData={tab.toolData}
          folderPath={tab.folderPath}
          resume={tab.resume ?? null}
          hasBg={bg.hasBg}
          bgUrl={bg.bgUrl}
          bgType={bg.bgType}
          termColorScheme={state.termColorScheme}
        />
      </Suspense>
    </ErrorBoundary>
  );
}

registerTabKinds({ kind: "terminal", render: (p) => <TerminalTab {...p} /> });
