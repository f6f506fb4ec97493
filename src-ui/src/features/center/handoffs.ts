// Where the launchpad hands over to features that other parts of the page
// provide: the arcade's game catalogue and the personality-test flow. Until
// those are part of the build these answer nothing: no catalogue entries
// (the launchpad lists no games and arcade tabs keep their fallback title),
// and no flow to start.

import type { GameCatalogEntry } from "./catalogue";

/** The arcade's catalogue entries for a language. */
export function loadGameCatalogForLaunchpad(lang: string): Promise<GameCatalogEntry[]> {
  void lang;
  return Promise.resolve([]);
}

/** Hands the chosen folder to the personality-test flow. */
export function startPersonalityTest(folder: string | undefined): void {
  void folder;
}
