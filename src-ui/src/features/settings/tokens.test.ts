import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { THEME_IDS, SHAPE_IDS } from "../../base/ids";
import { THEME_OPTIONS, wallpaperKind, assetUrl } from "./options";
import { collectFonts } from "../../../build/pageAssets";

const TOKENS = [
  "--bg-app",
  "--bg-panel",
  "--bg-card",
  "--bg-input",
  "--bg-input-focus",
  "--bg-hover",
  "--bg-active",
  "--border",
  "--border-input",
  "--border-focus",
  "--text-1",
  "--text-2",
  "--text-3",
  "--accent",
  "--accent-hover",
  "--accent-active",
  "--accent-bg",
  "--green",
  "--red",
  "--blue",
  "--shadow-panel",
  "--glass-blur",
  "--shadow-rgb",
  "--bg-titlebar",
  "--bg-terminal",
];

/** selector -> declarations, for the flat rules of the token sheet. */
function rules(text: string): Map<string, Record<string, string>> {
  const out = new Map<string, Record<string, string>>();
  const clean = text.replace(/\/\*[\s\S]*?\*\//g, "");
  for (const m of clean.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const decls: Record<string, string> = {};
    for (const d of m[2].split(";")) {
      const i = d.indexOf(":");
      if (i > 0)
        decls[d.slice(0, i).trim()] = d
          .slice(i + 1)
          .trim()
          .replace(/\s+/g, " ");
    }
    for (const sel of m[1].split(",")) out.set(sel.trim(), { ...out.get(sel.trim()), ...decls });
  }
  return out;
}

const sheet = rules(readFileSync(`${import.meta.dirname}/tokens.css`, "utf8"));
const theme = (id: string) => sheet.get(`[data-theme="${id}"]`) ?? {};

describe("theme tokens", () => {
  it("every theme defines exactly the 25 tokens, and some the accent's text colour", () => {
    for (const id of THEME_IDS)
      expect(
        Object.keys(theme(id))
          .filter((k) => k !== "--accent-text")
          .sort(),
        id,
      ).toEqual([...TOKENS].sort());
  });

  it("the default theme in full", () => {
    expect(theme("dark")).toEqual({
      "--bg-app": "#1a1917",
      "--bg-panel": "#22201e",
      "--bg-card": "#ffffff08",
      "--bg-input": "#292624",
      "--bg-input-focus": "#312e2b",
      "--bg-hover": "#ffffff0d",
      "--bg-active": "#ffffff14",
      "--border": "#ffffff0a",
      "--border-input": "#ffffff0f",
      "--border-focus": "#ffffff26",
      "--text-1": "#e4e1db",
      "--text-2": "#aca79e",
      "--text-3": "#807b74",
      "--accent": "#c4956a",
      "--accent-hover": "#d4a57a",
      "--accent-active": "#b5865c",
      "--accent-bg": "#c4956a1f",
      "--green": "#7ec77e",
      "--red": "#e07070",
      "--blue": "#78a8d4",
      "--shadow-panel": "0 16px 48px #0000004d, 0 4px 16px #00000026",
      "--glass-blur": "blur(24px)",
      "--shadow-rgb": "196, 149, 106",
      "--bg-titlebar": "#0000001a",
      "--bg-terminal": "#1a1917",
    });
    // the dark values also stand at :root, for a page with no data-theme yet
    expect(sheet.get(":root")?.["--bg-app"]).toBe("#1a1917");
  });

  it("the light theme in full", () => {
    expect(theme("light")).toEqual({
      "--bg-app": "#fafaf7",
      "--bg-panel": "#ffffffb3",
      "--bg-card": "#fff",
      "--bg-input": "#fff",
      "--bg-input-focus": "#fff",
      "--bg-hover": "#0000000a",
      "--bg-active": "#00000014",
      "--border": "#0000000f",
      "--border-input": "#0000001a",
      "--border-focus": "#c4956a4d",
      "--text-1": "#2b2825",
      "--text-2": "#6b6965",
      "--text-3": "#9e9c98",
      "--accent": "#c4956a",
      "--accent-hover": "#b5865c",
      "--accent-active": "#a1724d",
      "--accent-bg": "#c4956a1f",
      "--green": "#34c759",
      "--red": "#ff3b30",
      "--blue": "#78a8d4",
      "--shadow-panel": "0 16px 48px #0000000f, 0 4px 16px #00000008",
      "--glass-blur": "blur(28px)",
      "--shadow-rgb": "0, 0, 0",
      "--bg-titlebar": "#00000008",
      "--bg-terminal": "#fafaf7",
    });
  });

  const keyColours: Array<[string, string, string, string, string]> = [
    ["cappuccino", "#1a1a1a", "#252525", "#ccc", "#4a4a4a"],
    ["sakura", "#1a1520", "#221b28", "#f0e4ea", "#f8b4c8"],
    ["lavender", "#1a1826", "#221f2e", "#e8e4f2", "#c8b6ff"],
    ["mint", "#0f1e1c", "#142623", "#e0f0ea", "#7ae8c8"],
    ["obsidian", "#0a0a0a", "#111", "#d0d0d0", "#5a5a5a"],
    ["cobalt", "#0a1020", "#0f1628", "#d0d6e2", "#5a85b8"],
    ["moss", "#0b1612", "#101c18", "#d0d6d2", "#6a9878"],
  ];
  for (const [id, app, panel, text, accent] of keyColours) {
    it(`${id} key colours`, () => {
      expect(theme(id)).toMatchObject({
        "--bg-app": app,
        "--bg-panel": panel,
        "--text-1": text,
        "--accent": accent,
      });
    });
  }

  it("follows the common rules", () => {
    const rgb = (hex: string) => {
      const h = hex.slice(1);
      return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)).join(", ");
    };
    for (const id of THEME_IDS) {
      const t = theme(id);
      expect(t["--bg-terminal"], id).toBe(t["--bg-app"]);
      expect(t["--glass-blur"], id).toBe(id === "light" ? "blur(28px)" : "blur(24px)");
      const shadow =
        id === "light"
          ? "0, 0, 0"
          : ["cappuccino", "obsidian"].includes(id)
            ? "160, 160, 160"
            : rgb(t["--accent"]);
      expect(t["--shadow-rgb"], id).toBe(shadow);
      // title bar: black at an alpha from 0.03 to 0.4
      const m = /^#000000([0-9a-f]{2})$/.exec(t["--bg-titlebar"]);
      expect(m, id).not.toBeNull();
      const alpha = parseInt(m![1], 16) / 255;
      expect(alpha).toBeGreaterThanOrEqual(0.03);
      expect(alpha).toBeLessThanOrEqual(0.41);
      // accent background: the accent at about 0.12-0.14 (white for the grey themes)
      const bg = t["--accent-bg"];
      const base = ["cappuccino", "obsidian"].includes(id) ? "#ffffff" : t["--accent"];
      expect(bg.slice(0, 7), id).toBe(base);
      const a = parseInt(bg.slice(7), 16) / 255;
      expect(a, id).toBeGreaterThanOrEqual(0.1);
      expect(a, id).toBeLessThanOrEqual(0.14);
    }
  });

  it("the menu swatches match the themes", () => {
    expect(THEME_OPTIONS.map((o) => o.id).sort()).toEqual([...THEME_IDS].sort());
    for (const o of THEME_OPTIONS) expect(o.ring.toLowerCase()).toBe(theme(o.id)["--accent"]);
  });
});

