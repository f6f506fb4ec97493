// The pane text that read_pane and send_to_pane return, held against what the
// page's own terminal (xterm.js, here headless) shows for the same output:
// the real agent CLIs' recordings (short ones, and longer ones with several
// turns, a long answer and the pane resized), sessions composed of them with
// resizes and full redraws, a shell's and a long answer's lines through
// changes of width (the page breaks the lines it wrapped anew), and a long
// answer. The lines must read the same, the lines kept above the screen
// included.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import xtermHeadless from "@xterm/headless";
import { repoRoot, startHarness } from "./harness.mjs";

const { Terminal } = xtermHeadless;
// As many lines above the screen as the pane text keeps.
const KEPT_LINES = 2000;

const recording = (cli) =>
  readFileSync(path.join(repoRoot, "tests", "fixtures", "agent-output", `${cli}.bin`));

/** What the page's terminal shows for `steps` (bytes, or a size), kept lines included. */
async function xtermText(cols, rows, steps) {
  const term = new Terminal({ cols, rows, scrollback: KEPT_LINES, allowProposedApi: true });
  for (const step of steps) {
    if (Buffer.isBuffer(step)) await new Promise((r) => term.write(step, r));
    else term.resize(step.cols, step.rows);
  }
  const buf = term.buffer.active;
  const lines = [];
  // Trailing blanks trimmed, as the pane text has them (a CLI may paint
  // blanks in a colour to the end of a line).
  for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i).translateToString(true).replace(/ +$/, ""));
  while (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  term.dispose();
  return lines;
}

async function paneText(h, cols, rows, steps) {
  const r = await h.call("screen", {
    cols,
    rows,
    lines: KEPT_LINES + 200,
    steps: steps.map((s) => (Buffer.isBuffer(s) ? { hex: s.toString("hex") } : s)),
  });
  return r.lines;
}

const bytes = (s) => Buffer.from(s, "utf8");
const CLEAR_ALL = bytes("\x1b[H\x1b[2J\x1b[3J");
// Claude Code and Codex draw on the alternate screen; when one ends, the
// primary screen and its kept lines come back.
const LEAVE = bytes("\x1b[?1049l\r\n");

/** A long answer as a CLI streams it: coloured words, lines wider than the pane, wide characters. */
function longAnswer(lines) {
  let out = "";
  for (let i = 1; i <= lines; i++) {
    const words = Array.from({ length: 4 + (i % 23) }, (_, k) => `w${i}.${k}`).join(" ");
    out += `\x1b[38;5;${i % 200}m\u2022\x1b[0m ${words}${i % 7 === 0 ? " \u4e2d\u6587\u2705" : ""}\r\n`;
  }
  return bytes(out);
}

/**
 * A longer recording of a CLI (record.py with RECORD_LONG=1): several turns,
 * the pane made smaller and its first size again in between.
 */
function longRecording(cli) {
  const dir = path.join(repoRoot, "tests", "fixtures", "agent-output");
  const bytes = readFileSync(path.join(dir, `${cli}-long.bin`));
  const { cols, rows, steps } = JSON.parse(readFileSync(path.join(dir, `${cli}-long.json`), "utf8"));
  return {
    name: `${cli}'s longer recording`,
    cols,
    rows,
    steps: steps.map((s) => (s.bytes ? bytes.subarray(s.bytes[0], s.bytes[1]) : s)),
  };
}

/** A shell's turns: the typed command echoed after the prompt, then its output. */
function shellTurns(from, to) {
  let out = "";
  for (let i = from; i < to; i++) {
    out += `bash-5.2# [From pane-1] echo SOAK-SEND-${i}\r\nSOAK-SEND-${i}\r\n`;
    if (i % 3 === 0)
      out += `${"=".repeat(12)} a wide \u4e2d\u6587 result line ${i} ${"-".repeat(i % 50)}\r\n`;
  }
  return bytes(out + "bash-5.2# ");
}

/** Widths changed in turn at a height, as the page's splitter and window make them. */
const widths = (rows, ...cols) => cols.map((c) => ({ cols: c, rows }));

