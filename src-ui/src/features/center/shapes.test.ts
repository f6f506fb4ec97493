// The shape rules as the style sheets apply them: each case builds the real
// markup, puts the shape on the root element and resolves which declarations
// win for an element (selectors matched by the DOM, the winner chosen by
// specificity and then source order).
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { SHAPE_IDS } from "../../base/ids";

interface Rule {
  selector: string;
  decls: Record<string, string>;
  order: number;
}

function cssFiles(dir: string): string[] {
  return readdirSync(dir)
    .sort()
    .flatMap((name) => {
      const full = path.join(dir, name);
      if (statSync(full).isDirectory()) return cssFiles(full);
      return name.endsWith(".css") ? [full] : [];
    });
}

/** Top-level rules only: media blocks (reduced motion) are left out. */
function parse(text: string, rules: Rule[]) {
  const clean = text.replace(/\/\*[\s\S]*?\*\//g, "");
  let i = 0;
  while (i < clean.length) {
    const open = clean.indexOf("{", i);
    if (open < 0) break;
    const head = clean.slice(i, open).trim();
    let depth = 1;
    let j = open + 1;
    while (depth > 0 && j < clean.length) {
      if (clean[j] === "{") depth++;
      else if (clean[j] === "}") depth--;
      j++;
    }
    if (!head.startsWith("@")) {
      const decls: Record<string, string> = {};
      for (const d of clean.slice(open + 1, j - 1).split(";")) {
        const k = d.indexOf(":");
        if (k > 0)
          decls[d.slice(0, k).trim()] = d
            .slice(k + 1)
            .trim()
            .replace(/\s+/g, " ");
      }
      for (const selector of head.split(","))
        rules.push({ selector: selector.trim(), decls, order: rules.length });
    }
    i = j;
  }
}

const srcDir = path.resolve(import.meta.dirname, "../..");
const files = cssFiles(srcDir);
const first = ["settings/tokens.css", "app/global.css"].map((f) =>
  files.find((x) => x.endsWith(f)),
) as string[];
const RULES: Rule[] = [];
for (const f of [...first, ...files.filter((x) => !first.includes(x))])
  parse(readFileSync(f, "utf8"), RULES);

function specificity(sel: string): number {
  const ids = (sel.match(/#[\w-]+/g) ?? []).length;
  const classes = (sel.match(/\.[\w-]+|\[[^\]]+\]|:(?!:)[\w-]+/g) ?? []).length;
  const types = (sel.replace(/\[[^\]]*\]/g, "").match(/(^|[\s>+~])[a-z][\w-]*/gi) ?? []).length;
  const pseudoEls = (sel.match(/::[\w-]+/g) ?? []).length;
  return ids * 10000 + classes * 100 + types + pseudoEls;
}

/** The winning declarations for `el` (or its pseudo-element), hovered or not. */
function resolved(
  el: Element,
  opts: { pseudo?: "::before" | "::after"; hover?: boolean } = {},
): Record<string, string> {
  const hits: Array<{ spec: number; order: number; decls: Record<string, string> }> = [];
  for (const r of RULES) {
    let sel = r.selector;
    const pseudo = /::(before|after)$/.exec(sel)?.[0];
    if ((pseudo ?? undefined) !== opts.pseudo) continue;
    if (pseudo) sel = sel.slice(0, -pseudo.length);
    if (sel.includes(":hover")) {
      if (!opts.hover) continue;
      sel = sel.replace(/:hover/g, "");
    }
    let matches = false;
    try {
      matches = el.matches(sel);
    } catch {
      continue; // selectors jsdom cannot evaluate (scroll-bar parts)
    }
    if (matches) hits.push({ spec: specificity(r.selector), order: r.order, decls: r.decls });
  }
  hits.sort((a, b) => a.spec - b.spec || a.order - b.order);
  return Object.assign({}, ...hits.map((h) => h.decls));
}

function mount(shape: string) {
  document.documentElement.setAttribute("data-shape", shape);
  document.documentElement.setAttribute("data-theme", "dark");
  document.body.innerHTML = `
    <div class="center-panel">
      <div class="chrome-tabs-header">
        <div class="chrome-tab"></div>
        <div class="chrome-tab active"></div>
      </div>
      <div class="center-content">
        <div class="launchpad-grid">
          <div class="launchpad-card"></div>
          <div class="launchpad-card disabled"></div>
        </div>
      </div>
    </div>`;
  const q = (s: string) => document.querySelector(s)!;
  return {
    strip: q(".chrome-tabs-header"),
    active: q(".chrome-tab.active"),
    idle: q(".chrome-tab:not(.active)"),
    card: q(".launchpad-card:not(.disabled)"),
    disabled: q(".launchpad-card.disabled"),
  };
}

afterEach(() => {
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("data-shape");
});

describe("shape rules", () => {
  it("only the rounded shapes draw the active tab's curves into the content", () => {
    const curves: Record<string, boolean> = {};
    for (const shape of SHAPE_IDS) {
      const { active } = mount(shape);
      curves[shape] = ["::before", "::after"].every((p) => {
        const d = resolved(active, { pseudo: p as "::before" });
        return d.content !== undefined && d.display !== "none";
      });
    }
    expect(curves).toEqual({ soft: true, slab: true, sharp: false, blade: false, panel: false });
  });

  it("marks the active tab as its shape asks, and no other tab", () => {
    const cases: Array<[string, Record<string, string | undefined>]> = [
      ["soft", { "box-shadow": undefined, border: undefined }],
      [
        "slab",
        {
          "box-shadow":
            "inset 1px 1px 0 var(--shape-edge-light), inset -1px 0 0 var(--shape-edge-dark)",
        },
      ],
      ["sharp", { "box-shadow": "inset 0 1px 0 var(--accent)" }],
      ["blade", { "box-shadow": "inset var(--shape-accent-stripe) 0 0 var(--accent)" }],
      [
        "panel",
        {
          "box-shadow": undefined,
          border: "1px solid var(--border)",
          "border-top-color": "var(--accent)",
          // open towards the content, over the strip's rule
          "border-bottom-color": "var(--bg-terminal)",
          "margin-bottom": "-1px",
        },
      ],
    ];
    for (const [shape, want] of cases) {
      const { active, idle } = mount(shape);
      const got = resolved(active);
      for (const [prop, value] of Object.entries(want))
        expect(got[prop], `${shape} ${prop}`).toBe(value);
      const plain = resolved(idle);
      expect([plain["box-shadow"], plain.border], `${shape}: an inactive tab`).toEqual([
        undefined,
        undefined,
      ]);
    }
  });

  it("'panel' rules the strip off from the content; the other shapes do not", () => {
    for (const shape of SHAPE_IDS)
      expect(resolved(mount(shape).strip)["border-bottom"], shape).toBe(
        shape === "panel" ? "1px solid var(--border)" : undefined,
      );
  });

  it("launchpad cards: 'panel' turns the border to the accent without lifting; others lift", () => {
    for (const shape of SHAPE_IDS) {
      const { card, disabled } = mount(shape);
      const hovered = resolved(card, { hover: true });
      expect(resolved(card).border, shape).toBe("1px solid var(--border-input)");
      if (shape === "panel") {
        expect(hovered["border-color"]).toBe("var(--accent)");
        expect(hovered.transform).toBe("none");
      } else {
        expect(hovered["border-color"], shape).toBeUndefined();
        expect(hovered.transform, shape).toBe("translateY(-1px)");
      }
      const off = resolved(disabled, { hover: true });
      expect(off.transform, `${shape}: disabled`).toBe("none");
      if (shape === "panel") expect(off["border-color"]).toBe("var(--border-input)");
    }
  });

  it("'slab' raises the cards with the edge lights and a soft shadow", () => {
    for (const shape of SHAPE_IDS) {
      const shadow = resolved(mount(shape).card)["box-shadow"];
      if (shape === "slab") {
        expect(shadow).toContain("inset 1px 1px 0 var(--shape-edge-light)");
        expect(shadow).toContain("inset -1px -1px 0 var(--shape-edge-dark)");
        expect(shadow).toMatch(/, 0 2px 8px #[0-9a-f]{8}$/);
      } else expect(shadow, shape).toBeUndefined();
    }
  });

  it("the side panels: 'panel' and 'blade' draw a border towards the centre, 'slab' edge lights", () => {
    for (const shape of SHAPE_IDS) {
      document.documentElement.setAttribute("data-shape", shape);
      document.body.innerHTML = `<aside class="panel panel-left"></aside><main class="panel panel-center"></main><aside class="panel panel-right"></aside>`;
      const left = resolved(document.querySelector(".panel-left")!);
      const right = resolved(document.querySelector(".panel-right")!);
      const bordered = shape === "panel" || shape === "blade";
      expect(left["border-right"], shape).toBe(bordered ? "1px solid var(--border)" : undefined);
      expect(right["border-left"], shape).toBe(bordered ? "1px solid var(--border)" : undefined);
      expect(left["box-shadow"] !== undefined, shape).toBe(shape === "slab");
    }
  });
});
