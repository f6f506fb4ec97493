// Where the launchpad hands over to features that other parts of the page
// provide: the arcade's game catalogue.

import { gameServiceBase, loadGameCatalog, type GameCatalogEntry } from "../arcade";

/** The arcade's catalogue entries for a language. */
export function loadGameCatalogForLaunchpad(lang: string): Promise<GameCatalogEntry[]> {
  return loadGameCatalog(lang);
}

/** Whether this build names a game service at all (without one there is no catalogue). */
export function hasGameService(): boolean {
  return gameServiceBase() !== "";
}
