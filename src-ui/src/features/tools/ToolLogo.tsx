// The logo of a tool key, drawn 1em square and never shrunk: the outside
// tools' own marks, the program's own images and glyphs for the grid kinds.

import { useMemo, useState, type CSSProperties } from "react";
import claudeSvg from "@lobehub/icons-static-svg/icons/claude-color.svg?raw";
import codexSvg from "@lobehub/icons-static-svg/icons/codex-color.svg?raw";
import geminiSvg from "@lobehub/icons-static-svg/icons/gemini-color.svg?raw";
import qwenSvg from "@lobehub/icons-static-svg/icons/qwen-color.svg?raw";
import openclawSvg from "@lobehub/icons-static-svg/icons/openclaw-color.svg?raw";
import { BrandMark } from "../../base/BrandMark";
import { AGENTS } from "../../base/tools";
import "./toolLogo.css";

// The icon package's marks the tool table names, by their names there.
const ICONS: Record<string, string> = {
  "claude-color": claudeSvg,
  "codex-color": codexSvg,
  "gemini-color": geminiSvg,
  "qwen-color": qwenSvg,
  "openclaw-color": openclawSvg,
};

const INLINE: Record<string, string> = Object.fromEntries(
  AGENTS.flatMap((a) => ("svg" in a.logo ? [[a.key, ICONS[a.logo.svg]]] : [])),
);

/**
 * The mark `svg` with every id it declares renamed with `suffix`, and every
 * reference to one (`url(#id)`, `href="#id"`) renamed alike. The package's
 * marks find their gradients by id, the same id in every copy: a document
 * holding several copies has each reference resolve to the first, and once
 * that copy leaves the page (a pin changed, a tab closed) the others lose
 * their fills. An id the mark does not declare is left as it is.
 */
