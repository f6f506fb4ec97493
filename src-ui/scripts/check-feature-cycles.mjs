// Fails when the page's parts import each other in a loop. A part is one
// folder under src/features, the base (src/base) or the top (src/app). The
// base may import no feature; features may import the base and, one way
// only, another feature through that feature's public entry (its index);
// only main.tsx imports the top, and tests, which may mount what they test
// in the page's real store and reach into any module to stand in for it. Imports are read as text
// (static, dynamic and import.meta.glob), tests included, so a test cannot
// tie two features together either.
//
// Usage: node scripts/check-feature-cycles.mjs [SRC_DIR]

import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const srcDir = resolve(process.argv[2] ?? join(here, "..", "src"));

function sourceFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) out.push(...sourceFiles(full));
    else if (/\.(ts|tsx|mts|mjs|js|jsx)$/.test(name)) out.push(full);
  }
  return out;
}

/** The part a file under src belongs to: "features/<name>", "base", "app", or null for the entry. */
function partOf(file) {
  const parts = relative(srcDir, file).split(sep);
  if (parts[0] === "features" && parts.length > 2) return `features/${parts[1]}`;
  if (parts[0] === "base" || parts[0] === "app") return parts[0];
  return null;
}

// import x from "y"; import "y"; export ... from "y"; import("y"); import.meta.glob("y" or ["y", ...])
const SPECIFIER =
  /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)["']([^"']+)["']|import\.meta\.glob\s*\(\s*(\[[^\]]*\]|["'][^"']+["'])/g;

function specifiersOf(text) {
  const out = [];
  for (const m of text.matchAll(SPECIFIER)) {
    if (m[1] !== undefined) out.push(m[1]);
    else for (const s of m[2].matchAll(/["']([^"']+)["']/g)) out.push(s[1].replace(/^!/, ""));
  }
  return out;
}

/** Whether an import from one feature into another names that feature's index. */
function throughIndex(target, to) {
  const rel = relative(join(srcDir, to), target);
  return rel === "" || /^index(\.tsx?)?$/.test(rel);
}

/**
 * Edges between parts: Map from part to Map of imported part to an example
 * "file -> specifier"; `edges.bypass` lists the feature imports that pass a
 * feature's index.
 */
export function partGraph(dir = srcDir) {
  const edges = new Map();
  edges.bypass = [];
  for (const file of sourceFiles(dir)) {
    const from = partOf(file);
    const isTest = /\.test\.[^.]+$/.test(file);
    for (const spec of specifiersOf(readFileSync(file, "utf8"))) {
      if (!spec.startsWith(".")) continue;
      if (isTest && partOf(resolve(dirname(file), spec)) === "app") continue;
      const target = resolve(dirname(file), spec);
      const to = partOf(target.includes("*") ? join(target, "x") : target);
      if (from === null || to === null || to === from) continue;
      if (!isTest && from.startsWith("features/") && to.startsWith("features/")) {
        if (!throughIndex(target, to)) edges.bypass.push(`${relative(dir, file)} -> ${spec}`);
      }
      if (!edges.has(from)) edges.set(from, new Map());
      const m = edges.get(from);
      if (!m.has(to)) m.set(to, `${relative(dir, file)} -> ${spec}`);
    }
  }
  return edges;
}

/** Every rule broken: imports out of the base into a feature or the top, into the top, and loops. */
export function problems(edges) {
  const found = (edges.bypass ?? []).map((why) => `past a feature's index: ${why}`);
  for (const [from, tos] of edges) {
    for (const [to, why] of tos) {
      if (from === "base") found.push(`the base imports ${to}: ${why}`);
      else if (to === "app") found.push(`${from} imports the top: ${why}`);
    }
  }
  // Loops: a depth-first search that reports each cycle once, by its path.
  const state = new Map();
  const stack = [];
  const visit = (node) => {
    state.set(node, "open");
    stack.push(node);
    for (const next of (edges.get(node) ?? new Map()).keys()) {
      if (state.get(next) === "open") {
        const loop = stack.slice(stack.indexOf(next)).concat(next);
        const steps = loop.slice(1).map((to, i) => edges.get(loop[i]).get(to));
        found.push(`import loop ${loop.join(" -> ")} (${steps.join("; ")})`);
      } else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(node, "done");
  };
  for (const node of [...edges.keys()].sort()) if (!state.has(node)) visit(node);
  return found;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const found = problems(partGraph());
  for (const p of found) console.error(p);
  if (found.length > 0) process.exit(1);
}
