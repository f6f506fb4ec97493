import { runInNewContext } from "node:vm";
import { describe, expect, it } from "vitest";
import { asciiOutput, escapeNonAscii } from "./asciiOutput.ts";

// Each case is a small program whose value must not change when its text is
// made ASCII: where a character stands decides how its escape is read.
const PROGRAMS: Array<[string, string]> = [
  ["double-quoted string", `"选择工具 — ok"`],
  ["single-quoted string with an emoji", `'ready 🚀 done'`],
  ["template literal with substitutions", "`${1 + 1} 个任务 · ${'é'}`"],
  ["object keys and values", `JSON.stringify({ "工作区": "Área", ü: "ß" })`],
  ["regular expression class range", `/^[一-龥]+$/.test("中文") && !/^[一-龥]+$/.test("abc")`],
  ["unicode-flag regex with an astral character", `/^🚀$/u.test("🚀") && "🚀".match(/./gu).length`],
  ["identifier", `(() => { const café = 3; return café * 2; })()`],
  ["comment", `/* ünïcödé 注释 */ 42`],
  ["JSON text in a template", 'JSON.parse(`{"k":"日本語 – Straße"}`).k'],
];

describe("escapeNonAscii", () => {
  it.each(PROGRAMS)("keeps the value of a %s", (_name, program) => {
    const escaped = escapeNonAscii(program);
    expect(escaped).toMatch(/^[\x20-\x7e]*$/);
    expect(runInNewContext(escaped)).toEqual(runInNewContext(program));
  });

  it("leaves ASCII text as it is", () => {
    const text = 'const a = "plain"; // no change\n';
    expect(escapeNonAscii(text)).toBe(text);
  });

  it("writes each UTF-16 unit as four hex digits", () => {
    expect(escapeNonAscii("é中🚀")).toBe("\\u00e9\\u4e2d\\ud83d\\ude80");
  });
});

describe("asciiOutput", () => {
  it("rewrites the script chunks of a bundle and leaves its other files alone", () => {
    const bundle = {
      "assets/index.js": { type: "chunk", code: 'export const t = "早上好";' },
      "assets/ascii.js": { type: "chunk", code: "export const n = 1;" },
      "fonts/fonts.css": { type: "asset", source: 'a::after{content:"…"}' },
    };
    const hook = asciiOutput().generateBundle as unknown as (o: unknown, b: typeof bundle) => void;
    hook.call({}, {}, bundle);
    expect(bundle["assets/index.js"].code).toBe('export const t = "\\u65e9\\u4e0a\\u597d";');
    expect(bundle["assets/ascii.js"].code).toBe("export const n = 1;");
    expect(bundle["fonts/fonts.css"].source).toBe('a::after{content:"…"}');
  });
});
