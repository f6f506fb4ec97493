// The fetched Node.js behind a network that intercepts TLS: the registry
// answers with a certificate of a local authority that only the system's
// bundle holds. The registry is a small HTTPS server on 127.0.0.1 with a
// certificate of this test's own authority, and the system's bundle is the
// one named by SSL_CERT_FILE, as OpenSSL takes it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
  existsSync,
  cpSync,
} from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { repo, fetchedNode, probeMakeArgs, standIns } from "./stand_ins.mjs";

let tmp;
let deps;
let nodeBin;
let server;
let registry;
let bundle; // a system bundle that holds the test's authority
let tarball;

const openssl = (...args) =>
  execFileSync("openssl", args, { cwd: tmp, stdio: "pipe" });

before(async () => {
  tmp = mkdtempSync(path.join(tmpdir(), "zorvik-system-ca-"));
  deps = path.join(tmp, "deps");
  nodeBin = fetchedNode(tmp, deps);

  openssl(
    "req",
    "-x509",
    "-newkey",
    "rsa:2048",
    "-nodes",
    "-keyout",
    "ca.key",
    "-out",
    "ca.pem",
    "-days",
    "2",
    "-subj",
    "/CN=Intercepting proxy test authority",
  );
  openssl(
    "req",
    "-newkey",
    "rsa:2048",
    "-nodes",
    "-keyout",
    "server.key",
    "-out",
    "server.csr",
    "-subj",
    "/CN=127.0.0.1",
  );
  writeFileSync(path.join(tmp, "san.ext"), "subjectAltName=IP:127.0.0.1\n");
  openssl(
    "x509",
    "-req",
    "-in",
    "server.csr",
    "-CA",
    "ca.pem",
    "-CAkey",
    "ca.key",
    "-CAcreateserial",
    "-out",
    "server.pem",
    "-days",
    "2",
    "-extfile",
    "san.ext",
  );
  bundle = path.join(tmp, "system-bundle.crt");
  writeFileSync(bundle, readFileSync(path.join(tmp, "ca.pem")));

  // One package, as the registry serves it.
  const pkg = path.join(tmp, "pkg", "package");
  mkdirSync(pkg, { recursive: true });
  writeFileSync(
    path.join(pkg, "package.json"),
    JSON.stringify({ name: "zk-tiny", version: "1.0.0" }),
  );
  execFileSync("tar", [
    "-czf",
    path.join(tmp, "zk-tiny-1.0.0.tgz"),
    "-C",
    path.join(tmp, "pkg"),
    "package",
  ]);
  tarball = readFileSync(path.join(tmp, "zk-tiny-1.0.0.tgz"));

  server = https.createServer(
    {
      key: readFileSync(path.join(tmp, "server.key")),
      cert: readFileSync(path.join(tmp, "server.pem")),
    },
    (req, res) => {
      if (req.url.startsWith("/-/ping")) {
        res.writeHead(200, { "content-type": "application/json" }).end("{}");
      } else if (req.url === "/zk-tiny/-/zk-tiny-1.0.0.tgz") {
        res
          .writeHead(200, { "content-type": "application/octet-stream" })
          .end(tarball);
      } else {
        res.writeHead(404).end();
      }
    },
  );
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  registry = `https://127.0.0.1:${server.address().port}/`;
});
after(async () => {
  await new Promise((resolve) => server?.close(resolve) ?? resolve());
  rmSync(tmp, { recursive: true, force: true });
});

// The environment of the user's shell: the fetched Node.js first on the
// PATH, a fresh npm cache, the registry behind the "proxy", and `extra`.
function userEnv(extra) {
  const env = { ...process.env };
  delete env.NODE_EXTRA_CA_CERTS;
  delete env.SSL_CERT_FILE;
  delete env.NODE_TEST_CONTEXT;
  const noConfig = (name) => {
    const file = path.join(tmp, name);
    writeFileSync(file, "");
    return file;
  };
  return {
    ...env,
    // Only what this test sets: no npm settings of the machine's own.
    npm_config_userconfig: noConfig("user-npmrc"),
    npm_config_globalconfig: noConfig("global-npmrc"),
    PATH: `${nodeBin}:/usr/local/bin:/usr/bin:/bin`,
    npm_config_cache: mkdtempSync(path.join(tmp, "cache-")),
    npm_config_registry: registry,
    ...extra,
  };
}

