// What `make run` and `make test` compile, read from the build tree the
// Makefile's own configure step makes (CMake's file API): `make run` compiles
// what the window needs and nothing of the tests or benchmarks, `make test`
// compiles those too, in the same tree.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { repo } from "./stand_ins.mjs";

let tmp;
let buildDir;
let targets; // name -> { deps: [names], sources: [compiled paths, relative to the checkout] }
before(() => {
  tmp = mkdtempSync(path.join(tmpdir(), "zorvik-make-targets-"));
  buildDir = path.join(tmp, "build");
  const query = path.join(buildDir, ".cmake", "api", "v1", "query");
  mkdirSync(query, { recursive: true });
  writeFileSync(path.join(query, "codemodel-v2"), "");
  // The configure step exactly as `make run` runs it.
  const configure = recipe("run").find((line) => /^cmake -S /.test(line));
  assert.ok(configure, "make run configures the tree");
  execFileSync("bash", ["-c", configure], { cwd: repo, stdio: "ignore" });
  targets = readCodeModel();
});
after(() => rmSync(tmp, { recursive: true, force: true }));

// The commands `make GOAL` runs (not running them), in this test's tree.
function recipe(goal) {
  const out = execFileSync(
    "make",
    [
      "-n",
      "-s",
      "-C",
      repo,
      goal,
      `BUILD_DIR=${buildDir}`,
      `DEPS_DIR=${path.join(tmp, "deps")}`,
    ],
    {
      encoding: "utf8",
    },
  );
  return out.split("\n").map((l) => l.trim());
}

function readCodeModel() {
  const reply = path.join(buildDir, ".cmake", "api", "v1", "reply");
  const json = (f) => JSON.parse(readFileSync(path.join(reply, f), "utf8"));
  const index = json(readdirSync(reply).find((f) => f.startsWith("index-")));
  const model = json(index.reply["codemodel-v2"].jsonFile);
  const byId = new Map();
  for (const t of model.configurations[0].targets)
    byId.set(t.id, json(t.jsonFile));
  const out = new Map();
  for (const t of byId.values()) {
    out.set(t.name, {
      deps: (t.dependencies ?? []).map((d) => byId.get(d.id).name),
      sources: (t.sources ?? [])
        .filter((s) => s.compileGroupIndex !== undefined)
        .map((s) => s.path),
    });
  }
  return out;
}

// The targets the recipe's `cmake --build` builds, with all they depend on.
function built(goal) {
  const line = recipe(goal).find((l) => /\bcmake --build /.test(l));
  assert.ok(line, `make ${goal} builds`);
  const m = / --target ((?:[^\s-][^\s]*\s*)+)/.exec(line);
  const named = m ? m[1].trim().split(/\s+/) : [...targets.keys()];
  const seen = new Set();
  const visit = (name) => {
    if (seen.has(name)) return;
    assert.ok(targets.has(name), `${name} is a target of the tree`);
    seen.add(name);
    for (const d of targets.get(name).deps) visit(d);
  };
  named.forEach(visit);
  return seen;
}

const compiled = (names) =>
  new Set([...names].flatMap((n) => targets.get(n).sources));
const ofTestsOrBench = (src) => /^(tests|bench)\//.test(src);

test("make run compiles the program and none of the tests, benchmarks or their harness", () => {
  const run = built("run");
  assert.ok(run.has("zorvik-cli"), "the program is built");
  const sources = compiled(run);
  assert.ok(sources.has("src/main.cpp"));
  assert.deepEqual([...sources].filter(ofTestsOrBench), []);
});

test("make test compiles every test, benchmark and harness, and the program, in the same tree", () => {
  const all = compiled(built("test"));
  const wanted = [...targets.values()].flatMap((t) => t.sources);
  assert.ok(wanted.some(ofTestsOrBench), "the tree has tests and benchmarks");
  assert.deepEqual(
    wanted.filter((src) => !all.has(src)),
    [],
  );
  for (const src of compiled(built("run")))
    assert.ok(all.has(src), `${src} is in make test's build too`);
});
