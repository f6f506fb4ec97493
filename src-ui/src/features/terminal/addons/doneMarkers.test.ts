import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/headless";
import {
  type DoneMarker,
  HookTurns,
  type LedgerTerminal,
  MarkerLedger,
  ProgramTurns,
  TURN_QUIET_MS,
  agentPaneNumber,
  agentPaneTabId,
  markerActions,
  turnEndOf,
} from "./doneMarkers";

type Step = string | { quiet: true } | { size: [number, number] };
const M = "[ZORVIK-DONE:pane1->pane2]";
const QUIET = { quiet: true } as const;
/** A transcript of `n` lines ending with the marker, as a CLI draws it from the top. */
const transcript = (n: number, last = M) =>
  Array.from({ length: n }, (_, i) => `answer line ${i + 1}\r\n`).join("") + last + "\r\n> ";
const CLEAR = "\x1b[H\x1b[2J\x1b[3J";

/** Plays `steps` into a real terminal (20x5, 50 kept lines) and counts the markers relayed. */
async function relayed(steps: Step[], scrollback = 50): Promise<DoneMarker[]> {
  const term = new Terminal({ cols: 30, rows: 5, scrollback, allowProposedApi: true });
  const ledger = new MarkerLedger(term as unknown as LedgerTerminal);
  let now = 0;
  const news: DoneMarker[] = [];
  for (const step of steps) {
    if (typeof step === "string") {
      ledger.output(now);
      await new Promise<void>((r) => term.write(step, r));
      news.push(...ledger.drawn(() => true));
    } else if ("quiet" in step) {
      now += TURN_QUIET_MS;
    } else {
      term.resize(...step.size);
    }
    now += 10;
  }
  ledger.dispose();
  term.dispose();
  return news;
}

