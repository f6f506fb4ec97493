// The games list: the catalogue's entries, each taken from a stored bundle
// when one of its name is here, else from its download address.

export interface GameCatalogEntry {
  file: string;
  download?: string;
  icon?: string;
  title?: string;
  [field: string]: unknown;
}

export interface LocalBundle {
  name: string;
  path: string;
  size: number;
}

export interface GameItem {
  name: string;
  path: string;
  size: number;
  icon?: string;
  title?: string;
}

function asBundles(v: unknown): LocalBundle[] {
  if (!Array.isArray(v)) return [];
  return v.filter(
    (b): b is LocalBundle =>
      b !== null &&
      typeof b === "object" &&
      typeof (b as LocalBundle).name === "string" &&
      typeof (b as LocalBundle).path === "string",
  );
}

/** One games-list item per catalogue entry, in catalogue order; a local bundle wins over the download. */
export function buildGamesList(bundles: unknown, catalog: readonly GameCatalogEntry[]): GameItem[] {
  const local = asBundles(bundles);
  return catalog
    .filter((e) => typeof e.file === "string" && e.file !== "")
    .map((e) => {
      const hit = local.find((b) => b.name.toLowerCase() === e.file.toLowerCase());
      return {
        name: e.file,
        path: hit ? hit.path : (e.download ?? ""),
        size: hit && typeof hit.size === "number" ? hit.size : 0,
        icon: e.icon,
        title: e.title,
      };
    });
}

/** A game card's title: the catalogue title, else the file name made readable. */
export function gameTitle(name: string, title?: string): string {
  if (title) return title;
  return name.replace(/\.jsdos$/i, "").replace(/[_-]/g, " ");
}
