import { describe, expect, it } from "vitest";
import {
  collectFonts,
  collectIconThemes,
  collectToolLogos,
  coversHangul,
  readFontsourceFaces,
  unicodeRanges,
} from "./pageAssets.ts";
import { ICON_FILE_NAMES } from "./iconThemes.ts";
import { ICON_FILES, ICON_THEME_OPTIONS } from "../src/features/settings/options";
import { existsSync } from "node:fs";
import path from "node:path";

describe("embedded page assets from npm packages", () => {
  it("every icon theme has its 19 SVG files, plus one attribution file", () => {
    const files = collectIconThemes();
    expect(files.size).toBe(8 * 19 + 1);
    expect(ICON_FILE_NAMES.map((f) => `${f}.svg`)).toEqual([...ICON_FILES]);
    for (const theme of ICON_THEME_OPTIONS)
      for (const f of ICON_FILES) {
        const svg = String(files.get(`icons/themes/${theme}/${f}`));
        expect(svg, `${theme}/${f}`).toMatch(
          /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg"[^>]*viewBox=/,
        );
        expect(svg, `${theme}/${f}`).toMatch(/<\/svg>\n$/);
      }
    const credits = String(files.get("icons/themes/ATTRIBUTION.md"));
    for (const set of [
      "tabler",
      "material-icon-theme",
      "vscode-icons",
      "catppuccin",
      "devicon-plain",
      "codicon",
      "fluent",
      "material-symbols",
    ])
      expect(credits).toContain(`@iconify-json/${set}`);
  });

  it("icons shown as images carry a real colour, not the text colour", () => {
    const files = collectIconThemes();
    for (const [name, body] of files) {
      if (!name.endsWith(".svg") || name.includes("/devicon/")) continue;
      expect(String(body), name).not.toContain("currentColor");
    }
  });

  it("the mocha set uses the Mocha palette", () => {
    const folder = String(
      collectIconThemes().get("icons/themes/catppuccin-mocha/folder-closed.svg"),
    );
    expect(folder).toContain("#cdd6f4");
    expect(folder).not.toContain("#cad3f5");
  });

  it("the fonts keep the expected file names and declare their families", () => {
    const { files, css } = collectFonts();
    for (const name of [
      "inter-400.woff2",
      "inter-500.woff2",
      "inter-600.woff2",
      "inter-700.woff2",
      "CascadiaMono-Regular.woff2",
      "lora-italic-500-latin.woff2",
      "lora-italic-500-latin-ext.woff2",
    ])
      expect(files.has(`fonts/${name}`), name).toBe(true);
    const noto = [...files.keys()].filter((k) => k.startsWith("fonts/noto-sans-sc-500-"));
    expect(noto.length).toBeGreaterThan(90);
    // Korean: the pieces that hold Hangul, every syllable among them, and
    // only those (the Chinese face draws the rest).
    const korean = [...css.matchAll(/font-family: "Noto Sans KR";[^}]*unicode-range: ([^;]+);/g)];
    expect(korean.length).toBeGreaterThan(50);
    const ranges = korean.flatMap((m) => unicodeRanges(m[1]));
    const covered = (cp: number) => ranges.some(([lo, hi]) => cp >= lo && cp <= hi);
    const missing: string[] = [];
    for (let cp = 0xac00; cp <= 0xd7a3; cp++) if (!covered(cp)) missing.push(cp.toString(16));
    expect(missing).toEqual([]);
    for (const m of korean)
      expect(coversHangul({ subset: "", file: "", unicodeRange: m[1] }), m[1]).toBe(true);
    for (const [name, data] of files) {
      // woff2 files start with "wOF2"
      expect((data as Buffer).subarray(0, 4).toString("latin1"), name).toBe("wOF2");
      expect(css).toContain(`url("/${name}")`);
    }
    for (const family of [
      '"Inter"',
      '"CascadiaMono"',
      '"Noto Sans SC"',
      '"Noto Sans KR"',
      '"Lora"',
    ])
      expect(css).toContain(`font-family: ${family}`);
    expect(css).toContain("font-weight: 400 500");
    expect(css).toMatch(/font-family: "Lora";\n  font-style: italic;/);
    expect(css.match(/font-display: swap/g)?.length).toBe(css.match(/@font-face/g)?.length);
  });

  it("reads the subset names of a fontsource sheet", () => {
    const faces = readFontsourceFaces("@fontsource/cascadia-code", "400.css");
    expect(faces.map((f) => f.subset)).toEqual(
      expect.arrayContaining(["latin", "latin-ext", "symbols2"]),
    );
    expect(faces.find((f) => f.subset === "symbols2")?.unicodeRange).toContain("U+2500-259F");
  });

  it("the twelve tool images exist: outside logos from npm, our own in public/", () => {
    const npm = [...collectToolLogos().keys()].map((k) => k.replace("icons/tools/", ""));
    const own = ["installer.svg", "lumzid.png", "terminal-linux.png"].filter((f) =>
      existsSync(path.join(import.meta.dirname, "..", "public", "icons", "tools", f)),
    );
    expect([...npm, ...own].sort()).toEqual(
      [
        "claude.svg",
        "codex.svg",
        "gemini.svg",
        "qwen.svg",
        "openclaw.svg",
        "opencode.png",
        "hermes.png",
        "terminal-macos.png",
        "terminal-powershell.svg",
        "installer.svg",
        "lumzid.png",
        "terminal-linux.png",
      ].sort(),
    );
  });
});