describe("done-marker ledger", () => {
  it.each<[string, Step[], number]>([
    ["drawn three times in one stretch", [M + "\r\n", M + "\r\n", "x\r\n" + M + "\r\n"], 1],
    [
      "split between batches and inside an escape",
      ["work [ZORVIK-DONE:pa", "ne1->pa\x1b[3", "2mne2]\x1b[0m\r\n"],
      1,
    ],
    [
      "repainted in place after a pause",
      [M + "\r\n> ", QUIET, "\x1b[1A\r\x1b[2K" + M + "\r\n> "],
      1,
    ],
    [
      "erased and drawn again on the same line in two batches",
      [M + "\r\n> ", QUIET, "\x1b[1A\r\x1b[2K", "\x1b[1A" + M + "\r\n> "],
      1,
    ],
    [
      "the screen and saved lines cleared and the transcript drawn again, twice",
      [transcript(12), QUIET, CLEAR + transcript(12), QUIET, CLEAR, transcript(12)],
      1,
    ],
    [
      "the screen cleared without the saved lines and drawn again",
      [transcript(3), QUIET, "\x1b[H\x1b[2J" + transcript(3)],
      1,
    ],
    [
      "resized narrower and wider, the CLI redrawing its screen each time",
      [
        transcript(8),
        QUIET,
        { size: [12, 5] },
        CLEAR + transcript(8),
        QUIET,
        { size: [40, 8] },
        CLEAR + transcript(8),
      ],
      1,
    ],
    [
      "resized with nothing redrawn (the terminal reflows)",
      [transcript(8), QUIET, { size: [12, 5] }, "x", QUIET, { size: [30, 5] }, "y"],
      1,
    ],
    [
      "moved from the live area into the lines above when the next turn starts",
      [
        "history\r\n\r\n" + M + "\r\n> ",
        QUIET,
        // the live area (from its first row) erased, the answer set above it
        "\x1b[2;1H\x1b[J" + M + "\r\n\r\n> next task\r\nworking",
      ],
      1,
    ],
    [
      "scrolled away by later output",
      [M + "\r\n", QUIET, transcript(20, "done"), QUIET, "more\r\n"],
      1,
    ],
    [
      "a second completion after new work",
      [transcript(2), QUIET, "next task\r\n" + M + "\r\n> "],
      2,
    ],
    [
      "a second completion after a clear and redraw in the same stretch",
      [transcript(6), QUIET, CLEAR + transcript(6) + "\r\nnext task\r\n" + M + "\r\n> "],
      2,
    ],
    [
      "a completion after the CLI cleared the old one for good",
      [transcript(2), QUIET, CLEAR + "banner\r\n> ", QUIET, M + "\r\n"],
      2,
    ],
    [
      "a completion after the old one scrolled out of the kept lines",
      [M + "\r\n", transcript(30, "done"), QUIET, M + "\r\n"],
      2,
    ],
    [
      "scrolled out of a full-screen CLI's own view and back after a while",
      [
        "\x1b[?1049h\x1b[Hthe answer to the task\r\nends here\r\n" + M + "\r\n> ",
        QUIET,
        "\x1b[H\x1b[2Jthe task\r\n(earlier lines)\r\n> ",
        QUIET,
        "\x1b[H\x1b[2Jtask\r\nthe answer to the task\r\nends here\r\n" + M,
      ],
      1,
    ],
    [
      "drawn again after a while wrapped anew by the CLI at another width",
      [
        "\x1b[?1049h\x1b[Hthe answer to the task that\r\nends here\r\n" + M + "\r\n> ",
        QUIET,
        "\x1b[H\x1b[2J(help)",
        QUIET,
        "\x1b[H\x1b[2Jthe answer to\r\nthe task that ends\r\nhere " + M + "\r\n> ",
      ],
      1,
    ],
    [
      "a new answer ending in the same words after another task",
      [
        "task one\r\nAll done.\r\n" + M + "\r\n> ",
        QUIET,
        "task two\r\nAll done.\r\n" + M + "\r\n> ",
      ],
      2,
    ],
    [
      "drawn and scrolled above the screen in one batch, after earlier output",
      [transcript(20, "earlier"), QUIET, "the answer\r\n" + M + "\r\n" + transcript(12, "more")],
      1,
    ],
    ["a marker with a hyphen after pane is not one", ["[ZORVIK-DONE:pane-1->pane2]\r\n"], 0],
  ])("%s", async (_name, steps, count) => {
    const news = await relayed(steps, 10);
    expect(news).toHaveLength(count);
    for (const m of news) expect(m).toEqual({ from: 1, to: 2 });
  });

  it("relays each reporting pane and target once", async () => {
    expect(
      await relayed([
        "[ZORVIK-DONE:pane1->pane2] [ZORVIK-DONE:pane1->pane3]\r\n[ZORVIK-DONE:pane3->pane1]\r\n",
        "[ZORVIK-DONE:pane1->pane2]\r\n",
      ]),
    ).toEqual([
      { from: 1, to: 2 },
      { from: 1, to: 3 },
      { from: 3, to: 1 },
    ]);
  });

  it.each([
    ["tab-1::pane-2", "tab-1"],
    ["a::pane-1::pane-3", "a::pane-1"],
    ["tab-1::split-2", null],
    ["tab-1", null],
    ["tab-1::pane-x", null],
  ])("session %s belongs to agent-grid tab %s", (id, tab) => {
    expect(agentPaneTabId(id)).toBe(tab);
  });

  it.each([
    ["target running with sentinel", [{ from: 1, to: 2 }], [{ completed: 1, notify: 2 }]],
    ["reporter's sentinel off", [{ from: 3, to: 2 }], []],
    ["target without a tool", [{ from: 1, to: 4 }], [{ completed: 1, notify: null }]],
    ["target's sentinel off", [{ from: 1, to: 3 }], [{ completed: 1, notify: null }]],
    ["target is the reporter", [{ from: 1, to: 1 }], [{ completed: 1, notify: null }]],
    ["target does not exist", [{ from: 2, to: 9 }], [{ completed: 2, notify: null }]],
  ])("%s", (_name, markers, expected) => {
    const panes = [
      { paneIdx: 1, tool: "claude", sentinelEnabled: true },
      { paneIdx: 2, tool: "codex", sentinelEnabled: true },
      { paneIdx: 3, tool: "gemini", sentinelEnabled: false },
      { paneIdx: 4, tool: null, sentinelEnabled: true },
    ];
    expect(markerActions(markers, panes)).toEqual(expected);
  });
});

