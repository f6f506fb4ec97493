import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Translate } from "../../base/i18n";
import {
  canResume,
  filterRows,
  parseConversation,
  parseRowTime,
  sortRows,
  timeLabel,
  toolDisplayName,
  type HistoryRow,
} from "./historyLogic";

const row = (id: string, saved_at: string, name = id): HistoryRow => ({
  id,
  name,
  tool: "claude",
  cwd: "",
  saved_at,
});

describe("order of the rows", () => {
  it("reads seconds and milliseconds of the same moment as equal and keeps their order", () => {
    const rows = [
      row("secs", "1767225600"),
      row("old", "1767225599000"),
      row("ms", "1767225600000"),
      row("iso", "2026-01-01T00:00:01Z"),
      row("junk", "not a time"),
      row("empty", ""),
    ];
    expect(sortRows(rows).map((r) => r.id)).toEqual(["iso", "secs", "ms", "old", "junk", "empty"]);
  });

  it("compares numbers, not texts", () => {
    const rows = [row("13", "9999999999999"), row("14", "10000000000000")];
    expect(sortRows(rows).map((r) => r.id)).toEqual(["14", "13"]);
    expect(parseRowTime("abc")).toBeNull();
    expect(parseRowTime("99")).toBe(99000);
  });
});

describe("list filter", () => {
  it("matches names ignoring case and shows at most 30", () => {
    const rows = Array.from({ length: 50 }, (_, i) =>
      row(`r${i}`, "1", i < 45 ? `Fix Bug ${i}` : `other ${i}`),
    );
    const shown = filterRows(rows, "fix bug");
    expect(shown).toHaveLength(30);
    expect(shown[0].id).toBe("r0");
    expect(filterRows(rows, "OTHER").map((r) => r.id)).toEqual(["r45", "r46", "r47", "r48", "r49"]);
  });
});

describe("time label", () => {
  const t: Translate = (key, params) => (params ? `${key}:${JSON.stringify(params)}` : key);
  // 2026-03-10 15:00 local time.
  const now = new Date(2026, 2, 10, 15, 0, 0).getTime();
  const at = (d: Date) => String(d.getTime());
  it.each([
    ["within the hour", at(new Date(2026, 2, 10, 14, 30)), "time.just_now"],
    ["earlier today", at(new Date(2026, 2, 10, 1, 0)), "time.today"],
    ["yesterday", at(new Date(2026, 2, 9, 23, 0)), "time.yesterday"],
    ["three days ago", at(new Date(2026, 2, 7, 12, 0)), 'time.days_ago:{"days":3}'],
    ["not a time counts as a day ago", "garbage", "time.yesterday"],
  ])("%s", (_name, savedAt, label) => {
    expect(timeLabel(savedAt, now, t, "en")).toBe(label);
  });
  it("shows a short date after a week", () => {
    expect(timeLabel(at(new Date(2026, 1, 14, 12, 0)), now, t, "en")).toBe("Feb 14");
  });
});

describe("display names", () => {
  it("names known tools and capitalises others", () => {
    expect(toolDisplayName("codex")).toBe("Codex CLI");
    expect(toolDisplayName("hermes")).toBe("Hermes Agent");
    expect(toolDisplayName("openclaw")).toBe("OpenClaw");
    expect(toolDisplayName("mystery")).toBe("Mystery");
  });
});

