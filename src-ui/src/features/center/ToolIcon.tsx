// The logo or icon of a tool key, drawn 1em square and never shrunk. Outside
// tools use their own marks (shipped by npm packages, emitted under
// /icons/tools); the program's own kinds of tab are small drawings here.

import type { CSSProperties, ReactNode } from "react";
import { BrandMark } from "../left-panel/BrandMark";

const box: CSSProperties = {
  width: "1em",
  height: "1em",
  flexShrink: 0,
  display: "inline-block",
  verticalAlign: "middle",
};
const imageStyle: CSSProperties = { ...box, objectFit: "cover" };
const roundedImage: CSSProperties = { ...imageStyle, borderRadius: "0.18em" };

const SVG_LOGOS = new Set(["claude", "codex", "gemini", "qwen", "openclaw"]);

/** The terminal image for this platform, chosen from the user-agent text. */
export function terminalImage(userAgent: string): string {
  const ua = userAgent.toLowerCase();
  if (ua.includes("win")) return "/icons/tools/terminal-powershell.svg";
  if (ua.includes("mac")) return "/icons/tools/terminal-macos.png";
  return "/icons/tools/terminal-linux.png";
}

function Img({ src, style }: { src: string; style: CSSProperties }) {
  return (
    <img
      className="tool-icon"
      src={src}
      alt=""
      style={style}
      loading="eager"
      decoding="sync"
      draggable={false}
    />
  );
}

function Svg({ children, label }: { children: ReactNode; label: string }) {
  return (
    <svg
      className="tool-icon"
      data-icon={label}
      viewBox="0 0 16 16"
      style={{ ...box, color: "var(--accent)" }}
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

const outline = { fill: "none", stroke: "currentColor", strokeWidth: 1.4 } as const;

export function ToolIcon({ tool, active = false }: { tool: string | null; active?: boolean }) {
  if (tool === null)
    return (
      <svg
        className="tool-icon"
        data-icon="new-tab"
        viewBox="0 0 16 16"
        style={{ ...box, color: active ? "var(--accent)" : "currentColor" }}
        aria-hidden="true"
      >
        <path d="M8 3v10M3 8h10" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
      </svg>
    );
  if (SVG_LOGOS.has(tool)) return <Img src={`/icons/tools/${tool}.svg`} style={imageStyle} />;
  switch (tool) {
    case "opencode":
      return <Img src="/icons/tools/opencode.png" style={roundedImage} />;
    case "hermes":
      return <Img src="/icons/tools/hermes.png" style={roundedImage} />;
    case "lumzid":
    case "insights_prerun":
      return <Img src="/icons/tools/lumzid.png" style={imageStyle} />;
    case "terminal":
    case "remote":
      return (
        <Img
          src={terminalImage(typeof navigator !== "undefined" ? navigator.userAgent : "")}
          style={imageStyle}
        />
      );
    case "installer":
      return (
        <span className="tool-icon" style={{ ...box, color: "var(--accent)", lineHeight: 0 }}>
          <BrandMark size={16} />
        </span>
      );
    case "multi-agent":
      return (
        <Svg label={tool}>
          <rect x="2" y="2" width="12" height="12" rx="1.5" {...outline} />
          <path d="M8 2v12M2 8h12" {...outline} />
        </Svg>
      );
    case "three-agent":
      return (
        <Svg label={tool}>
          <rect x="2" y="2" width="12" height="12" rx="1.5" {...outline} />
          <path d="M6 2v12M10 2v12" {...outline} />
        </Svg>
      );
    case "two-agent":
      return (
        <Svg label={tool}>
          <rect x="2" y="2" width="12" height="12" rx="1.5" {...outline} />
          <path d="M8 2v12" {...outline} />
        </Svg>
      );
    case "four-split":
      return (
        <Svg label={tool}>
          <rect x="2" y="2" width="5.4" height="5.4" rx="1" fill="currentColor" />
          <rect x="8.6" y="2" width="5.4" height="5.4" rx="1" fill="currentColor" />
          <rect x="2" y="8.6" width="5.4" height="5.4" rx="1" fill="currentColor" />
          <rect x="8.6" y="8.6" width="5.4" height="5.4" rx="1" fill="currentColor" />
        </Svg>
      );
    case "three-split":
      return (
        <Svg label={tool}>
          <rect x="2" y="2" width="3.3" height="12" rx="1" fill="currentColor" />
          <rect x="6.35" y="2" width="3.3" height="12" rx="1" fill="currentColor" />
          <rect x="10.7" y="2" width="3.3" height="12" rx="1" fill="currentColor" />
        </Svg>
      );
    case "two-split":
      return (
        <Svg label={tool}>
          <rect x="2" y="2" width="5.4" height="12" rx="1" fill="currentColor" />
          <rect x="8.6" y="2" width="5.4" height="12" rx="1" fill="currentColor" />
        </Svg>
      );
    case "hyper-agent":
      return (
        <Svg label={tool}>
          <path d="M8 8L3.6 3.6M8 8l4.4-4.4M8 8l-4.4 4.4M8 8l4.4 4.4" {...outline} />
          <circle cx="2.8" cy="2.8" r="1.6" {...outline} />
          <circle cx="13.2" cy="2.8" r="1.6" {...outline} />
          <circle cx="2.8" cy="13.2" r="1.6" {...outline} />
          <circle cx="13.2" cy="13.2" r="1.6" {...outline} />
          <circle cx="8" cy="8" r="2" fill="currentColor" />
        </Svg>
      );
    case "history":
      return (
        <Svg label={tool}>
          <circle cx="8" cy="8" r="5.8" {...outline} />
          <path d="M8 4.8V8l2.2 1.6" {...outline} strokeLinecap="round" />
        </Svg>
      );
    default:
      return (
        <Svg label="unknown">
          <rect x="2" y="3" width="12" height="10" rx="1.5" {...outline} />
        </Svg>
      );
  }
}
