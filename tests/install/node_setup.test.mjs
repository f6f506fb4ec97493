// The install step on a machine whose Node.js is too old for the page's build,
// as a stock Debian 12 has it (node 18.19, npm 9), and on one whose Node.js is
// new enough. Stand-ins on the PATH answer those versions and otherwise run
// the real node and npm, so what is fetched is really fetched from the npm
// registry and really runs. The build's recipes are asked which node they see
// through the Makefile itself.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import {
  standIns as standInsIn,
  envWith,
  ensureNode as ensureNodeIn,
  probeMakeArgs,
} from "./stand_ins.mjs";

let tmp;
let deps;
before(() => {
  tmp = mkdtempSync(path.join(tmpdir(), "zorvik-node-setup-"));
  deps = path.join(tmp, "deps");
});
after(() => rmSync(tmp, { recursive: true, force: true }));

const standIns = (name, nodeVersion, npmVersion) =>
  standInsIn(tmp, name, nodeVersion, npmVersion);
const env = (dir) => envWith(dir, deps);
const ensureNode = (dir) => ensureNodeIn(dir, deps);

// The node and npm a recipe of the Makefile runs, as `make build` and
// `make test` run the page's build and the tests.
function recipeTools(dir) {
  const probe = path.join(tmp, "probe.mk");
  writeFileSync(
    probe,
    "probe:\n\t@command -v node; node --version; npm --version\n",
  );
  const out = execFileSync(
    "make",
    probeMakeArgs(probe, deps),
    {
      env: env(dir),
      encoding: "utf8",
    },
  );
  const [where, node, npm] = out.trim().split("\n");
  return { where, node, npm };
}

const atLeast = (version, [major, minor]) => {
  const [a, b] = version.replace(/^v/, "").split(".").map(Number);
  return a > major || (a === major && b >= minor);
};

test("a too old node and npm: a new enough Node.js and npm are installed and used by the build", () => {
  const stock = standIns("debian12", "v18.19.0", "9.2.0");
  ensureNode(stock.dir);
  assert.ok(
    stock.calls().some((c) => c.startsWith("npm install")),
    "the registry's Node.js was installed with npm",
  );

  const seen = recipeTools(stock.dir);
  assert.equal(seen.where, path.join(deps, "node/bin/node"));
  assert.ok(atLeast(seen.node, [20, 19]), `the build's node is ${seen.node}`);
  assert.ok(atLeast(seen.npm, [11, 0]), `the build's npm is ${seen.npm}`);

  // Again: everything is in place, so nothing is installed or fetched.
  const before = stock.calls().length;
  ensureNode(stock.dir);
  const again = stock.calls().slice(before);
  assert.deepEqual(
    again.filter((c) => !/ --version$/.test(c)),
    [],
    "a second run only asks for versions",
  );
});

test("a new enough node and npm: nothing is fetched and the user's Node.js is the one used", () => {
  const fresh = standIns("newer", "v22.12.0", "11.0.0");
  const out = ensureNode(fresh.dir);
  assert.deepEqual(
    fresh.calls().filter((c) => !/ --version$/.test(c)),
    [],
    `nothing but version questions:\n${out}`,
  );
  // The folder the first test filled no longer shadows the user's node.
  assert.equal(existsSync(path.join(deps, "node/bin")), false);
  const seen = recipeTools(fresh.dir);
  assert.equal(seen.where, path.join(fresh.dir, "node"));
  assert.equal(seen.node, "v22.12.0");
});
