// Build step for the files the page embeds from npm packages: the five font
// families (with their @font-face rules in /fonts/fonts.css), the eight
// file-icon themes with their attribution file, and the outside tools' logos.
// Vite emits them into dist/; the dev server serves them from memory.

import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import type { Plugin } from "vite";
import {
  FILE_COLOURS,
  ICON_FILE_NAMES,
  ICON_THEMES,
  OWN_THEME_ID,
  type IconFile,
} from "./iconThemes.ts";

const require = createRequire(import.meta.url);
const nodeModules = path.resolve(import.meta.dirname, "..", "node_modules");

export type AssetMap = Map<string, Buffer | string>;

function pkgFile(pkg: string, rel: string): string {
  const p = path.join(nodeModules, pkg, rel);
  if (!existsSync(p)) throw new Error(`page assets: ${pkg}/${rel} is missing (run npm ci)`);
  return p;
}

// ---------------------------------------------------------------------------
// Fonts

interface FontFace {
  subset: string;
  file: string;
  unicodeRange: string;
}

/** Reads the @font-face blocks of one fontsource style sheet. */
export function readFontsourceFaces(pkg: string, cssName: string): FontFace[] {
  const css = readFileSync(pkgFile(pkg, cssName), "utf8");
  const faces: FontFace[] = [];
  for (const m of css.matchAll(/\/\* ([^*]+) \*\/\s*@font-face\s*\{([^}]*)\}/g)) {
    const body = m[2];
    const file = /url\(\.\/files\/([^)]+\.woff2)\)/.exec(body)?.[1];
    const range = /unicode-range:\s*([^;]+);/.exec(body)?.[1];
    if (!file || !range) continue;
    // "inter-latin-ext-400-normal" -> "latin-ext"; Noto's numbered slices too.
    const slug = pkg.replace(/^@fontsource\//, "");
    const subset = m[1]
      .trim()
      .replace(new RegExp(`^${slug}-`), "")
      .replace(/-\d+-(?:normal|italic)$/, "");
    faces.push({ subset, file, unicodeRange: range.trim() });
  }
  if (faces.length === 0) throw new Error(`page assets: no font faces in ${pkg}/${cssName}`);
  return faces;
}

interface FontPlan {
  pkg: string;
  css: string;
  family: string;
  weight: string;
  style: "normal" | "italic";
  subsets?: string[];
  /** Without `subsets`: which of the sheet's pieces to take (all when absent). */
  keep?: (face: FontFace) => boolean;
  name: (subset: string) => string;
}

/** The code point ranges of a unicode-range value ("U+ac00-d7a3,U+3131"). */
export function unicodeRanges(value: string): Array<[number, number]> {
  return value.split(",").map((part) => {
    const [lo, hi] = part
      .trim()
      .replace(/^U\+/i, "")
      .split("-")
      .map((h) => parseInt(h, 16));
    return [lo, hi ?? lo];
  });
}

// Hangul: the jamo, the compatibility jamo, both jamo extensions and the
// syllables.
const HANGUL: Array<[number, number]> = [
  [0x1100, 0x11ff],
  [0x3130, 0x318f],
  [0xa960, 0xa97f],
  [0xac00, 0xd7ff],
];

export function coversHangul(face: FontFace): boolean {
  return unicodeRanges(face.unicodeRange).some(([lo, hi]) =>
    HANGUL.some(([a, b]) => lo <= b && hi >= a),
  );
}

