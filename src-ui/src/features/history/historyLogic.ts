// The history list's rules without React: the row record, its time and the
// order of rows, the time label, the list filter, and the messages a
// conversation file's lines give the reader.

import type { Translate } from "../../base/i18n";
import { newId } from "../../base/state";
import { AGENTS } from "../../base/tools";

/** One saved conversation as `get_native_history` answers it. */
export interface HistoryRow {
  id: string;
  name: string;
  tool: string;
  cwd: string;
  session_token?: string | null;
  saved_at: string;
  file_path?: string | null;
  turn_count?: number | null;
}

/** Rows as the native side sent them; anything that is not a row is dropped. */
export function toRows(value: unknown): HistoryRow[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (r): r is HistoryRow =>
      typeof r === "object" &&
      r !== null &&
      typeof (r as HistoryRow).id === "string" &&
      typeof (r as HistoryRow).name === "string" &&
      typeof (r as HistoryRow).tool === "string",
  );
}

const DIGITS = /^\d+$/;

/**
 * A row's time in milliseconds: digits are a number (seconds below 1e11,
 * milliseconds otherwise), another text a date when it reads as one; null
 * when it is neither.
 */
export function parseRowTime(savedAt: string | null | undefined): number | null {
  if (typeof savedAt !== "string" || savedAt === "") return null;
  if (!DIGITS.test(savedAt)) {
    const date = Date.parse(savedAt);
    if (!Number.isNaN(date)) return date;
  }
  const n = Number(savedAt);
  if (!Number.isFinite(n)) return null;
  return n < 1e11 ? n * 1000 : n;
}

/** Newest first; equal times keep their order. */
export function sortRows(rows: readonly HistoryRow[]): HistoryRow[] {
  const time = (r: HistoryRow) => parseRowTime(r.saved_at) ?? 0;
  return rows
    .map((r, i) => ({ r, i, t: time(r) }))
    .sort((a, b) => b.t - a.t || a.i - b.i)
    .map((x) => x.r);
}

export const MAX_SHOWN = 30;

/** The rows whose name holds the search text (any case), at most 30. */
export function filterRows(rows: readonly HistoryRow[], search: string): HistoryRow[] {
  const needle = search.toLowerCase();
  return rows.filter((r) => r.name.toLowerCase().includes(needle)).slice(0, MAX_SHOWN);
}

const HOUR = 3_600_000;
const DAY = 86_400_000;

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() &&
  a.getMonth() === b.getMonth() &&
  a.getDate() === b.getDate();

/** "Just now", "Today", "Yesterday", "N days ago", or a short date. */
export function timeLabel(savedAt: string, now: number, t: Translate, lang: string): string {
  const parsed = parseRowTime(savedAt);
  const time = parsed !== null && parsed > 0 ? parsed : now - DAY;
  const age = now - time;
  if (age < HOUR) return t("time.just_now");
  const when = new Date(time);
  if (sameDay(when, new Date(now))) return t("time.today");
  if (sameDay(when, new Date(now - DAY))) return t("time.yesterday");
  const days = Math.floor(age / DAY);
  if (days < 7) return t("time.days_ago", { days });
  return when.toLocaleDateString(lang === "zh-CN" ? "zh-CN" : "en-US", {
    month: "short",
    day: "numeric",
  });
}

const DISPLAY_NAMES: Readonly<Record<string, string>> = {
  ...Object.fromEntries(AGENTS.map((a) => [a.key, a.name])),
  installer: "Zorvik Installer",
};

export function toolDisplayName(tool: string): string {
  return DISPLAY_NAMES[tool] ?? (tool ? tool[0].toUpperCase() + tool.slice(1) : tool);
}

/**
 * The agents whose conversations `mird_terminal_resume` can continue, and the
 * form of the conversation id each accepts (the tool table's, which the
 * native resume table is tested against): a row of any other agent, or with
 * another id, would open a dead tab.
 */