describe("shape tokens", () => {
  const radii = ["--radius-xs", "--radius-sm", "--radius-md", "--radius-lg"];
  it("soft is the root's own set and every shape has a rule", () => {
    const root = sheet.get(":root") ?? {};
    expect(radii.map((r) => root[r])).toEqual(["4px", "8px", "16px", "24px"]);
    expect(root["--radius-pill"]).toBe("9999px");
    expect(root["--shape-radius-tab"]).toBe("10px 10px 0 0");
    expect(root["--w-left"]).toBe("320px");
    expect(root["--w-right"]).toBe("320px");
    expect(root["--gap"]).toBe("16px");
    for (const s of SHAPE_IDS) expect(sheet.has(`[data-shape="${s}"]`), s).toBe(true);
  });

  const table: Array<[string, string[], string, string, string, string, string]> = [
    ["soft", ["4px", "8px", "16px", "24px"], "9999px", "10px 10px 0 0", "16px", "8px", "1"],
    ["slab", ["2px", "3px", "4px", "6px"], "4px", "3px 3px 0 0", "4px", "3px", "1.25"],
    ["sharp", ["0", "0", "0", "0"], "0", "0", "0", "0", "1.5"],
    ["blade", ["0", "0", "0", "0"], "0", "0", "0", "0", "1.25"],
    ["panel", ["0", "0", "0", "0"], "0", "0", "0", "0", "2"],
  ];
  for (const [id, r, pill, tab, panel, btn, strength] of table) {
    it(`${id}`, () => {
      const s = sheet.get(`[data-shape="${id}"]`) ?? {};
      expect(radii.map((k) => s[k])).toEqual(r);
      expect([
        s["--radius-pill"],
        s["--shape-radius-tab"],
        s["--shape-radius-panel"],
        s["--shape-radius-btn"],
        s["--shape-border-strength"],
      ]).toEqual([pill, tab, panel, btn, strength]);
    });
  }

  it("slab has its edge lights and blade its accent stripe", () => {
    expect(sheet.get('[data-shape="slab"]')).toMatchObject({
      "--shape-edge-light": "#ffffff12",
      "--shape-edge-dark": "#00000059",
    });
    expect(sheet.get('[data-shape="blade"]')?.["--shape-accent-stripe"]).toBe("1px");
  });

  it("panel flattens the theme; its borders depend on light or dark", () => {
    const flat = sheet.get(':root[data-shape="panel"]') ?? {};
    for (const k of ["--bg-panel", "--bg-card", "--bg-input", "--bg-titlebar", "--bg-terminal"])
      expect(flat[k], k).toBe("var(--bg-app)");
    expect(flat["--border"]).toBe("#ffffff24");
    expect(flat["--border-input"]).toBe("#ffffff24");
    expect(flat["--shadow-panel"]).toBe("none");
    const light = sheet.get(':root[data-shape="panel"][data-theme="light"]') ?? {};
    expect(light["--border"]).toBe("#00000024");
  });
});