describe("completions per turn, from the hooks", () => {
  const PANE = "tab::pane-2";
  const end = (turn: string, markers: string[], tab = PANE) => ({
    tab_id: tab,
    tool: "claude",
    status: "idle",
    event: "Stop",
    done_markers: markers,
    turn_id: turn,
  });

  it.each<[string, ReturnType<typeof end>[], DoneMarker[]]>([
    [
      "two turns with the same answer are two completions",
      [end("a", ["[ZORVIK-DONE:pane2->pane1]"]), end("b", ["[ZORVIK-DONE:pane2->pane1]"])],
      [
        { from: 2, to: 1 },
        { from: 2, to: 1 },
      ],
    ],
    ["a turn without a marker is none", [end("a", [])], []],
    [
      "a line sent twice for one turn is one",
      [end("a", ["[ZORVIK-DONE:pane2->pane1]"]), end("a", ["[ZORVIK-DONE:pane2->pane1]"])],
      [{ from: 2, to: 1 }],
    ],
    [
      "a marker naming another pane as the one that finished is none",
      [end("a", ["[ZORVIK-DONE:pane3->pane2]", "[ZORVIK-DONE:pane3->pane1]"])],
      [],
    ],
    [
      "another pane's turn is not this pane's",
      [end("a", ["[ZORVIK-DONE:pane2->pane1]"], "tab::pane-3")],
      [],
    ],
    [
      "one answer telling a target twice is one completion for it",
      [
        end("a", [
          "[ZORVIK-DONE:pane2->pane1]",
          "[ZORVIK-DONE:pane2->pane1]",
          "[ZORVIK-DONE:pane2->pane4]",
        ]),
      ],
      [
        { from: 2, to: 1 },
        { from: 2, to: 4 },
      ],
    ],
    [
      "a marker with a hyphen after pane is not one",
      [end("a", ["[ZORVIK-DONE:pane-2->pane1]"])],
      [],
    ],
  ])("%s", (_name, events, expected) => {
    const turns = new HookTurns(PANE, agentPaneNumber(PANE)!);
    const told = events.flatMap((e) => turns.ended(turnEndOf(e)!));
    expect(told).toEqual(expected);
  });

  it.each([
    ["a status without a turn's end", { tab_id: PANE, status: "executing", event: "PreToolUse" }],
    ["markers that are not texts", { tab_id: PANE, turn_id: "a", done_markers: [1] }],
    ["no turn id", { tab_id: PANE, done_markers: [] }],
    ["not an object", "[ZORVIK-DONE:pane2->pane1]"],
  ])("%s ends no turn", (_name, payload) => {
    expect(turnEndOf(payload)).toBeNull();
  });
});

describe("completions per turn, from the program's state reports", () => {
  const report = (state: string) => `\x1b]7501;state=${state}:app=codex\x1b\\`;
  const WORKING = report("working");
  const DONE = report("done");
  const M2 = "[ZORVIK-DONE:pane2->pane1]";
  /** The completions told after each batch, pane 2 reading `batches`. */
  const told = (batches: string[]) => {
    const turns = new ProgramTurns(2);
    return batches.map((b) => turns.output(b).length);
  };

  it.each<[string, string[], number[]]>([
    [
      "told when the turn ends, not when the marker shows",
      [report("idle") + "> ", WORKING + "working...\r\n" + M2 + "\r\n", DONE + "> "],
      [0, 0, 1],
    ],
    [
      "two turns with the same answer are two",
      [WORKING + M2 + "\r\n" + DONE, WORKING + M2 + "\r\n" + DONE],
      [1, 1],
    ],
    ["a turn without a marker is none", [WORKING + "just an answer\r\n" + DONE], [0]],
    [
      "a marker drawn again between turns (a resize, a repaint) is none",
      [
        WORKING + M2 + "\r\n" + DONE,
        "\x1b[H\x1b[2J" + M2 + "\r\n> ",
        "\x1b[2J" + M2,
        WORKING + "ok" + DONE,
      ],
      [1, 0, 0, 0],
    ],
    [
      "the marker and the reports cut between batches",
      [
        WORKING.slice(0, 5),
        WORKING.slice(5) + "[ZORVIK-DO",
        "NE:pane2->pa",
        "ne1]\r\n\x1b]75",
        "01;state=done\x07",
      ],
      [0, 0, 0, 0, 1],
    ],
    [
      "a marker split by colours is still one",
      [WORKING + "[ZORVIK-DONE:\x1b[32mpane2\x1b[0m->pane1]" + DONE],
      [1],
    ],
    [
      "a marker naming another pane as the one that finished is none",
      [WORKING + "cat notes.txt\r\n[ZORVIK-DONE:pane3->pane1]\r\n" + DONE],
      [0],
    ],
    [
      "a marker printed three times in one turn is one",
      [WORKING + M2 + "\r\n" + M2 + "\r\n", M2 + "\r\n" + report("working") + DONE],
      [0, 1],
    ],
  ])("%s", (_name, batches, expected) => {
    expect(told(batches)).toEqual(expected);
  });

  it("knows a program reports its turns only once it has reported a state", () => {
    const turns = new ProgramTurns(2);
    turns.output("$ echo " + M2 + "\r\n");
    expect(turns.reportsTurns).toBe(false);
    turns.output(report("idle"));
    expect(turns.reportsTurns).toBe(true);
  });
});
