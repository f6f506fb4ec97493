// Interface languages: eleven dictionaries keyed by dotted keys, with `{name}`
// placeholders. English is the reference; a key that a dictionary lacks
// shows its English text, and a key unknown everywhere shows itself.
// A text with a `{count}` may have plural forms beside it, under the key
// followed by "_" and the language's plural category ("task.turns_one");
// the key itself holds the "other" form.

import { useCallback } from "react";
import type { AppState } from "../state";
import { useAppSelector } from "../store";
import de from "./locales/de.json";
import en from "./locales/en.json";
import es from "./locales/es.json";
import fr from "./locales/fr.json";
import ja from "./locales/ja.json";
import ko from "./locales/ko.json";
import pt from "./locales/pt.json";
import ru from "./locales/ru.json";
import vi from "./locales/vi.json";
import zhCN from "./locales/zh-CN.json";
import zhTW from "./locales/zh-TW.json";

export interface Language {
  code: string;
  name: string;
  glyph: string;
}

/** The languages in the order of the language dropdown. */
export const LANGUAGES: readonly Language[] = [
  { code: "en", name: "English", glyph: "A" },
  { code: "zh-CN", name: "简体中文", glyph: "文" },
  { code: "zh-TW", name: "繁體中文", glyph: "文" },
  { code: "ja", name: "日本語", glyph: "あ" },
  { code: "ko", name: "한국어", glyph: "가" },
  { code: "es", name: "Español", glyph: "Ñ" },
  { code: "fr", name: "Français", glyph: "Fr" },
  { code: "de", name: "Deutsch", glyph: "De" },
  { code: "pt", name: "Português", glyph: "Pt" },
  { code: "ru", name: "Русский", glyph: "Я" },
  { code: "vi", name: "Tiếng Việt", glyph: "Vi" },
];

export type Dictionary = Readonly<Record<string, string>>;

export const DICTIONARIES: Readonly<Record<string, Dictionary>> = {
  en,
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  ja,
  ko,
  es,
  fr,
  de,
  pt,
  ru,
  vi,
};

export type TranslateParams = Record<string, string | number | boolean | null | undefined>;
export type Translate = (key: string, params?: TranslateParams) => string;

/** The glyph the language button shows; "A" for a code without an entry. */
export function languageGlyph(code: string): string {
  return LANGUAGES.find((l) => l.code === code)?.glyph ?? "A";
}

const own = (d: Dictionary, key: string) =>
  Object.prototype.hasOwnProperty.call(d, key) ? d[key] : undefined;

const pluralRules = new Map<string, Intl.PluralRules>();

/** The plural category of `count` in `lang` ("one", "few", ...), or null for no number. */
function pluralCategory(lang: string, count: unknown): string | null {
  if (typeof count !== "number" || !Number.isFinite(count)) return null;
  let rules = pluralRules.get(lang);
  if (!rules) {
    rules = new Intl.PluralRules(lang);
    pluralRules.set(lang, rules);
  }
  return rules.select(count);
}

/** `key` in `dict`, in the plural form `count` asks for when the dictionary has one. */
function lookUp(dict: Dictionary, lang: string, key: string, count: unknown): string | undefined {
  const base = own(dict, key);
  if (base === undefined) return undefined;
  const category = pluralCategory(lang, count);
  return (category && category !== "other" && own(dict, `${key}_${category}`)) || base;
}

export function translate(lang: string, key: string, params?: TranslateParams): string {
  const known = Object.prototype.hasOwnProperty.call(DICTIONARIES, lang);
  const dict = known ? DICTIONARIES[lang] : DICTIONARIES.en;
  const count = params?.count;
  let text =
    lookUp(dict, known ? lang : "en", key, count) ??
    lookUp(DICTIONARIES.en, "en", key, count) ??
    key;
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      const token = `{${name}}`;
      const at = text.indexOf(token);
      // Sliced in, not String.replace: a value holding "$&" must stay literal.
      if (at >= 0) text = text.slice(0, at) + String(value) + text.slice(at + token.length);
    }
  }
  return text;
}

const selectLang = (s: AppState) => s.currentLang;

/** The translate function of the current language; re-renders when it changes. */
export function useTranslate(): Translate {
  const lang = useAppSelector(selectLang);
  return useCallback(
    (key: string, params?: TranslateParams) => translate(lang, key, params),
    [lang],
  );
}
