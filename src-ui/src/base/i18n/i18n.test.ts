import { describe, expect, it } from "vitest";
import { renderHook, act } from "@testing-library/react";
import { createElement, type ReactNode } from "react";
import { DICTIONARIES, LANGUAGES, languageGlyph, translate, useTranslate } from "./index";
import { useAppDispatch } from "../store";
import { AppProvider } from "../../app/store";

describe("translate", () => {
  const cases: Array<[string, string, string, Record<string, unknown> | undefined, string]> = [
    ["a key French lacks shows English", "fr", "vediva.title", undefined, "VEDIVA"],
    ["a French key shows French", "fr", "tool.terminal", undefined, "Terminal"],
    ["French menu text", "fr", "menu.paste", undefined, "Coller"],
    ["a language without a dictionary shows English", "xx-YY", "menu.copy", undefined, "Copy"],
    ["an unknown key shows the key itself", "de", "no.such.key", undefined, "no.such.key"],
    [
      "English-only keys show English in Japanese",
      "ja",
      "launch.error.ipc_failed",
      undefined,
      "Could not connect to backend",
    ],
    ["a number parameter is turned into text", "en", "task.turns", { count: 12 }, "12 turns"],
    [
      "the digits stand before the Chinese words",
      "zh-CN",
      "task.turns",
      { count: 12 },
      "12 轮对话",
    ],
    ["a placeholder may move", "de", "time.days_ago", { days: 3 }, "Vor 3 Tagen"],
    [
      "without parameters the placeholder stays",
      "en",
      "time.days_ago",
      undefined,
      "{days} days ago",
    ],
    ["an unused parameter changes nothing", "en", "menu.copy", { count: 1 }, "Copy"],
    [
      "a value with a dollar pattern stays literal",
      "en",
      "task.turns",
      { count: "$&" },
      "$& turns",
    ],
    ["inherited object names are not keys", "en", "toString", undefined, "toString"],
    ["one in English is singular", "en", "task.turns", { count: 1 }, "1 turn"],
    ["zero in English is plural", "en", "task.turns", { count: 0 }, "0 turns"],
    ["one and a half in English is plural", "en", "task.turns", { count: 1.5 }, "1.5 turns"],
    ["one in German is singular", "de", "task.turns", { count: 1 }, "1 Runde"],
    ["zero in French is singular", "fr", "task.turns", { count: 0 }, "0 tour"],
    ["two in French is plural", "fr", "task.turns", { count: 2 }, "2 tours"],
    ["Chinese has one form", "zh-CN", "task.turns", { count: 1 }, "1 轮对话"],
    ["Russian's counted form serves every number", "ru", "task.turns", { count: 21 }, "Ходов: 21"],
    [
      "a language without a dictionary counts in English",
      "xx-YY",
      "task.turns",
      { count: 1 },
      "1 turn",
    ],
  ];
  for (const [name, lang, key, params, expected] of cases) {
    it(name, () => {
      expect(translate(lang, key, params as never)).toBe(expected);
    });
  }

  it("replaces only the first occurrence, and later parameters act on earlier values", () => {
    const d = DICTIONARIES.en as Record<string, string>;
    d["test.twice"] = "{a} and {a} with {b}";
    try {
      expect(translate("en", "test.twice", { a: "x{b}", b: "y" })).toBe("xy and {a} with {b}");
    } finally {
      delete d["test.twice"];
    }
  });

  it("is never empty for a non-empty key in any language", () => {
    for (const { code } of LANGUAGES)
      for (const key of Object.keys(DICTIONARIES.en)) expect(translate(code, key)).not.toBe("");
  });
});

describe("languages", () => {
  it("lists the eleven languages with a dictionary each", () => {
    expect(LANGUAGES.map((l) => l.code)).toEqual([
      "en",
      "zh-CN",
      "zh-TW",
      "ja",
      "ko",
      "es",
      "fr",
      "de",
      "pt",
      "ru",
      "vi",
    ]);
    for (const l of LANGUAGES) expect(DICTIONARIES[l.code], l.code).toBeDefined();
  });

  it("an unknown code has the glyph A", () => {
    expect(languageGlyph("ja")).toBe("あ");
    expect(languageGlyph("ru")).toBe("Я");
    expect(languageGlyph("xx")).toBe("A");
  });
});

describe("useTranslate", () => {
  it("follows the store's language", () => {
    localStorage.setItem("zk-lang", "en");
    const wrapper = ({ children }: { children: ReactNode }) =>
      createElement(AppProvider, null, children);
    const { result } = renderHook(() => ({ t: useTranslate(), d: useAppDispatch() }), { wrapper });
    expect(result.current.t("tab.new")).toBe("Select Tool");
    act(() => result.current.d({ type: "SET_LANG", lang: "es" }));
    expect(result.current.t("tab.new")).toBe("Elegir herramienta");
    localStorage.clear();
  });
});
