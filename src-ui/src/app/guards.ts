// Keeps the web view's own context menu and developer tools out of the
// user's way. Installed once per page load and never removed.

let installed = false;

function isDevtoolsKey(e: KeyboardEvent): boolean {
  if (e.key === "F12") return true;
  const ctrlShift = (e.ctrlKey || e.metaKey) && e.shiftKey && !e.altKey;
  return ctrlShift && (e.code === "KeyI" || e.code === "KeyJ");
}

export function installWindowGuards(target: Window = window): void {
  if (installed) return;
  installed = true;
  // Capture phase: the default is prevented before any component runs, and the
  // components' own menu handlers still see the event.
  target.addEventListener("contextmenu", (e) => e.preventDefault(), true);
  target.addEventListener(
    "keydown",
    (e) => {
      if (isDevtoolsKey(e)) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
    true,
  );
}
