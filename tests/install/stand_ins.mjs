// What the install step tests share: stand-ins for the node and npm on the
// PATH, and the install step's own choice of Node.js run against them.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const repo = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../..",
);
const realNode = process.execPath;
const realNpm = execFileSync("bash", ["-c", "command -v npm"], {
  encoding: "utf8",
}).trim();

// A folder `name` in `tmp` with `node` and `npm` that report the given
// versions, log every call, and hand anything else to the real programs.
export function standIns(tmp, name, nodeVersion, npmVersion) {
  const dir = path.join(tmp, name);
  mkdirSync(dir);
  const log = path.join(dir, "calls.log");
  const write = (tool, version, real) => {
    const file = path.join(dir, tool);
    writeFileSync(
      file,
      `#!/bin/sh\necho "${tool} $*" >> '${log}'\n` +
        `case "$1" in --version|-v) echo '${version}'; exit 0;; esac\nexec '${real}' "$@"\n`,
    );
    chmodSync(file, 0o755);
  };
  write("node", nodeVersion, realNode);
  write("npm", npmVersion, realNpm);
  const calls = () =>
    existsSync(log) ? readFileSync(log, "utf8").trim().split("\n") : [];
  return { dir, calls };
}

// The environment of a run with `dir` first on a plain PATH and `deps` as the
// install step's folder.
export const envWith = (dir, deps) => ({
  ...process.env,
  PATH: `${dir}:/usr/local/bin:/usr/bin:/bin`,
  ZORVIK_DEPS_DIR: deps,
  // What was fetched stays in the checkout's cache, as the install step keeps it.
  npm_config_cache: path.join(repo, ".deps", "npm-cache"),
});

export function ensureNode(dir, deps) {
  const r = spawnSync("bash", [path.join(repo, "scripts/ensure-node")], {
    env: envWith(dir, deps),
    encoding: "utf8",
  });
  assert.equal(r.status, 0, `ensure-node failed:\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

// The Node.js the install step fetches on a stock Debian 12 (node 18, npm 9),
// installed into `deps`: resolves the folder with its node and npm.
export function fetchedNode(tmp, deps) {
  const stock = standIns(tmp, "debian12", "v18.19.0", "9.2.0");
  ensureNode(stock.dir, deps);
  return path.join(deps, "node", "bin");
}

/**
 * The arguments that make the checkout's Makefile run the target "probe" of
 * the makefile `probe` as one of its own recipes, with `deps` as the folder
 * the install step fills.
 */
export const probeMakeArgs = (probe, deps) => [
  "-s",
  "-C",
  repo,
  "-f",
  "Makefile",
  "-f",
  probe,
  `DEPS_DIR=${deps}`,
  "probe",
];
