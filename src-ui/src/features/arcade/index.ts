// What the rest of the page may use of the arcade: the game catalogue, the
// games list built from it and the stored bundles. The player itself is
// reached only through the arcade's tab kind.

export { listJsdosBundles } from "./api";
export { gameServiceBase, loadGameCatalog } from "./catalog";
export { buildGamesList, gameTitle, type GameCatalogEntry, type GameItem } from "./games";
