// How a terminal pane looks, kept apart from React and xterm.js so that it
// can be tested on its own: the background per theme, the palette, the font
// stack and the options xterm.js starts with.

import type { ITerminalOptions, ITheme } from "@xterm/xterm";
import { TERM_COLOR_SCHEMES } from "../settings";

export const TERMINAL_BACKGROUNDS: Readonly<Record<string, string>> = {
  dark: "#1a1917",
  light: "#FAFAF7",
  cappuccino: "#1a1a1a",
  sakura: "#1a1520",
  lavender: "#1a1826",
  mint: "#0f1e1c",
  obsidian: "#0a0a0a",
  cobalt: "#0a1020",
  moss: "#0b1612",
};

export function terminalBackground(theme: string): string {
  return Object.prototype.hasOwnProperty.call(TERMINAL_BACKGROUNDS, theme)
    ? TERMINAL_BACKGROUNDS[theme]
    : "#0c0c0c";
}

const DARK_PALETTE = {
  selectionBackground: "rgba(196,149,106,0.3)",
  black: "#0c0c0c",
  red: "#e07070",
  green: "#7ec77e",
  yellow: "#d4a846",
  blue: "#78a8d4",
  magenta: "#b07cc6",
  cyan: "#5fc4c0",
  white: "#e8e4de",
  brightBlack: "#6b6762",
  foreground: "#e8e4de",
};

const LIGHT_PALETTE = {
  selectionBackground: "rgba(196,149,106,0.25)",
  black: "#2d2c2a",
  red: "#cc3333",
  green: "#2d7a2d",
  yellow: "#8a6000",
  blue: "#2952a3",
  magenta: "#7a3d8a",
  cyan: "#1a6b6b",
  white: "#f4f3ee",
  brightBlack: "#9e9c98",
  foreground: "#2d2c2a",
};

export function buildTerminalTheme(
  theme: string,
  hasBg: boolean,
  isClaude: boolean,
  colorScheme: string,
): ITheme {
  const base = theme === "light" ? LIGHT_PALETTE : DARK_PALETTE;
  const background = hasBg ? "rgba(0,0,0,0)" : terminalBackground(theme);
  const scheme = colorScheme ? TERM_COLOR_SCHEMES.find((s) => s.id === colorScheme) : undefined;
  const foreground = scheme ? scheme.fg : base.foreground;
  return {
    ...base,
    background,
    foreground,
    cursor: isClaude ? background : foreground,
    cursorAccent: background,
  };
}

const NERD_FONTS =
  "'CaskaydiaCove Nerd Font', 'JetBrainsMono Nerd Font', 'MesloLGS NF', 'FiraCode Nerd Font', 'Hack Nerd Font'";

/**
 * The embedded CJK faces, after every monospace face: the monospace faces draw
 * what they have, and Chinese, Japanese and Korean text, which none of them
 * covers, is drawn with them instead of empty boxes when the system has no CJK
 * font (the Chinese face has no Hangul: the Korean one draws it). xterm.js
 * gives those characters two cells whatever the face.
 */
export const CJK_FONT = "'Noto Sans SC', 'Noto Sans KR'";

export function terminalFontFamily(userAgent: string): string {
  const ua = userAgent.toLowerCase();
  let mono: string;
  if (ua.includes("linux"))
    mono = "'Ubuntu Mono', 'Noto Sans Mono', 'DejaVu Sans Mono', 'Liberation Mono'";
  else if (ua.includes("mac")) mono = "ui-monospace, Menlo, Monaco, 'Courier New'";
  else mono = "'Cascadia Mono', Consolas, 'Courier New'";
  return `CascadiaMono, ${NERD_FONTS}, ${mono}, ${CJK_FONT}, monospace`;
}

export function terminalOptions(tool: string, theme: ITheme, userAgent: string): ITerminalOptions {
  return {
    fontSize: 14,
    lineHeight: 1.3,
    letterSpacing: 0,
    fontWeight: "400",
    fontWeightBold: "400",
    fontFamily: terminalFontFamily(userAgent),
    allowTransparency: true,
    customGlyphs: true,
    rescaleOverlappingGlyphs: true,
    cursorStyle: "bar",
    cursorBlink: tool !== "claude",
    scrollback: 5000,
    theme,
  };
}
