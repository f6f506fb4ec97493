import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MOTION_PAUSED_CLASS, installMotionGate } from "./motion";

const paused = () => document.documentElement.classList.contains(MOTION_PAUSED_CLASS);

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("motion gate", () => {
  let stop: (() => void) | null = null;
  beforeEach(() => setVisibility("visible"));
  afterEach(() => {
    stop?.();
    stop = null;
    setVisibility("visible");
  });

  it("pauses while the window is unfocused or hidden, and resumes only when both end", () => {
    stop = installMotionGate();
    window.dispatchEvent(new FocusEvent("focus"));
    expect(paused()).toBe(false);

    window.dispatchEvent(new FocusEvent("blur"));
    expect(paused()).toBe(true);
    setVisibility("hidden");
    window.dispatchEvent(new FocusEvent("focus"));
    expect(paused()).toBe(true); // focused but hidden
    setVisibility("visible");
    expect(paused()).toBe(false);

    setVisibility("hidden");
    expect(paused()).toBe(true);
    setVisibility("visible");
    expect(paused()).toBe(false);
  });

  it("ignores focus moving between elements inside the page", () => {
    stop = installMotionGate();
    window.dispatchEvent(new FocusEvent("focus"));
    const a = document.createElement("input");
    const b = document.createElement("input");
    document.body.append(a, b);
    a.focus();
    b.focus();
    a.dispatchEvent(new FocusEvent("blur", { bubbles: true }));
    expect(paused()).toBe(false);
    a.remove();
    b.remove();
  });

  it("starts from the document's focus and clears the class when stopped", () => {
    const hasFocus = document.hasFocus;
    document.hasFocus = () => false;
    try {
      stop = installMotionGate();
    } finally {
      document.hasFocus = hasFocus;
    }
    expect(paused()).toBe(true);
    stop();
    stop = null;
    expect(paused()).toBe(false);
    window.dispatchEvent(new FocusEvent("blur"));
    expect(paused()).toBe(false);
  });
});

// ---- the style sheets

interface Rule {
  selectors: string[];
  body: string;
  media: string | null;
}

/** Flat rules of a sheet, with the @media condition they sit in. */
function parseRules(text: string): Rule[] {
  const clean = text.replace(/\/\*[\s\S]*?\*\//g, "");
  const out: Rule[] = [];
  const walk = (src: string, media: string | null) => {
    let i = 0;
    while (i < src.length) {
      const open = src.indexOf("{", i);
      if (open < 0) break;
      const head = src.slice(i, open).trim();
      let depth = 1;
      let j = open + 1;
      while (j < src.length && depth > 0) {
        if (src[j] === "{") depth++;
        else if (src[j] === "}") depth--;
        j++;
      }
      const body = src.slice(open + 1, j - 1);
      if (head.startsWith("@media")) walk(body, head.slice(6).trim());
      else if (!head.startsWith("@")) {
        out.push({ selectors: head.split(",").map((s) => s.trim()), body, media });
      }
      i = j;
    }
  };
  walk(clean, null);
  return out;
}

function cssFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return cssFiles(full);
    return name.endsWith(".css") ? [full] : [];
  });
}

const srcDir = path.resolve(import.meta.dirname, "..");
const rules = cssFiles(srcDir).flatMap((file) =>
  parseRules(readFileSync(file, "utf8")).map((r) => ({ ...r, file: path.relative(srcDir, file) })),
);
const looping = rules.filter((r) => r.media === null && /\binfinite\b/.test(r.body));
const REDUCED = "(prefers-reduced-motion: reduce)";

function el(html: string, select: string): Element {
  const host = document.createElement("div");
  host.innerHTML = html;
  return host.querySelector(select)!;
}

describe("looping animations", () => {
  it("exist (the scan finds the sheets)", () => {
    expect(looping.length).toBeGreaterThan(0);
  });

  it("each one is switched off under reduced motion", () => {
    const off = rules.filter((r) => r.media === REDUCED && /animation:\s*none/.test(r.body));
    const offSelectors = new Set(off.flatMap((r) => r.selectors));
    for (const r of looping)
      for (const s of r.selectors) expect(offSelectors.has(s), `${r.file}: ${s}`).toBe(true);
  });

  it("every animation pauses while the window is unfocused or hidden", () => {
    const gate = rules.find((r) => r.selectors.includes(`:root.${MOTION_PAUSED_CLASS} *`));
    expect(gate?.body).toMatch(/animation-play-state:\s*paused\s*!important/);
    expect(gate?.selectors).toEqual(
      expect.arrayContaining([
        `:root.${MOTION_PAUSED_CLASS} *::before`,
        `:root.${MOTION_PAUSED_CLASS} *::after`,
      ]),
    );
  });

  it("an idle tab's dots and the brand mark do not loop; a busy tab's dots do", () => {
    const dot = (status: string) =>
      el(
        `<span class="tab-status-grid status-${status}"><span class="tab-status-dot"></span></span>`,
        ".tab-status-dot",
      );
    const brand = el(
      `<span class="brand-mark"><span class="brand-mark__rise"><i></i></span></span>`,
      ".brand-mark__rise i",
    );
    const loops = (e: Element) => looping.some((r) => r.selectors.some((s) => e.matches(s)));
    expect(loops(dot("idle"))).toBe(false);
    expect(loops(brand)).toBe(false);
    for (const busy of ["executing", "thinking", "waiting", "compacting", "error"])
      expect(loops(dot(busy)), busy).toBe(true);
  });
});