// The registry lives in this process: what runs against it must not block it.
const run = promisify(execFile);

// A recipe of the Makefile: what its Node.js is handed, and whether its npm reaches the registry.
async function recipe(extra) {
  const probe = path.join(tmp, "probe.mk");
  const log = path.join(tmp, "ping.log");
  writeFileSync(
    probe,
    "probe:\n" +
      "\t@node -p 'process.env.NODE_EXTRA_CA_CERTS ?? \"(none)\"'\n" +
      `\t@npm ping --loglevel error >/dev/null 2>${log} && echo reached || { cat ${log}; echo unreached; }\n`,
  );
  const { stdout: out } = await run(
    "make",
    probeMakeArgs(probe, deps),
    {
      env: userEnv(extra),
      encoding: "utf8",
      cwd: tmp,
    },
  );
  const lines = out.trim().split("\n");
  return { extra: lines[0], npm: lines.at(-1), log: out };
}

test("a recipe's fetched Node.js trusts the system's certificates unless the user chose others", async (t) => {
  // The user's own choice: a bundle without the test's authority.
  const other = path.join(tmp, "users-own.crt");
  writeFileSync(other, readFileSync(path.join(tmp, "server.pem")));
  const cases = [
    {
      name: "the system's bundle",
      env: { SSL_CERT_FILE: bundle },
      extra: bundle,
      npm: "reached",
    },
    {
      name: "the user's own extra certificates",
      env: { SSL_CERT_FILE: bundle, NODE_EXTRA_CA_CERTS: other },
      extra: other,
      npm: "unreached",
    },
    {
      name: "no bundle on the system",
      env: { SSL_CERT_FILE: path.join(tmp, "none.crt") },
      extra: "(none)",
      npm: "unreached",
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const seen = await recipe(c.env);
      assert.equal(seen.extra, c.extra, seen.log);
      assert.equal(seen.npm, c.npm, seen.log);
      // Refused for its certificate, not for anything else.
      if (c.npm === "unreached") assert.match(seen.log, /CERT|certificate/i);
    });
  }
});

test("the install step's npm ci reaches the registry through the system's certificates", async () => {
  // A checkout with the install step and a page whose one package comes from the registry.
  const root = path.join(tmp, "checkout");
  mkdirSync(path.join(root, "scripts"), { recursive: true });
  for (const f of ["install-deps", "ensure-node"])
    cpSync(path.join(repo, "scripts", f), path.join(root, "scripts", f));
  const ui = path.join(root, "src-ui");
  mkdirSync(ui);
  const dependencies = { "zk-tiny": "1.0.0" };
  writeFileSync(
    path.join(ui, "package.json"),
    JSON.stringify({ name: "page", version: "1.0.0", dependencies }),
  );
  const integrity = `sha512-${createHash("sha512").update(tarball).digest("base64")}`;
  writeFileSync(
    path.join(ui, "package-lock.json"),
    JSON.stringify({
      name: "page",
      version: "1.0.0",
      lockfileVersion: 3,
      requires: true,
      packages: {
        "": { name: "page", version: "1.0.0", dependencies },
        "node_modules/zk-tiny": {
          version: "1.0.0",
          resolved: `${registry}zk-tiny/-/zk-tiny-1.0.0.tgz`,
          integrity,
        },
      },
    }),
  );
  // Debian 12's node and npm on the PATH, the fetched ones in the install step's folder.
  const stock = standIns(tmp, "stock-for-install", "v18.19.0", "9.2.0");
  const r = await run("bash", [path.join(root, "scripts", "install-deps")], {
    env: {
      ...userEnv({ SSL_CERT_FILE: bundle }),
      PATH: `${stock.dir}:/usr/local/bin:/usr/bin:/bin`,
      ZORVIK_DEPS_DIR: deps,
    },
    encoding: "utf8",
  }).catch((e) => e);
  assert.equal(r.code ?? 0, 0, `${r.stdout}\n${r.stderr}`);
  assert.ok(
    existsSync(path.join(ui, "node_modules", "zk-tiny", "package.json")),
    `${r.stdout}\n${r.stderr}`,
  );
});
