// Where the launchpad hands over to features that other parts of the page
// provide: the arcade's game catalogue and the personality-test flow (not
// part of the build yet: nothing to start).

import { loadGameCatalog } from "../arcade/catalog";
import type { GameCatalogEntry } from "./catalogue";

/** The arcade's catalogue entries for a language. */
export function loadGameCatalogForLaunchpad(lang: string): Promise<GameCatalogEntry[]> {
  return loadGameCatalog(lang);
}

/** Hands the chosen folder to the personality-test flow. */
export function startPersonalityTest(folder: string | undefined): void {
  void folder;
}