const FONT_PLANS: FontPlan[] = [
  ...[400, 500, 600, 700].map((w): FontPlan => ({
    pkg: "@fontsource/inter",
    css: `${w}.css`,
    family: "Inter",
    weight: String(w),
    style: "normal",
    subsets: ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "vietnamese"],
    name: (s) => (s === "latin" ? `inter-${w}.woff2` : `inter-${w}-${s}.woff2`),
  })),
  {
    pkg: "@fontsource/cascadia-code",
    css: "400.css",
    family: "CascadiaMono",
    weight: "400",
    style: "normal",
    subsets: ["latin", "latin-ext", "symbols2", "cyrillic"],
    name: (s) => (s === "latin" ? "CascadiaMono-Regular.woff2" : `CascadiaMono-Regular-${s}.woff2`),
  },
  {
    // One weight serves 400 to 500, as a single file would.
    pkg: "@fontsource/noto-sans-sc",
    css: "500.css",
    family: "Noto Sans SC",
    weight: "400 500",
    style: "normal",
    name: (s) => `noto-sans-sc-500-${s}.woff2`,
  },
  {
    // The Chinese face has no Hangul. Korean's own face comes after it in
    // every stack, so only its pieces that hold Hangul are needed: the
    // ideographs and Latin they also carry are drawn by the faces before it.
    pkg: "@fontsource/noto-sans-kr",
    css: "500.css",
    family: "Noto Sans KR",
    weight: "400 500",
    style: "normal",
    keep: coversHangul,
    name: (s) => `noto-sans-kr-500-${s}.woff2`,
  },
  {
    pkg: "@fontsource/lora",
    css: "500-italic.css",
    family: "Lora",
    weight: "500",
    style: "italic",
    subsets: ["latin", "latin-ext"],
    name: (s) => `lora-italic-500-${s}.woff2`,
  },
];

export function collectFonts(): { files: AssetMap; css: string } {
  const files: AssetMap = new Map();
  const rules: string[] = [];
  for (const plan of FONT_PLANS) {
    const faces = readFontsourceFaces(plan.pkg, plan.css);
    const wanted = plan.subsets ?? faces.filter((f) => plan.keep?.(f) ?? true).map((f) => f.subset);
    for (const subset of wanted) {
      const face = faces.find((f) => f.subset === subset);
      if (!face) throw new Error(`page assets: ${plan.pkg} ${plan.css} has no ${subset} subset`);
      const out = plan.name(subset);
      files.set(`fonts/${out}`, readFileSync(pkgFile(plan.pkg, `files/${face.file}`)));
      rules.push(
        `@font-face {\n  font-family: "${plan.family}";\n  font-style: ${plan.style};\n` +
          `  font-display: swap;\n  font-weight: ${plan.weight};\n` +
          `  src: url("/fonts/${out}") format("woff2");\n  unicode-range: ${face.unicodeRange};\n}`,
      );
    }
  }
  return { files, css: rules.join("\n\n") + "\n" };
}

// ---------------------------------------------------------------------------
// Icons

interface IconifyIcon {
  body: string;
  width?: number;
  height?: number;
  left?: number;
  top?: number;
}

interface IconifySet {
  prefix: string;
  icons: Record<string, IconifyIcon>;
  aliases?: Record<string, { parent: string } & Record<string, unknown>>;
  width?: number;
  height?: number;
}

interface IconifyInfo {
  name: string;
  author: { name: string; url?: string };
  license: { title: string; spdx?: string; url?: string };
  version?: string;
}

const sets = new Map<string, IconifySet>();
function loadSet(set: string): IconifySet {
  let s = sets.get(set);
  if (!s) {
    s = JSON.parse(
      readFileSync(pkgFile(`@iconify-json/${set}`, "icons.json"), "utf8"),
    ) as IconifySet;
    sets.set(set, s);
  }
  return s;
}

function loadInfo(set: string): IconifyInfo {
  return JSON.parse(readFileSync(pkgFile(`@iconify-json/${set}`, "info.json"), "utf8"));
}

/** One icon as a standalone SVG document. */
export function iconSvg(set: string, name: string, colour?: string): string {
  const s = loadSet(set);
  let icon = s.icons[name];
  const alias = s.aliases?.[name];
  if (!icon && alias) {
    const extra = Object.keys(alias).filter((k) => k !== "parent");
    if (extra.length) throw new Error(`page assets: ${set}:${name} is a transformed alias`);
    icon = s.icons[alias.parent];
  }
  if (!icon) throw new Error(`page assets: icon ${set}:${name} not found`);
  const w = icon.width ?? s.width ?? 16;
  const h = icon.height ?? s.height ?? 16;
  const body = colour ? icon.body.replace(/currentColor/g, colour) : icon.body;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" ` +
    `viewBox="${icon.left ?? 0} ${icon.top ?? 0} ${w} ${h}">${body}</svg>\n`
  );
}

