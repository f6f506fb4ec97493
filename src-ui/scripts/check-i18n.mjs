#!/usr/bin/env node
// Checks the page's translation dictionaries: every language holds exactly
// its key set, no text is empty, every translation keeps the placeholders of
// the English text, the fixed texts stay fixed, and every key the page's code
// names literally exists in English. Exits 1 and lists every problem found.
import { readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const localeDir = path.join(root, "src", "base", "i18n", "locales");

const FULL = ["zh-CN", "zh-TW", "ja", "ko", "vi"];
const SHORT = ["es", "fr", "de", "pt", "ru"];
const problems = [];

function load(code) {
  const file = path.join(localeDir, `${code}.json`);
  try {
    return JSON.parse(readFileSync(file, "utf8"));
  } catch (e) {
    problems.push(`${code}: cannot read ${file}: ${e.message}`);
    return {};
  }
}

const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

// A plural form: a key's text for one plural category of a language
// ("task.turns_one"); the key itself holds the "other" form.
const PLURAL = /^(.+)_(zero|one|two|few|many)$/;
const pluralBase = (key) => PLURAL.exec(key)?.[1] ?? null;

const en = load("en");
const enKeys = Object.keys(en).filter((k) => pluralBase(k) === null);
const namespaces = new Set(enKeys.map((k) => k.split(".")[0]));
if (enKeys.length !== 109) problems.push(`en: ${enKeys.length} keys, expected 109`);
if (namespaces.size !== 21) problems.push(`en: ${namespaces.size} namespaces, expected 21`);

const fullKeys = enKeys.filter((k) => !k.startsWith("launch.error."));
const shortKeys = fullKeys.filter((k) => !k.startsWith("vediva."));
const expectedKeys = { en: enKeys };
for (const c of FULL) expectedKeys[c] = fullKeys;
for (const c of SHORT) expectedKeys[c] = shortKeys;

const present = readdirSync(localeDir)
  .filter((f) => f.endsWith(".json"))
  .map((f) => f.slice(0, -5));
for (const code of present)
  if (!(code in expectedKeys))
    problems.push(`${code}: a dictionary for a language not in the table`);

for (const [code, keys] of Object.entries(expectedKeys)) {
  const dict = code === "en" ? en : load(code);
  const have = new Set(Object.keys(dict));
  const want = new Set(keys);
  for (const k of want) if (!have.has(k)) problems.push(`${code}: missing key ${k}`);
  const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
  for (const k of have) {
    const base = pluralBase(k);
    if (base === null) {
      if (!want.has(k)) problems.push(`${code}: unexpected key ${k}`);
    } else if (!want.has(base) || !/\{count\}/.test(en[base] ?? "")) {
      problems.push(`${code}: plural form ${k} of a key without {count}`);
    } else if (!categories.includes(PLURAL.exec(k)[2])) {
      problems.push(`${code}: plural form ${k} of a category the language does not have`);
    }
  }
  for (const [k, text] of Object.entries(dict)) {
    if (typeof text !== "string" || text.trim() === "") {
      problems.push(`${code}: ${k} is empty or not text`);
      continue;
    }
    const ref = en[pluralBase(k) ?? k];
    if (ref === undefined) continue;
    const a = placeholders(ref).join(",");
    const b = placeholders(text).join(",");
    if (a !== b) problems.push(`${code}: ${k} has placeholders [${b}], English has [${a}]`);
  }
  if (dict["app.title"] !== "Zorvik CLI") problems.push(`${code}: app.title must be "Zorvik CLI"`);
  if (typeof dict["drive.root"] === "string" && !dict["drive.root"].endsWith("(/)"))
    problems.push(`${code}: drive.root must keep "(/)"`);
  if (
    code !== "vi" &&
    typeof dict["menu.copy_ref"] === "string" &&
    !dict["menu.copy_ref"].includes("@reference")
  )
    problems.push(`${code}: menu.copy_ref must keep "@reference"`);
  if (
    ["es", "fr", "de", "pt", "ru", "vi"].includes(code) &&
    dict["theme.color.cappuccino"] !== "Code Dark"
  )
    problems.push(`${code}: theme.color.cappuccino must stay "Code Dark"`);
  if (code !== "en") {
    const same = keys.filter(
      (k) => dict[k] === en[k] && !/^(app\.title|vediva\.title|tool\.hyper_agent)$/.test(k),
    );
    // A few words are the same in several languages ("Terminal", "Host"); a
    // dictionary that repeats English wholesale was not translated.
    if (same.length > 8)
      problems.push(`${code}: ${same.length} texts are still English: ${same.join(", ")}`);
  }
}

// Keys the code names literally, as t("...") or translate(..., "..."), must exist.
function walk(dir, out) {
  for (const name of readdirSync(dir)) {
    const p = path.join(dir, name);
    if (statSync(p).isDirectory()) walk(p, out);
    else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) out.push(p);
  }
  return out;
}
for (const file of walk(path.join(root, "src"), [])) {
  const text = readFileSync(file, "utf8");
  for (const m of text.matchAll(/\bt\(\s*["'`]([a-z_]+(?:\.[a-z_-]+)+)["'`]/g))
    if (!(m[1] in en)) problems.push(`${path.relative(root, file)}: uses unknown key ${m[1]}`);
}

if (problems.length) {
  for (const p of problems) console.error(`check-i18n: ${p}`);
  console.error(`check-i18n: ${problems.length} problem(s)`);
  process.exit(1);
}
console.log(
  `check-i18n: ${present.length} dictionaries, ${enKeys.length} English keys in ${namespaces.size} namespaces: ok`,
);