describe("conversation lines", () => {
  const lines = (...ls: unknown[]) => ls.map((l) => JSON.stringify(l)).join("\n");

  it("reads Claude Code and Codex lines, leaving out injected context", () => {
    const text = [
      lines(
        { uuid: "u1", message: { role: "user", content: "hello\nthere" } },
        { message: { role: "user", content: "Run your Session Startup sequence now" } },
        {
          uuid: "a1",
          message: {
            role: "assistant",
            content: [
              { type: "thinking", thinking: "first" },
              { type: "text", text: "Hi " },
              { type: "tool_use", name: "Read" },
              { type: "thinking", thinking: "last" },
              { type: "text", text: "you" },
            ],
          },
        },
        {
          type: "response_item",
          payload: {
            type: "message",
            role: "user",
            content: [
              { type: "input_text", text: "  <environment_context>cwd</environment_context>" },
            ],
          },
        },
        {
          type: "response_item",
          payload: {
            type: "message",
            role: "user",
            content: [
              { type: "input_text", text: "<environment_context>x" },
              { type: "input_text", text: "real question" },
            ],
          },
        },
        {
          payload: {
            type: "message",
            role: "assistant",
            content: [{ type: "output_text", text: "answer" }],
          },
        },
        { message: { role: "system", content: "ignored" } },
        { message: { content: "no role" } },
      ),
      "",
      "{not json",
      lines({
        uuid: "t1",
        message: { role: "assistant", content: [{ type: "thinking", thinking: "only" }] },
      }),
    ].join("\n");
    const msgs = parseConversation(text);
    expect(msgs.map((m) => [m.role, m.content, m.thinking])).toEqual([
      ["user", "hello\nthere", null],
      ["assistant", "Hi you", "last"],
      ["user", "real question", null],
      ["assistant", "answer", null],
      ["assistant", "", "only"],
    ]);
    expect(msgs[0].id).toBe("u1");
    expect(msgs[4].id).toBe("t1");
    expect(msgs[2].id).not.toBe(msgs[3].id);
  });

  it("gives nothing for other agents' formats", () => {
    expect(parseConversation('{"type":"user","content":[{"text":"gemini"}]}')).toEqual([]);
    expect(parseConversation('{"session_id":"x","messages":[]}')).toEqual([]);
  });

  // As Gemini CLI 0.61 writes it: metadata, messages written again under
  // their id, "$set" records and a rewind.
  const context = {
    id: "c0",
    timestamp: "2026-12-16T09:34:45.833Z",
    type: "user",
    content: [{ text: "<session_context>\nThis is the Gemini CLI.\n</session_context>" }],
  };
  const prompt = {
    id: "u2",
    timestamp: "2026-12-16T09:35:00.000Z",
    type: "user",
    content: [{ text: "Rename the parser module" }],
    displayContent: [{ text: "Rename the parser module" }],
  };
  const answer = {
    id: "g1",
    timestamp: "2026-12-16T09:35:02.100Z",
    type: "gemini",
    content: "Renamed it.",
    thoughts: [],
    tokens: null,
    model: "gemini-2.5-flash",
  };
  const gemini061 = lines(
    {
      sessionId: "5a14ad6a-1065-49dc-8f6e-3fa0505d26b0",
      projectHash: "c36bbaee155540418ae5ecc15cdfe60de08a1263c2fe3d4ca49f9f041e8409e4",
      startTime: "2026-12-16T09:34:45.832Z",
      lastUpdated: "2026-12-16T09:34:45.832Z",
      kind: "main",
    },
    { $set: { messages: [context], lastUpdated: "2026-12-16T09:34:45.900Z" } },
    { id: "u1", type: "user", content: [{ text: "Try the first idea" }] },
    { $rewindTo: "u1" },
    prompt,
    { $set: { lastUpdated: "2026-12-16T09:35:00.000Z" } },
    answer,
    { ...answer, tokens: { input: 5, output: 7, total: 12 } },
    {
      $set: {
        messages: [context, prompt, { ...answer, content: [{ text: "Renamed it." }] }],
        lastUpdated: "2026-12-16T09:35:03.000Z",
      },
    },
    { id: "u3", type: "user", content: [{ text: "Now add tests" }] },
    {
      id: "g3",
      type: "gemini",
      content: [{ text: "checking", thought: true }, { text: "Added." }],
      thoughts: [{ subject: "Tests", description: "Two cases are enough." }],
    },
    { id: "i1", type: "info", content: "Request cancelled." },
  );

  it.each([
    ["today's conversation log", gemini061],
    [
      "the older single document",
      JSON.stringify({ sessionId: "s", messages: [context, prompt, answer] }),
    ],
    [
      "the older line per message",
      lines(
        { type: "user", content: [{ text: "Rename the parser module" }] },
        { type: "gemini", content: "Renamed it." },
      ),
    ],
  ])("reads Gemini CLI's %s", (_name, text) => {
    const msgs = parseConversation(text, "gemini");
    expect(msgs.slice(0, 2).map((m) => [m.role, m.content, m.thinking])).toEqual([
      ["user", "Rename the parser module", null],
      ["assistant", "Renamed it.", null],
    ]);
  });

  it("replays the whole Gemini log: replaced, rewound and thought parts", () => {
    const msgs = parseConversation(gemini061, "gemini");
    expect(msgs.map((m) => [m.id, m.role, m.content, m.thinking])).toEqual([
      ["u2", "user", "Rename the parser module", null],
      ["g1", "assistant", "Renamed it.", null],
      ["u3", "user", "Now add tests", null],
      ["g3", "assistant", "Added.", "Tests\nTwo cases are enough."],
    ]);
  });
});