function mochaRecolour(svg: string): string {
  const { flavors } = require("@catppuccin/palette") as {
    flavors: Record<string, { colors: Record<string, { hex: string }> }>;
  };
  const from = flavors.macchiato.colors;
  const to = flavors.mocha.colors;
  const map = new Map<string, string>();
  for (const key of Object.keys(from))
    map.set(from[key].hex.toLowerCase(), to[key].hex.toLowerCase());
  return svg.replace(/#[0-9a-fA-F]{6}\b/g, (hex) => map.get(hex.toLowerCase()) ?? hex);
}

const OWN_LABELS: Partial<Record<IconFile, string>> = {
  c: "C",
  cpp: "C++",
  css: "CSS",
  go: "GO",
  html: "HTML",
  java: "JAVA",
  js: "JS",
  json: "{ }",
  jsx: "JSX",
  md: "MD",
  py: "PY",
  rs: "RS",
  sh: "$_",
  toml: "TOML",
  ts: "TS",
  tsx: "TSX",
};

/** The product's own icon set: drawn here, no outside artwork. */
export function ownIconSvg(file: IconFile): string {
  const colour = FILE_COLOURS[file];
  const head = `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">`;
  if (file === "folder-closed")
    return `${head}<path d="M2.5 6.5a2 2 0 0 1 2-2h4.6l2 2h8.4a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-15a2 2 0 0 1-2-2z" fill="${colour}"/><path d="M2.5 9h19" stroke="#00000026" stroke-width="1"/></svg>\n`;
  if (file === "folder-open")
    return `${head}<path d="M2.5 6.5a2 2 0 0 1 2-2h4.6l2 2h8.4a2 2 0 0 1 2 2v1H7.2a2 2 0 0 0-1.9 1.4L2.5 19z" fill="${colour}" opacity="0.75"/><path d="M5.3 10.9a2 2 0 0 1 1.9-1.4h15.3l-2.6 8.6a2 2 0 0 1-1.9 1.4H2.5z" fill="${colour}"/></svg>\n`;
  const page = `<path d="M6 2.5h8.5l5 5v13a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1v-17a1 1 0 0 1 1-1z" fill="#8b8f96" fill-opacity="0.18" stroke="#8b8f96" stroke-width="1"/><path d="M14.5 2.5v5h5" fill="none" stroke="#8b8f96" stroke-width="1"/>`;
  const label = OWN_LABELS[file];
  if (!label) return `${head}${page}</svg>\n`;
  const size = label.length >= 4 ? 5 : label.length === 3 ? 6 : 7.5;
  return (
    `${head}${page}<rect x="3" y="12" width="15" height="8" rx="1.5" fill="${colour}"/>` +
    `<text x="10.5" y="18" text-anchor="middle" font-family="Inter, Arial, sans-serif" ` +
    `font-weight="700" font-size="${size}" fill="#fff">${label.replace(/&/g, "&amp;").replace(/</g, "&lt;")}</text></svg>\n`
  );
}

export function collectIconThemes(): AssetMap {
  const files: AssetMap = new Map();
  const credits = new Map<string, string[]>();
  for (const theme of ICON_THEMES) {
    for (const file of ICON_FILE_NAMES) {
      const src = theme.icons[file];
      let svg = iconSvg(src.set, src.name, theme.tint ? FILE_COLOURS[file] : undefined);
      if (theme.recolour === "catppuccin-mocha") svg = mochaRecolour(svg);
      files.set(`icons/themes/${theme.id}/${file}.svg`, svg);
      const list = credits.get(src.set) ?? [];
      if (!list.includes(theme.id)) list.push(theme.id);
      credits.set(src.set, list);
    }
  }
  for (const file of ICON_FILE_NAMES)
    files.set(`icons/themes/${OWN_THEME_ID}/${file}.svg`, ownIconSvg(file));

  const lines = [
    "# File-icon themes: sources and licences",
    "",
    "The icons under this folder come from these npm packages (Iconify's JSON",
    "editions of the original sets). Colours of single-colour sets were fixed",
    "for display as images; the catppuccin-mocha set was recoloured from the",
    "Macchiato to the Mocha palette (@catppuccin/palette, MIT).",
    "",
  ];
  for (const [set, themes] of [...credits.entries()].sort()) {
    const info = loadInfo(set);
    lines.push(
      `- ${info.name} (@iconify-json/${set}${info.version ? `, ${info.version}` : ""}) by ` +
        `${info.author.name}${info.author.url ? ` <${info.author.url}>` : ""}; licence ` +
        `${info.license.title}${info.license.url ? ` <${info.license.url}>` : ""}; used in: ${themes.join(", ")}.`,
    );
  }
  lines.push(`- ${OWN_THEME_ID}: drawn for this program.`, "");
  files.set("icons/themes/ATTRIBUTION.md", lines.join("\n"));
  return files;
}

// ---------------------------------------------------------------------------
// Tool logos of outside tools (the program's own images live in public/).

const SVG_LOGOS: Array<[string, string]> = [
  ["claude.svg", "claude-color.svg"],
  ["codex.svg", "codex-color.svg"],
  ["gemini.svg", "gemini-color.svg"],
  ["qwen.svg", "qwen-color.svg"],
  ["openclaw.svg", "openclaw-color.svg"],
];

const PNG_LOGOS: Array<[string, string]> = [
  ["opencode.png", "dark/opencode.png"],
  ["hermes.png", "dark/hermesagent.png"],
  ["terminal-macos.png", "dark/apple.png"],
];

export function collectToolLogos(): AssetMap {
  const files: AssetMap = new Map();
  for (const [out, src] of SVG_LOGOS)
    files.set(
      `icons/tools/${out}`,
      readFileSync(pkgFile("@lobehub/icons-static-svg", `icons/${src}`)),
    );
  for (const [out, src] of PNG_LOGOS)
    files.set(`icons/tools/${out}`, readFileSync(pkgFile("@lobehub/icons-static-png", src)));
  files.set("icons/tools/terminal-powershell.svg", iconSvg("vscode-icons", "file-type-powershell"));
  return files;
}

// ---------------------------------------------------------------------------

/** The style sheet with the @font-face rules, linked first from the entry page. */
export const FONT_SHEET = "fonts/fonts.css";

// ---------------------------------------------------------------------------
// The DOS emulator: its loader script (which defines the global `emulators`)
// and the DOSBox and libzip WebAssembly builds it starts, served from the
// embedded assets so that no game needs the network for its engine.

export const EMULATORS_DIR = "js-dos/emulators";
const EMULATOR_FILES = ["emulators.js", "wdosbox.js", "wdosbox.wasm", "wlibzip.js", "wlibzip.wasm"];

export function collectEmulators(): AssetMap {
  const files: AssetMap = new Map();
  for (const name of EMULATOR_FILES)
    files.set(`${EMULATORS_DIR}/${name}`, readFileSync(pkgFile("emulators", `dist/${name}`)));
  return files;
}

const MIME: Record<string, string> = {
  ".js": "text/javascript; charset=utf-8",
  ".wasm": "application/wasm",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".md": "text/markdown; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export function pageAssets(): Plugin {
  let cache: AssetMap | null = null;
  const all = () => {
    if (!cache) {
      const fonts = collectFonts();
      cache = new Map([
        ...fonts.files,
        [FONT_SHEET, fonts.css],
        ...collectIconThemes(),
        ...collectToolLogos(),
        ...collectEmulators(),
      ]);
    }
    return cache;
  };
  return {
    name: "zorvik-page-assets",
    // The font sheet stays a plain file with fixed font paths, outside the
    // bundler's CSS pipeline, which would try to resolve and rename them.
    transformIndexHtml: {
      order: "post",
      handler: () => [
        {
          tag: "link",
          attrs: { rel: "stylesheet", href: `/${FONT_SHEET}` },
          injectTo: "head",
        },
      ],
    },
    generateBundle() {
      for (const [fileName, source] of all()) this.emitFile({ type: "asset", fileName, source });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const url = decodeURIComponent((req.url ?? "").split("?")[0]).replace(/^\//, "");
        const body = all().get(url);
        if (body === undefined) return next();
        res.setHeader("Content-Type", MIME[path.extname(url)] ?? "application/octet-stream");
        res.end(body);
      });
    },
  };
}