const RESUMABLE: Readonly<Record<string, RegExp>> = Object.fromEntries(
  AGENTS.flatMap((a) => (a.resumeId === undefined ? [] : [[a.key, new RegExp(a.resumeId)]])),
);

/** Whether Continue can resume this row's conversation. */
export function canResume(row: Pick<HistoryRow, "tool" | "session_token">): boolean {
  const token = row.session_token;
  if (typeof token !== "string" || token === "") return false;
  const pattern = Object.hasOwn(RESUMABLE, row.tool) ? RESUMABLE[row.tool] : undefined;
  return pattern !== undefined && pattern.test(token);
}

/** One bubble of the reader. */
export interface ReaderMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  thinking: string | null;
}

const STARTUP = "Run your Session Startup sequence";

/**
 * Context an agent puts into a user message itself (environment, IDE state,
 * reminders, instruction files, Gemini CLI's session set-up): not what the
 * person wrote. The history list leaves the same texts out of titles and
 * turns.
 */
const INJECTED = [
  "<environment_context>",
  "<ide_opened_file>",
  "<ide_closed_file>",
  "<ide_selection>",
  "<system-reminder>",
  "<command-message>",
  "<command-name>",
  "# AGENTS.md",
  "# GEMINI.md",
  "<session_context>",
];
export const isInjected = (text: string): boolean => {
  const trimmed = text.trim();
  return INJECTED.some((p) => trimmed.startsWith(p));
};

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const textOf = (item: Obj): string => (typeof item.text === "string" ? item.text : "");

/** The lines of the text that are JSON objects; blank and broken lines are left out. */
function jsonLines(text: string): Obj[] {
  const out: Obj[] = [];
  for (const raw of text.split("\n")) {
    if (raw.trim() === "") continue;
    try {
      const line: unknown = JSON.parse(raw);
      if (isObj(line)) out.push(line);
    } catch {
      // not JSON: skipped
    }
  }
  return out;
}

/**
 * The messages of a conversation file: Gemini CLI's for a Gemini row,
 * otherwise Claude Code's `message` lines and Codex's `payload` message
 * lines; other lines and formats give none.
 */
export function parseConversation(text: string, tool?: string): ReaderMessage[] {
  if (tool === "gemini") return parseGeminiConversation(text);
  const out: ReaderMessage[] = [];
  for (const line of jsonLines(text)) {
    let message: unknown = line.message;
    // Claude Code also keeps records of its own that carry a `message`: what
    // it sent the model (the first prompt again, under a reminder), notes
    // marked as meta. Only user and assistant records are the conversation.
    if (message !== undefined) {
      if (typeof line.type === "string" && line.type !== "user" && line.type !== "assistant")
        continue;
      if (line.isMeta === true) continue;
    }
    if (message === undefined && isObj(line.payload) && line.payload.type === "message")
      message = line.payload;
    if (!isObj(message) || typeof message.role !== "string") continue;

    let content = "";
    let thinking: string | null = null;
    const role = message.role;
    if (role === "user") {
      if (typeof message.content === "string") {
        if (message.content.includes(STARTUP) || isInjected(message.content)) continue;
        content = message.content;
      } else if (Array.isArray(message.content)) {
        content = message.content
          .filter(isObj)
          .filter((item) => item.type === "text" || item.type === "input_text")
          .map(textOf)
          .filter((s) => !isInjected(s) && !s.includes(STARTUP))
          .join("");
      }
    } else if (role === "assistant") {
      const items: unknown[] =
        typeof message.content === "string"
          ? [{ type: "text", text: message.content }]
          : Array.isArray(message.content)
            ? message.content
            : [];
      const parts: string[] = [];
      for (const item of items) {
        if (!isObj(item)) continue;
        if (item.type === "text" || item.type === "input_text" || item.type === "output_text")
          parts.push(textOf(item));
        else if (item.type === "thinking" && typeof item.thinking === "string")
          thinking = item.thinking;
        else if (item.type === "thinking") thinking = textOf(item);
      }
      content = parts.join("");
    } else {
      continue;
    }
    if (content.trim() === "" && thinking === null) continue;
    out.push({
      id: typeof line.uuid === "string" ? line.uuid : newId(),
      role,
      content,
      thinking,
    });
  }
  return out;
}

