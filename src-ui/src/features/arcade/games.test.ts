import { describe, expect, it } from "vitest";
import { buildGamesList, gameTitle } from "./games";

describe("games list", () => {
  it("maps catalogue entries in order, taking local bundles by name regardless of case", () => {
    const bundles = [
      { name: "doom.JSDOS", path: "/home/me/.zorvik-cli/play/doom.JSDOS", size: 1234 },
      { name: "unlisted.jsdos", path: "/p/unlisted.jsdos", size: 9 },
      { bogus: true },
    ];
    const catalog = [
      {
        file: "keen.jsdos",
        download: "https://g/keen.jsdos",
        title: "Keen",
        icon: "https://g/k.png",
      },
      { file: "DOOM.jsdos", download: "https://g/doom.jsdos" },
    ];
    expect(buildGamesList(bundles, catalog)).toEqual([
      {
        name: "keen.jsdos",
        path: "https://g/keen.jsdos",
        size: 0,
        icon: "https://g/k.png",
        title: "Keen",
      },
      {
        name: "DOOM.jsdos",
        path: "/home/me/.zorvik-cli/play/doom.JSDOS",
        size: 1234,
        icon: undefined,
        title: undefined,
      },
    ]);
    expect(buildGamesList("not a list", catalog)).toHaveLength(2);
  });

  it("titles games without a catalogue title from their file name", () => {
    expect(gameTitle("prince_of-persia.JSDOS")).toBe("prince of persia");
    expect(gameTitle("x.jsdos", "Given")).toBe("Given");
  });
});
