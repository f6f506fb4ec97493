// Keeps the web view's own context menu and developer tools out of the
// user's way, and keeps "select all" to content: outside a text field Ctrl+A
// would select the whole window's interface like page text. Installed once
// per page load and never removed.

let installed = false;

/** Marks content whose text Ctrl+A selects when the selection is inside it. */
export const SELECT_SCOPE_ATTR = "data-select-scope";

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLElement && target.isContentEditable;
}

function isSelectAllKey(e: KeyboardEvent): boolean {
  return (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.code === "KeyA";
}

/**
 * Ctrl+A outside a field: the text of the content the selection is in (the
 * conversation reader, say), else nothing. Fields and the terminal (whose
 * keyboard is a text field) keep the key.
 */
function selectAllInScope(e: KeyboardEvent, doc: Document): void {
  if (!isSelectAllKey(e) || isEditable(e.target)) return;
  e.preventDefault();
  const sel = doc.getSelection();
  const anchor = sel?.anchorNode ?? null;
  const from = anchor instanceof Element ? anchor : (anchor?.parentElement ?? null);
  const scope = from?.closest(`[${SELECT_SCOPE_ATTR}]`);
  if (sel && scope) sel.selectAllChildren(scope);
}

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
        return;
      }
      selectAllInScope(e, target.document);
    },
    true,
  );
}