/**
 * The messages Gemini CLI would resume from its conversation file. Today's
 * file is a log replayed in order: message records (one written again under
 * its id replaces the earlier one), "$set" records whose `messages` replace
 * the whole list, and "$rewindTo" records that drop a message and all after
 * it (all of them for an unknown id), and "$patch" records that give earlier
 * messages new content, remove some and move the ones they list after all
 * others, in that order. Older versions wrote one message per line without
 * ids, or the whole conversation as one JSON document with its `messages`.
 */
export function parseGeminiConversation(text: string): ReaderMessage[] {
  let records: Obj[] = [];
  let whole: unknown;
  try {
    whole = JSON.parse(text);
  } catch {
    whole = undefined;
  }
  if (isObj(whole) && Array.isArray(whole.messages)) {
    records = whole.messages.filter(isObj);
  } else {
    for (const line of jsonLines(text)) {
      if (typeof line.$rewindTo === "string") {
        const at = records.findIndex((m) => m.id === line.$rewindTo);
        records.splice(at === -1 ? 0 : at);
      } else if (isObj(line.$patch)) {
        records = applyGeminiPatch(records, line.$patch);
      } else if (isObj(line.$set)) {
        const list = line.$set.messages;
        if (Array.isArray(list)) records = list.filter((m) => isObj(m) && typeof m.id === "string");
      } else if (typeof line.type === "string") {
        const at = typeof line.id === "string" ? records.findIndex((m) => m.id === line.id) : -1;
        if (at === -1) records.push(line);
        else records[at] = line;
      }
    }
  }

  const out: ReaderMessage[] = [];
  for (const m of records) {
    const role = m.type === "user" ? "user" : m.type === "gemini" ? "assistant" : null;
    if (role === null) continue;
    // Text is a string, or parts of which the text ones count (not the
    // model's thought parts).
    const content =
      typeof m.content === "string"
        ? m.content
        : Array.isArray(m.content)
          ? m.content
              .filter(isObj)
              .filter((p) => p.thought !== true)
              .map(textOf)
              .join("")
          : "";
    if (role === "user" && isInjected(content)) continue;
    const thoughts = Array.isArray(m.thoughts)
      ? m.thoughts
          .filter(isObj)
          .map((t) =>
            [t.subject, t.description].filter((x) => typeof x === "string" && x !== "").join("\n"),
          )
          .filter((x) => x !== "")
      : [];
    const thinking = role === "assistant" && thoughts.length > 0 ? thoughts.join("\n\n") : null;
    if (content.trim() === "" && thinking === null) continue;
    out.push({ id: typeof m.id === "string" ? m.id : newId(), role, content, thinking });
  }
  return out;
}

/** One "$patch" record of Gemini CLI's log applied to the messages so far. */
function applyGeminiPatch(records: Obj[], patch: Obj): Obj[] {
  const update = (u: unknown) => {
    if (!isObj(u) || typeof u.id !== "string" || u.content === undefined) return;
    const at = records.findIndex((m) => m.id === u.id);
    if (at !== -1) records[at] = { ...records[at], content: u.content };
  };
  update(patch);
  if (Array.isArray(patch.updates)) patch.updates.forEach(update);
  let out = records;
  if (Array.isArray(patch.removeIds)) {
    const gone = new Set<unknown>(patch.removeIds.filter((id) => typeof id === "string"));
    out = out.filter((m) => !gone.has(m.id));
  }
  if (Array.isArray(patch.orderIds)) {
    const moved: Obj[] = [];
    for (const id of patch.orderIds) {
      const m = out.find((r) => r.id === id);
      if (m !== undefined && !moved.includes(m)) moved.push(m);
    }
    out = [...out.filter((m) => !moved.includes(m)), ...moved];
  }
  return out;
}
