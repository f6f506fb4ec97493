import { afterEach, describe, expect, it, vi } from "vitest";
import {
  downloadAllowed,
  fetchGameCatalog,
  gameKeyCode,
  labelLang,
  loadGameCatalog,
  looksLikeBundle,
  pickCatalog,
  readDownload,
  rgbToRgba,
  setGameServiceBase,
  splashDone,
  splashTitle,
  validBundleName,
  type GameCatalog,
} from "./catalog";

const entry = (file: string, extra: Record<string, unknown> = {}) => ({ file, ...extra });

describe("catalogue choice", () => {
  const catalog: GameCatalog = {
    version: 3,
    catalogs: {
      default: [entry("default.jsdos")],
      pt: [entry("pt.jsdos", { id: "p1", title: "Jogo" })],
      "zh-CN": [entry("zhcn.jsdos")],
      zh: [entry("zh.jsdos")],
    },
    game_configs: { p1: { title: "Override", dosbox_conf: "[cpu]" } },
  };

  it.each([
    ["pt-BR", "pt.jsdos"],
    ["pt", "pt.jsdos"],
    ["zh-CN", "zhcn.jsdos"],
    ["zh-TW", "zh.jsdos"],
    ["de", "default.jsdos"],
    ["constructor", "default.jsdos"],
  ])("%s reads %s", (lang, file) => {
    expect(pickCatalog(catalog, lang)[0].file).toBe(file);
  });

  it("lays a game's config over its entry and leaves the rest", () => {
    expect(pickCatalog(catalog, "pt")[0]).toEqual({
      file: "pt.jsdos",
      id: "p1",
      title: "Override",
      dosbox_conf: "[cpu]",
    });
    expect(pickCatalog({ version: 1, catalogs: {} }, "en")).toEqual([]);
  });
});