// Two exchanges as the real CLIs saved them (tests/fixtures/history): the
// reader shows each prompt once and each answer, nothing the CLI added.
describe("real conversation files", () => {
  const fixture = (name: string) =>
    readFileSync(`${import.meta.dirname}/../../../../tests/fixtures/history/${name}`, "utf8");
  const answer = "Hello pane-1, the stand-in model read your message and answers in plain words.";
  const exchanges = (cli: string) => [
    ["user", `[From pane-1] hello from ${cli} pane`],
    ["assistant", answer],
    ["user", "and a second question"],
    ["assistant", "The second answer, short and plain."],
  ];

  it.each(["claude", "codex", "gemini"])("reads %s's two exchanges", (cli) => {
    const msgs = parseConversation(fixture(`${cli}.jsonl`), cli);
    expect(msgs.map((m) => [m.role, m.content])).toEqual(exchanges(cli));
    expect(msgs.every((m) => m.thinking === null)).toBe(true);
  });

  // Gemini CLI 0.72 changes messages it already wrote with "$patch" records.
  const gemini = fixture("gemini.jsonl");
  const u1 = "a084237a-e2fd-4381-b097-bbf23c91d1df";
  const g1 = "25700b70-5279-46f3-b4fa-c679e1f684c5";
  const u2 = "85ed8687-4508-442b-bcb6-132fe04bd913";
  const g2 = "3a45c338-1635-4dfb-887f-95abc6bd37fc";
  it.each([
    [
      "new content for a message",
      [{ $patch: { id: g1, content: [{ text: "Edited answer" }] } }],
      [
        ["user", "[From pane-1] hello from gemini pane"],
        ["assistant", "Edited answer"],
        ["user", "and a second question"],
        ["assistant", "The second answer, short and plain."],
      ],
    ],
    [
      "updates, removals and a new order",
      [
        {
          $patch: {
            updates: [{ id: u1, content: [{ text: "<session_context>x</session_context>" }] }],
            removeIds: [g1],
            orderIds: [g2, u2],
          },
        },
      ],
      [
        ["assistant", "The second answer, short and plain."],
        ["user", "and a second question"],
      ],
    ],
    [
      "ids it does not know",
      [{ $patch: { id: "nope", content: "x", removeIds: ["nope"], orderIds: ["nope"] } }],
      exchanges("gemini"),
    ],
  ])("applies Gemini's %s", (_name, patches, expected) => {
    const text = gemini + patches.map((p) => JSON.stringify(p)).join("\n") + "\n";
    const msgs = parseConversation(text, "gemini");
    expect(msgs.map((m) => [m.role, m.content])).toEqual(expected);
  });
});

describe("which rows Continue is offered for", () => {
  const uuid = "3f2b8c1d-5e6a-4b7c-8d9e-0a1b2c3d4e5f";
  it.each([
    ["claude", uuid, true],
    ["gemini", uuid, true],
    ["hermes", "20250614_101530_a1b2c3", true],
    // Resume knows no other agent: their rows would open a dead tab.
    ["codex", uuid, false],
    ["opencode", "ses_4f2a9c", false],
    ["qwen", uuid, false],
    ["toString", uuid, false],
    // An id that resume would refuse.
    ["claude", uuid.toUpperCase(), false],
    ["claude", "20250614_101530_a1b2c3", false],
    ["hermes", uuid, false],
    ["claude", "", false],
    ["claude", null, false],
    ["claude", undefined, false],
  ])("%s with %s: %s", (tool, token, expected) => {
    expect(canResume({ tool, session_token: token })).toBe(expected);
  });
});