export function uniqueSvgIds(svg: string, suffix: string): string {
  const ids = new Set(Array.from(svg.matchAll(/\sid="([^"]+)"/g), (m) => m[1]));
  if (ids.size === 0) return svg;
  const renamed = (id: string) => (ids.has(id) ? `${id}-${suffix}` : id);
  return svg
    .replace(/(\sid=")([^"]+)(")/g, (_, a: string, id: string, b: string) => a + renamed(id) + b)
    .replace(
      /url\(\s*(['"]?)#([^'")\s]+)\1\s*\)/g,
      (_, q: string, id: string) => `url(${q}#${renamed(id)}${q})`,
    )
    .replace(
      /(\s(?:xlink:)?href=")#([^"]+)(")/g,
      (_, a: string, id: string, b: string) => `${a}#${renamed(id)}${b}`,
    );
}

let copies = 0;

/** One copy of a package mark, with ids of its own for as long as it is on the page. */
function InlineMark({ tool, svg }: { tool: string; svg: string }) {
  const [copy] = useState(() => `logo${++copies}`);
  const html = useMemo(() => uniqueSvgIds(svg, copy), [svg, copy]);
  return <span className="tool-logo" data-tool={tool} dangerouslySetInnerHTML={{ __html: html }} />;
}

/** The terminal image for the platform named in a user-agent text. */
export function terminalImage(userAgent: string): string {
  const ua = userAgent.toLowerCase();
  if (ua.includes("win")) return "/icons/tools/terminal-powershell.svg";
  if (ua.includes("mac")) return "/icons/tools/terminal-macos.png";
  return "/icons/tools/terminal-linux.png";
}

const IMAGES: Record<string, { src: string; rounded: boolean; mono?: boolean }> = {
  ...Object.fromEntries(
    AGENTS.flatMap((a) =>
      "image" in a.logo
        ? [[a.key, { src: a.logo.image, rounded: a.logo.rounded, mono: a.logo.mono }]]
        : [],
    ),
  ),
  lumzid: { src: "/icons/tools/lumzid.png", rounded: false },
};

function Glyph({ children, style }: { children: React.ReactNode; style?: CSSProperties }) {
  return (
    <svg className="tool-logo__svg" viewBox="0 0 16 16" aria-hidden="true" style={style}>
      {children}
    </svg>
  );
}

function glyphFor(tool: string) {
  const stroke = { fill: "none", stroke: "var(--accent)", strokeWidth: 1.4 } as const;
  const fill = { fill: "var(--accent)" } as const;
  switch (tool) {
    case "multi-agent":
      return (
        <Glyph>
          <rect x="1.5" y="1.5" width="13" height="13" rx="1.5" {...stroke} />
          <path d="M8 1.5v13M1.5 8h13" {...stroke} />
        </Glyph>
      );
    case "three-agent":
      return (
        <Glyph>
          <rect x="1.5" y="1.5" width="13" height="13" rx="1.5" {...stroke} />
          <path d="M5.8 1.5v13M10.2 1.5v13" {...stroke} />
        </Glyph>
      );
    case "two-agent":
      return (
        <Glyph>
          <rect x="1.5" y="1.5" width="13" height="13" rx="1.5" {...stroke} />
          <path d="M8 1.5v13" {...stroke} />
        </Glyph>
      );
    case "four-split":
      return (
        <Glyph>
          <rect x="1" y="1" width="6.2" height="6.2" rx="1" {...fill} />
          <rect x="8.8" y="1" width="6.2" height="6.2" rx="1" {...fill} />
          <rect x="1" y="8.8" width="6.2" height="6.2" rx="1" {...fill} />
          <rect x="8.8" y="8.8" width="6.2" height="6.2" rx="1" {...fill} />
        </Glyph>
      );
    case "three-split":
      return (
        <Glyph>
          <rect x="1" y="1" width="3.8" height="14" rx="1" {...fill} />
          <rect x="6.1" y="1" width="3.8" height="14" rx="1" {...fill} />
          <rect x="11.2" y="1" width="3.8" height="14" rx="1" {...fill} />
        </Glyph>
      );
    case "two-split":
      return (
        <Glyph>
          <rect x="1" y="1" width="6.2" height="14" rx="1" {...fill} />
          <rect x="8.8" y="1" width="6.2" height="14" rx="1" {...fill} />
        </Glyph>
      );
    case "hyper-agent":
      return (
        <Glyph>
          <path
            d="M8 8 3.6 3.6M8 8l4.4-4.4M8 8l-4.4 4.4M8 8l4.4 4.4"
            {...stroke}
            strokeWidth={1.1}
          />
          <circle cx="8" cy="8" r="2.2" {...fill} />
          <circle cx="2.8" cy="2.8" r="1.6" {...stroke} strokeWidth={1.1} />
          <circle cx="13.2" cy="2.8" r="1.6" {...stroke} strokeWidth={1.1} />
          <circle cx="2.8" cy="13.2" r="1.6" {...stroke} strokeWidth={1.1} />
          <circle cx="13.2" cy="13.2" r="1.6" {...stroke} strokeWidth={1.1} />
        </Glyph>
      );
    default:
      return null;
  }
}

export function ToolLogo({ tool, active = false }: { tool: string | null; active?: boolean }) {
  if (tool === null) {
    return (
      <span className="tool-logo" data-tool="">
        <svg className="tool-logo__svg" viewBox="0 0 16 16" aria-hidden="true">
          <path
            d="M8 2.5v11M2.5 8h11"
            fill="none"
            stroke={active ? "var(--accent)" : "currentColor"}
            strokeWidth="1.5"
            strokeLinecap="round"
          />
        </svg>
      </span>
    );
  }
  const inline = INLINE[tool];
  if (inline) return <InlineMark tool={tool} svg={inline} />;
  const image =
    tool === "terminal"
      ? { src: terminalImage(navigator.userAgent), rounded: false }
      : IMAGES[tool];
  // A one-colour mark (white in its file) is its image's shape filled with
  // the text colour: a white image vanished on the light theme.
  if (image?.mono)
    return (
      <span className="tool-logo" data-tool={tool}>
        <span
          className="tool-logo__mask"
          style={{
            WebkitMaskImage: `url("${image.src}")`,
            maskImage: `url("${image.src}")`,
            backgroundColor: "currentColor",
          }}
        />
      </span>
    );
  if (image)
    return (
      <span className="tool-logo" data-tool={tool}>
        <img
          className={`tool-logo__img${image.rounded ? " tool-logo__img--rounded" : ""}`}
          src={image.src}
          alt=""
          loading="eager"
          decoding="sync"
          draggable={false}
        />
      </span>
    );
  if (tool === "installer")
    return (
      <span className="tool-logo tool-logo--accent" data-tool={tool}>
        <BrandMark size={16} />
      </span>
    );
  const glyph = glyphFor(tool);
  return (
    <span className="tool-logo" data-tool={tool}>
      {glyph}
    </span>
  );
}
