// The focused pane of each grid tab, kept page-wide and outside the store:
// the grids write it as the user clicks into a pane, and the prompt composer
// reads it to know which pane of a grid tab to type into. Entries outlive
// their tab on purpose (a closed tab is never asked about again).

const focused = new Map<string, number>();

/** Sets the focused pane of a tab, or forgets it when `paneIdx` is null. */
export function setFocusedPane(tabId: string, paneIdx: number | null): void {
  if (paneIdx === null) focused.delete(tabId);
  else focused.set(tabId, paneIdx);
}

/** The focused pane of a tab, or undefined when it has none. */
export function getFocusedPane(tabId: string): number | undefined {
  return focused.get(tabId);
}