describe("wallpaper helpers", () => {
  const kinds: Array<[string, string]> = [
    ["/home/u/clip.WEBM", "video"],
    ["/home/u/clip.mp4", "video"],
    ["/home/u/photo.jpeg", "image"],
    ["/home/u/noextension", "image"],
    ["/home/u.v/file", "image"],
  ];
  for (const [p, k] of kinds) it(`${p} is ${k}`, () => expect(wallpaperKind(p)).toBe(k));

  it("the asset URL encodes the whole path as one component", () => {
    expect(assetUrl("/home/u/My Pictures/a b.png")).toBe(
      "asset://localhost/%2Fhome%2Fu%2FMy%20Pictures%2Fa%20b.png",
    );
  });
});

describe("font stacks", () => {
  // Families that Linux desktops ship or package (Debian: fonts-noto-cjk,
  // fonts-cascadia-code, fonts-jetbrains-mono).
  const LINUX = ["Noto Sans CJK SC", "Cascadia Code", "Cascadia Mono", "JetBrains Mono"];
  const embedded = [...collectFonts().css.matchAll(/font-family: "([^"]+)"/g)].map((m) => m[1]);
  const root = sheet.get(":root") ?? {};
  const families = (stack: string) => stack.split(",").map((f) => f.trim().replace(/^"|"$/g, ""));

  it.each([
    ["--font-serif", "Lora", "serif"],
    ["--mono", "Cascadia Code", "monospace"],
  ])(
    "%s: starts with %s, names only embedded or Linux faces, ends with %s",
    (prop, head, generic) => {
      const list = families(root[prop] ?? "");
      expect(list[0]).toBe(head);
      expect(list[list.length - 1]).toBe(generic);
      for (const f of list.slice(0, -1))
        expect([...embedded, ...LINUX], `${prop}: ${f}`).toContain(f);
      // the stack reaches an embedded face, so text never waits on the system
      expect(
        list.some((f) => embedded.includes(f)),
        prop,
      ).toBe(true);
    },
  );

  // Every text style of the first screen resolves this stack; each name that
  // is not an embedded face (a generic family included) costs a system font
  // lookup per style, so it names the embedded faces alone.
  it("--font names only embedded faces, Inter first", () => {
    const list = families(root["--font"] ?? "");
    expect(list[0]).toBe("Inter");
    for (const f of list) expect(embedded, f).toContain(f);
  });

  it("Chinese and Korean text in the interface have embedded faces, the Chinese one first", () => {
    for (const prop of ["--font", "--mono"]) {
      const list = families(root[prop] ?? "");
      expect(list, prop).toContain("Noto Sans SC");
      // Korean's face is after the Chinese one: it serves only the Hangul the
      // Chinese face lacks.
      expect(list.indexOf("Noto Sans KR"), prop).toBe(list.indexOf("Noto Sans SC") + 1);
    }
  });
});