function sessions() {
  const claude = recording("claude");
  const codex = recording("codex");
  const gemini = recording("gemini");
  const frame = (n) =>
    Buffer.concat([
      CLEAR_ALL,
      bytes(Array.from({ length: 40 }, (_, i) => `banner ${n} line ${i + 1}\r\n`).join("") + "> "),
    ]);
  return [
    longRecording("claude"),
    longRecording("codex"),
    longRecording("gemini"),
    { name: "Claude Code's recording", cols: 100, rows: 30, steps: [claude] },
    { name: "Codex's recording", cols: 100, rows: 30, steps: [codex] },
    { name: "Gemini CLI's recording", cols: 100, rows: 30, steps: [gemini] },
    {
      name: "five frames, each after clearing the screen and the saved lines",
      cols: 100,
      rows: 30,
      steps: [1, 2, 3, 4, 5].map(frame),
    },
    {
      name: "Gemini CLI: three turns, a resize and a redraw of everything",
      cols: 100,
      rows: 30,
      steps: [gemini, gemini, { cols: 100, rows: 24 }, CLEAR_ALL, gemini, gemini],
    },
    {
      name: "Claude Code: several turns and a long answer",
      cols: 100,
      rows: 30,
      // It ends on Claude Code's screen, which has no kept lines of its own.
      steps: [claude, LEAVE, longAnswer(300), claude, LEAVE, claude],
    },
    {
      name: "Codex: several turns, a long answer and a taller pane",
      cols: 100,
      rows: 30,
      steps: [codex, LEAVE, codex, LEAVE, longAnswer(120), { cols: 100, rows: 40 }, codex, LEAVE],
    },
    {
      name: "a shell narrowed to 31 columns",
      cols: 80,
      rows: 10,
      steps: [shellTurns(1, 30), ...widths(10, 31)],
    },
    {
      name: "a shell's lines through six changes of width, output in between",
      cols: 80,
      rows: 10,
      steps: [
        shellTurns(1, 40),
        ...widths(10, 31, 60),
        shellTurns(40, 45),
        ...widths(10, 25, 80),
        shellTurns(45, 50),
        ...widths(10, 33, 80),
      ],
    },
    {
      name: "a long answer narrowed, widened and made shorter",
      cols: 100,
      rows: 30,
      steps: [
        longAnswer(150),
        { cols: 57, rows: 30 },
        longAnswer(20),
        { cols: 100, rows: 24 },
        longAnswer(5),
        { cols: 71, rows: 40 },
      ],
    },
    {
      name: "a full-screen program narrowed and widened, then left",
      cols: 90,
      rows: 20,
      steps: [
        shellTurns(1, 20),
        bytes("\x1b[?1049h\x1b[H\x1b[2J"),
        longAnswer(30),
        { cols: 40, rows: 20 },
        longAnswer(10),
        { cols: 70, rows: 24 },
        LEAVE,
        shellTurns(20, 25),
      ],
    },
    {
      name: "a screen that is not full yet, narrowed and widened",
      cols: 60,
      rows: 30,
      steps: [shellTurns(1, 5), ...widths(30, 20, 45, 60)],
    },
    {
      name: "a long answer past the kept lines",
      cols: 100,
      rows: 30,
      steps: [longAnswer(2600)],
    },
  ];
}

test("the pane text reads as the page's terminal shows the same output", async () => {
  const h = await startHarness();
  try {
    for (const s of sessions()) {
      const want = await xtermText(s.cols, s.rows, s.steps);
      const got = await paneText(h, s.cols, s.rows, s.steps);
      const first = got.findIndex((l, i) => l !== want[i]);
      assert.deepEqual(
        got,
        want,
        `${s.name}: ${got.length} lines read, the terminal shows ${want.length}; ` +
          `first difference at line ${first}:\n  read:  ${JSON.stringify(got[first])}\n  shown: ${JSON.stringify(want[first])}`,
      );
    }
  } finally {
    await h.close();
  }
});
