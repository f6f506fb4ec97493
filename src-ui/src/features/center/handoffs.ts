// Where the launchpad hands over to features that other parts of the page
// provide: the arcade's game catalogue. Until that is part of the build this
// answers nothing: no catalogue entries (the launchpad lists no games and
// arcade tabs keep their fallback title).

import type { GameCatalogEntry } from "./catalogue";

/** The arcade's catalogue entries for a language. */
export function loadGameCatalogForLaunchpad(lang: string): Promise<GameCatalogEntry[]> {
  void lang;
  return Promise.resolve([]);
}