// The selected half of the explorer's and the task board's two-way switches
// is told apart by its label's colour on a faint fill: in the grey-accent
// themes the accent on that fill all but vanished.
describe("the selected half of a panel switch", () => {
  type Rgba = [number, number, number, number];
  function parse(hex: string): Rgba {
    let h = hex.replace(/^#/, "");
    if (h.length <= 4) h = [...h].map((c) => c + c).join("");
    const n = (i: number) => parseInt(h.slice(i, i + 2), 16);
    return [n(0), n(2), n(4), h.length === 8 ? n(6) / 255 : 1];
  }
  const over = (top: Rgba, under: Rgba): Rgba => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1) as Rgba;
  };
  const luminance = (c: Rgba) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const x = v / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a: Rgba, b: Rgba) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  /** A colour of a component's sheet under one theme: var() with fallbacks resolved. */
  function resolve(value: string, tokens: Record<string, string>): string {
    const m = /^var\((--[\w-]+)(?:,\s*(.+))?\)$/.exec(value.trim());
    if (!m) return value.trim();
    return tokens[m[1]] !== undefined ? resolve(tokens[m[1]], tokens) : resolve(m[2] ?? "", tokens);
  }

  const sheets: Array<[string, string]> = [
    ["../explorer/explorer.css", ".explorer-tab.active"],
    ["../tasks/tasks.css", ".task-switch-btn.active"],
  ];
  // The light theme keeps its brown accent on near-white (about 2.4:1), its
  // look since it was made; the dark themes are held to 3:1 at least.
  const dark = THEME_IDS.filter((id) => id !== "light");
  for (const [file, selector] of sheets)
    it.each(dark)(`${selector}: its label reads on its fill in %s`, (id) => {
      const rule = rules(readFileSync(`${import.meta.dirname}/${file}`, "utf8")).get(selector)!;
      const t = theme(id);
      const panel = over(parse(t["--bg-panel"]), parse(t["--bg-app"]));
      const fill = over(parse(resolve(rule.background, t)), panel);
      const label = over(parse(resolve(rule.color, t)), fill);
      expect(contrast(label, fill)).toBeGreaterThanOrEqual(3);
    });
});
