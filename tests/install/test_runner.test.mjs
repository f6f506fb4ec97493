// The test runner's node groups under the Node.js the install step fetches on
// a stock Debian 12. The real scripts/run-tests runs in a small checkout of
// its own whose test folders hold a few tests that leave a mark, so what is
// checked is that each group finds its tests, runs them under that Node.js,
// and fails when one of them fails.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { repo, fetchedNode } from "./stand_ins.mjs";

const GROUPS = {
  mcp: "mcp protocol tests",
  install: "install step tests",
  e2e: "end-to-end tests",
};

let tmp;
let nodeBin;
before(() => {
  tmp = mkdtempSync(path.join(tmpdir(), "zorvik-test-runner-"));
  nodeBin = fetchedNode(tmp, path.join(tmp, "deps"));
});
after(() => rmSync(tmp, { recursive: true, force: true }));

// A checkout with the real runner and, in each test folder, a test that
// writes `<folder>-<n>` with its Node.js version into $MARKS, beside a helper
// module that is not a test. `failing` names a folder whose test fails.
function checkout(name, failing) {
  const root = path.join(tmp, name);
  mkdirSync(path.join(root, "scripts"), { recursive: true });
  cpSync(
    path.join(repo, "scripts", "run-tests"),
    path.join(root, "scripts", "run-tests"),
  );
  for (const folder of Object.keys(GROUPS)) {
    const dir = path.join(root, "tests", folder);
    mkdirSync(dir, { recursive: true });
    writeFileSync(
      path.join(dir, "harness.mjs"),
      'throw new Error("a helper module ran as a test");\n',
    );
    for (const n of [1, 2]) {
      writeFileSync(
        path.join(dir, `case${n}.test.mjs`),
        `import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
test("leaves its mark", () => {
  writeFileSync(process.env.MARKS + "/${folder}-${n}", process.version);
  assert.equal(${JSON.stringify(failing === folder && n === 2 ? "broken" : "fine")}, "fine");
});
`,
      );
    }
  }
  const marks = path.join(root, "marks");
  mkdirSync(marks);
  return { root, marks };
}

function runGroups(root, marks) {
  // Not a child of this file's own test run: node --test would skip the files.
  const { NODE_TEST_CONTEXT: _, ...env } = process.env;
  return spawnSync("bash", [path.join(root, "scripts", "run-tests")], {
    env: {
      ...env,
      PATH: `${nodeBin}:/usr/local/bin:/usr/bin:/bin`,
      MARKS: marks,
      ZORVIK_TEST_ONLY: Object.values(GROUPS).join("|"),
    },
    encoding: "utf8",
    timeout: 300000,
  });
}

test("every node group finds and runs its tests under the fetched Node.js", () => {
  const node = spawnSync(path.join(nodeBin, "node"), ["--version"], {
    encoding: "utf8",
  }).stdout.trim();
  const { root, marks } = checkout("passing", null);
  const r = runGroups(root, marks);
  const out = `${r.stdout}\n${r.stderr}`;
  assert.equal(r.status, 0, out);
  for (const group of Object.values(GROUPS))
    assert.match(r.stdout, new RegExp(`^=== ${group}: ok$`, "m"), out);
  const ran = readdirSync(marks).sort();
  assert.deepEqual(
    ran,
    ["e2e-1", "e2e-2", "install-1", "install-2", "mcp-1", "mcp-2"],
    out,
  );
  for (const mark of ran)
    assert.equal(
      readFileSync(path.join(marks, mark), "utf8"),
      node,
      `${mark} ran under ${node}`,
    );
});

test("a failing test fails its group and the run", async (t) => {
  for (const [folder, group] of Object.entries(GROUPS)) {
    await t.test(folder, () => {
      const { root, marks } = checkout(`failing-${folder}`, folder);
      const r = runGroups(root, marks);
      const out = `${r.stdout}\n${r.stderr}`;
      assert.equal(r.status, 1, out);
      assert.match(r.stdout, new RegExp(`^FAILED: ${group}$`, "m"), out);
      assert.ok(
        existsSync(path.join(marks, `${folder}-2`)),
        `the failing test ran:\n${out}`,
      );
    });
  }
});