describe("catalogue fetch", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    setGameServiceBase("");
  });

  it("fetches once for every caller and keeps a failure as an empty catalogue", async () => {
    const fetchMock = vi.fn(() => Promise.resolve(new Response("not json", { status: 200 })));
    vi.stubGlobal("fetch", fetchMock);
    setGameServiceBase("https://games.example");
    const [a, b] = await Promise.all([loadGameCatalog("en"), loadGameCatalog("fr")]);
    expect(await loadGameCatalog("en")).toEqual([]);
    expect(a).toEqual([]);
    expect(b).toEqual([]);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock.mock.calls[0]).toEqual(["https://games.example/play/game.json"]);
  });

  it("reads the catalogue of the service", async () => {
    const body = { version: 1, catalogs: { default: [entry("a.jsdos")] } };
    vi.stubGlobal("fetch", () => Promise.resolve(new Response(JSON.stringify(body))));
    setGameServiceBase("http://127.0.0.1:9");
    expect(await loadGameCatalog("ko")).toEqual([entry("a.jsdos")]);
  });

  it("asks nothing without a configured service", async () => {
    const fetchMock = vi.fn();
    vi.stubGlobal("fetch", fetchMock);
    setGameServiceBase("");
    expect(await fetchGameCatalog()).toEqual({ version: 0, catalogs: {} });
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe("downloads", () => {
  it.each([
    ["https://games.example/play/a.jsdos", "https://games.example", true],
    ["https://evil.example/a.jsdos", "https://games.example", false],
    ["http://games.example/a.jsdos", "https://games.example", false],
    ["http://127.0.0.1:8000/a.jsdos", "https://games.example", false],
    ["http://127.0.0.1:8001/a.jsdos", "http://127.0.0.1:8000", true],
    ["file:///etc/passwd", "https://games.example", false],
    ["https://games.example/a.jsdos", "", false],
  ])("%s from a service at %s: %s", (url, base, ok) => {
    expect(downloadAllowed(url, base)).toBe(ok);
  });

  it.each([
    ["doom.jsdos", true],
    ["Prince_1.0-fr.jsdos", true],
    ["../x.jsdos", false],
    ["a/b.jsdos", false],
    [".hidden", false],
    ["", false],
    ["x y.jsdos", false],
  ])("bundle name %j: %s", (name, ok) => {
    expect(validBundleName(name)).toBe(ok);
  });

  it("takes only zip archives for bundles", () => {
    const end = [0x50, 0x4b, 5, 6, ...new Array(18).fill(0)];
    expect(looksLikeBundle(new Uint8Array([0x50, 0x4b, 3, 4, ...end]))).toBe(true);
    expect(looksLikeBundle(new Uint8Array([0x50, 0x4b, 3, 4, ...end, 1, 2]))).toBe(true);
    expect(looksLikeBundle(new Uint8Array([0x50, 0x4b, 3, 4, ...new Array(30).fill(0)]))).toBe(
      false,
    );
    expect(looksLikeBundle(new Uint8Array([0x4d, 0x5a, 3, 4, ...end]))).toBe(false);
    expect(looksLikeBundle(new TextEncoder().encode("not a zip archive at all"))).toBe(false);
    expect(looksLikeBundle(new Uint8Array(0))).toBe(false);
  });

  it("takes a body by its decoded size, refusing one over the cap", async () => {
    // A gzip-encoded response announces the length of its encoded bytes.
    const encoded = new Response(new Uint8Array([1, 2, 3]), {
      headers: { "content-length": "10" },
    });
    expect(Array.from(await readDownload(encoded))).toEqual([1, 2, 3]);
    await expect(readDownload(new Response(new Uint8Array(11)), 10)).rejects.toThrow(
      "Bundle too large",
    );
    const announced = new Response(new Uint8Array(3), { headers: { "content-length": "11" } });
    await expect(readDownload(announced, 10)).rejects.toThrow("Bundle too large: 11 bytes");
  });
});

describe("keys sent to the game", () => {
  const key = (keyCode: number, code: string, k = "") => gameKeyCode({ keyCode, code, key: k });
  it.each([
    [8, "Backspace", 259],
    [9, "Tab", 258],
    [13, "Enter", 257],
    [16, "ShiftLeft", 340],
    [17, "ControlRight", 341],
    [18, "AltLeft", 342],
    [19, "Pause", 284],
    [27, "Escape", 256],
    [33, "PageUp", 266],
    [34, "PageDown", 267],
    [35, "End", 269],
    [36, "Home", 268],
    [37, "ArrowLeft", 263],
    [38, "ArrowUp", 265],
    [39, "ArrowRight", 262],
    [40, "ArrowDown", 264],
    [45, "Insert", 260],
    [46, "Delete", 261],
    [112, "F1", 290],
    [122, "F11", 300],
    [144, "NumLock", 282],
    [145, "ScrollLock", 281],
    [65, "KeyA", 65],
    [48, "Digit0", 48],
    [32, "Space", 32],
  ])("keyCode %d (%s) sends %s", (code, phys, want) => {
    expect(key(code, phys)).toBe(want);
  });

  it("takes the physical key when the event has no key code, and never F9, F10 or F12", () => {
    expect(key(229, "KeyQ")).toBe(81);
    expect(key(0, "ArrowDown")).toBe(264);
    expect(key(0, "F5")).toBe(294);
    expect(key(229, "IntlYen")).toBeNull();
    expect(key(120, "F9", "F9")).toBeNull();
    expect(key(121, "F10", "F10")).toBeNull();
    expect(key(123, "F12", "F12")).toBeNull();
    expect(key(0, "F12")).toBeNull();
  });
});

describe("splash", () => {
  it("stays at least 4 s and until more than 30 frames were drawn", () => {
    expect(splashDone(4001, 31)).toBe(true);
    expect(splashDone(4000, 100)).toBe(false);
    expect(splashDone(10000, 30)).toBe(false);
  });

  it.each([
    ["PAL95.jsdos", undefined, "en", "Sword and Fairy"],
    ["pal.jsdos", undefined, "zh-TW", "仙剑奇侠传"],
    ["Stardom2.JSDOS", undefined, "zh-CN", "明星志愿"],
    ["stardom.jsdos", undefined, "en", "Stardom"],
    ["prince_of-persia.JsDos", undefined, "en", "prince of persia"],
    ["pal.jsdos", "Given", "en", "Given"],
  ])("%s (%s, %s) shows %s", (name, title, lang, want) => {
    expect(splashTitle(name, title, lang)).toBe(want);
  });

  it("marks CJK, kana and Hangul labels as zh", () => {
    expect(labelLang("仙剑奇侠传")).toBe("zh");
    expect(labelLang("ドラクエ")).toBe("zh");
    expect(labelLang("한국어")).toBe("zh");
    expect(labelLang("Stardom")).toBe("en");
  });

  it("turns RGB frames into opaque RGBA", () => {
    const out = new Uint8ClampedArray(8);
    rgbToRgba(new Uint8Array([1, 2, 3, 4, 5, 6]), out);
    expect(Array.from(out)).toEqual([1, 2, 3, 255, 4, 5, 6, 255]);
  });
});
