// In a multi-agent tab, a pane that finishes its task prints a done marker
// naming itself and the pane to tell. The relay records the completion and,
// when both panes have their sentinel on, types a short notice into the
// other pane. Other terminals have no markers to look for.
//
// A completion is a marker in the answer of one turn of the pane that names
// it as the one that finished, told once when that turn ends. How a pane's
// turns are known depends on its program:
//
// - Claude Code and Gemini CLI hand their hooks the answer of each turn as
//   it ends; the hook forwarder sends the done markers of that answer with
//   the turn's end ("agent-status" with `done_markers`). What the pane draws
//   is not looked at: a full-screen CLI repaints old markers whenever it is
//   resized or repaints its transcript, and none of that is news.
// - Codex reports its state to the terminal (OSC 7501): what it prints
//   between "working" and the end of that turn is the turn's answer.
// - A program that reports no turns (a shell) has only its output: a marker
//   drawn on a new line in a stretch of output counts (the ledger below).
//
// A marker counts only in the pane it names as the one that finished: a
// marker naming another pane (a file the agent printed, a page it fetched)
// speaks for no one.

import type { IDisposable, IMarker, Terminal } from "@xterm/xterm";
import { listen } from "../../../base/bridge";
import { getTerminalPasteApi } from "../bus";
import type { PaneAddon } from "./context";
import { EscapeStripper } from "../escapeStripper";

const MARKER = /\[ZORVIK-DONE:pane(\d+)->pane(\d+)\]/g;
// Output that may have drawn (part of) a marker: the buffer is read again.
// A CLI that repaints only the cells that changed may draw a marker in
// pieces, so any piece of one will do.
const MARKER_PIECE = /ZORVIK|DONE:|->pane|pane\d+\]/;

export interface DoneMarker {
  from: number;
  to: number;
}

/** `<tabId>::pane-<n>` gives the tab id; other session ids give null. */
export function agentPaneTabId(sessionId: string): string | null {
  const m = /^(.*)::pane-\d+$/.exec(sessionId);
  return m ? m[1] : null;
}

/** `<tabId>::pane-<n>` gives n; other session ids give null. */
export function agentPaneNumber(sessionId: string): number | null {
  const m = /::pane-(\d+)$/.exec(sessionId);
  return m ? Number(m[1]) : null;
}

/**
 * The done markers in `text` that name pane `own` as the one that finished,
 * one per target, in the order they first show.
 */
export function ownMarkers(text: string, own: number): DoneMarker[] {
  const found: DoneMarker[] = [];
  for (const m of text.matchAll(MARKER)) {
    const marker = { from: Number(m[1]), to: Number(m[2]) };
    if (marker.from === own && !found.some((f) => f.to === marker.to)) found.push(marker);
  }
  return found;
}

/** The end of a turn as the hook path reports it: the done markers of its answer. */
export interface TurnEnd {
  tabId: string;
  turnId: string;
  doneMarkers: string[];
}

/** A hook event that ends a turn, or null for any other payload. */
export function turnEndOf(payload: unknown): TurnEnd | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const markers = p.done_markers;
  if (typeof p.tab_id !== "string" || typeof p.turn_id !== "string" || !Array.isArray(markers))
    return null;
  if (!markers.every((m): m is string => typeof m === "string")) return null;
  return { tabId: p.tab_id, turnId: p.turn_id, doneMarkers: markers };
}

// Turn ids remembered against a line the forwarder sent twice.
const KEPT_TURN_IDS = 64;

/** The completions of one pane's turns as its hooks report them, each turn once. */
export class HookTurns {
  private readonly seen: string[] = [];

  constructor(
    private readonly sessionId: string,
    private readonly own: number,
  ) {}

  /** The completions that `end` reports for this pane: none for another pane's or a repeated turn. */
  ended(end: TurnEnd): DoneMarker[] {
    if (end.tabId !== this.sessionId || this.seen.includes(end.turnId)) return [];
    this.seen.push(end.turnId);
    if (this.seen.length > KEPT_TURN_IDS) this.seen.shift();
    return ownMarkers(end.doneMarkers.join("\n"), this.own);
  }
}

// A program's report of its state: ESC ] 7501 ; state=<s>[:field=...] (BEL or ST).
const STATE_REPORT = /\x1b\]7501;([^\x07\x1b]*)(?:\x07|\x1b\\)/g;
// The start of an escape sequence that the end of a batch cut short.
const CUT_ESCAPE = /\x1b(?:\[[0-9;?]*|\][^\x07\x1b]*\x1b?)?$/;
// Enough of a turn's end kept to find a marker cut between two batches.
const MARKER_TAIL = 64;

const stateOf = (fields: string) =>
  fields
    .split(":")
    .find((f) => f.startsWith("state="))
    ?.slice("state=".length) ?? null;

/**
 * The turns of a program that reports its state to the terminal (Codex):
 * what it prints between a "working" report and the next other report is
 * the answer of one turn, and the markers in it are told when it ends.
 * Read from the output as it arrives, in order with the reports.
 */
export class ProgramTurns {
  /** Whether the program has reported its state at all. */
  reportsTurns = false;
  private carry = "";
  private inTurn = false;
  private tail = "";
  private found: DoneMarker[] = [];
  private readonly stripper = new EscapeStripper();

  constructor(private readonly own: number) {}

  /** One batch of output; gives the completions of each turn that ended in it. */
  output(chunk: string): DoneMarker[] {
    let text = this.carry + chunk;
    this.carry = "";
    const cut = CUT_ESCAPE.exec(text);
    if (cut && cut[0].length <= 4096) {
      this.carry = cut[0];
      text = text.slice(0, cut.index);
    }
    const told: DoneMarker[] = [];
    let at = 0;
    for (const m of text.matchAll(STATE_REPORT)) {
      this.answer(text.slice(at, m.index));
      at = m.index + m[0].length;
      const state = stateOf(m[1]);
      if (state === null) continue;
      this.reportsTurns = true;
      if (state === "working") {
        if (!this.inTurn) {
          this.inTurn = true;
          this.tail = "";
          this.found = [];
        }
      } else if (this.inTurn) {
        this.inTurn = false;
        told.push(...this.found);
        this.found = [];
      }
    }
    this.answer(text.slice(at));
    return told;
  }

  private answer(text: string): void {
    const plain = this.stripper.push(text);
    if (!this.inTurn || plain === "") return;
    const seen = this.tail + plain;
    for (const m of ownMarkers(seen, this.own))
      if (!this.found.some((f) => f.to === m.to)) this.found.push(m);
    this.tail = seen.slice(-MARKER_TAIL);
  }
}

export interface MarkerAction {
  /** The reporting pane, whose completion time is recorded. */
  completed: number;
  /** The pane told that the task is complete, if any. */
  notify: number | null;
}

/**
 * What the markers cause, given the tab's panes: only a reporting pane with
 * its sentinel on counts; its target hears of it when the target has its
 * sentinel on, runs a tool and is another pane.
 */
export function markerActions(
  markers: readonly DoneMarker[],
  panes: ReadonlyArray<{ paneIdx: number; tool: string | null; sentinelEnabled?: boolean }>,
): MarkerAction[] {
  const actions: MarkerAction[] = [];
  for (const { from, to } of markers) {
    const source = panes.find((p) => p.paneIdx === from);
    if (!source?.sentinelEnabled) continue;
    const target = panes.find((p) => p.paneIdx === to);
    const notify = target && target.sentinelEnabled && target.tool !== null && to !== from;
    actions.push({ completed: from, notify: notify ? to : null });
  }
  return actions;
}

/**
 * How long a pane's output must pause before what it drew counts as finished:
 * the end of one stretch of output.
 */
export const TURN_QUIET_MS = 3000;

const markerKey = (m: DoneMarker) => `${m.from}->${m.to}`;

// The lead of a marker: the last letters and digits before it, across lines.
// A CLI that draws the marker again (elsewhere, wrapped anew at another
// width, between other borders and colours) draws the same answer before
// it; a new completion closes a new answer. Near the top of a screen less
// of it may show, so one lead that ends the other counts as the same.
const LEAD_LENGTH = 160;
const KEPT_LEADS = 64;
const wordsOf = (text: string) => text.replace(/[^\p{L}\p{N}]+/gu, "");
const leadOf = (words: string) => words.slice(-LEAD_LENGTH);
// Too little shows of a marker with fewer before it to tell its answer.
const LEAD_KNOWN = 16;
const sameAnswer = (a: string, b: string) =>
  Math.min(a.length, b.length) >= LEAD_KNOWN && (a.endsWith(b) || b.endsWith(a));

/** What the ledger reads of a pane's terminal: its buffer, its markers and its parser. */
export type LedgerTerminal = Pick<Terminal, "buffer" | "registerMarker" | "parser">;

/** A marker shown in the buffer: the first rows of the lines showing it, with its lead on each. */
interface Shown {
  marker: DoneMarker;
  rows: { row: number; lead: string }[];
}

interface Place {
  key: string;
  marker: IMarker;
  buffer: "normal" | "alternate";
  /** Whether its line was on the screen (not in the kept lines above) when last looked at. */
  onScreen: boolean;
}

/**
 * Tells a marker that is a new completion from one drawn again, for a pane
 * whose program reports no turns (a shell): all it has is what it draws.
 *
 * A pane draws the marker of one completion many times: a CLI repaints its
 * answer while it streams and when it settles, redraws its whole screen when
 * the pane is resized (a panel shown or hidden, a tab switch), clears its
 * screen and saved lines and draws its transcript again, or moves its last
 * answer from its live area into the lines above when its next turn starts;
 * a shell shows it in the echo of the command line and again in the output.
 * None of that is news, and none of it can be told from a second completion
 * by the bytes or by the time they come. What tells them apart is where the
 * marker stands in the pane's buffer and what leads to it:
 *
 * - Each marker acted on is remembered by its place, the buffer line it
 *   stands on (an xterm.js marker: it moves as lines scroll and follows the
 *   line through a reflow). A marker drawn again on a remembered line is the
 *   same one.
 * - It is also remembered by its lead, the letters and digits of the answer
 *   before it. A marker drawn elsewhere after the same lead is the same one
 *   drawn again: after a clear, at another width, moved up into the lines
 *   above, or scrolled out of a full-screen CLI's own view and back.
 * - A remembered marker that leaves its place (its line erased, deleted or
 *   drawn over with something else, or dropped with the saved lines by a
 *   clear) is owed: the CLI is redrawing, and the next marker drawn on a new
 *   line pays the debt instead of counting as news, whatever leads to it.
 *   Debts last to the end of the stretch of output they were made in (a
 *   redraw comes in one burst), so a marker that a CLI dropped for good (its
 *   /clear) holds up no later completion. A marker scrolled out of the kept
 *   lines is simply forgotten.
 * - A marker on a new line, after a new lead, with nothing owed is a new
 *   completion: it closes a new answer. Within one stretch of output only
 *   the first is acted on: a pane reports one completion per stretch (the
 *   shell's echo and output, a CLI printing the line twice). A second
 *   completion needs the dispatcher to read the notice and send new work,
 *   during which this pane is quiet.
 */
export class MarkerLedger {
  private places: Place[] = [];
  private readonly owed = new Map<string, number>();
  private readonly leads = new Map<string, string[]>();
  private readonly actedOn = new Set<string>();
  private lastOutputAt = Number.NEGATIVE_INFINITY;
  private readonly clearHook: IDisposable;
  // The top of the screen at the last look: lines above it were on the
  // screen then and have only scrolled since, so a look starts here.
  private looked: { marker: IMarker; buffer: "normal" | "alternate" } | undefined;

  constructor(private readonly term: LedgerTerminal) {
    // Erasing the saved lines (ED 3) drops the lines above the screen with
    // their markers: those markers are owed, the CLI is about to redraw.
    this.clearHook = term.parser.registerCsiHandler({ final: "J" }, (params) => {
      if (params[0] === 3) this.savedLinesErased();
      return false;
    });
  }

  dispose(): void {
    this.clearHook.dispose();
    for (const p of this.places) p.marker.dispose();
    this.looked?.marker.dispose();
    this.places = [];
  }

  /** An output batch arrived at `now` (ms), before it is drawn: a long enough pause ends the stretch before it. */
  output(now: number): void {
    if (now - this.lastOutputAt >= TURN_QUIET_MS) {
      this.actedOn.clear();
      this.owed.clear();
    }
    this.lastOutputAt = now;
  }

  /**
   * After a batch was drawn: the markers in the pane's buffer that are new
   * completions, at most one per reporting pane and target. `counts` says
   * which markers the relay acts on at all; the others are not remembered,
   * so that a marker drawn while its pane's sentinel was off is still news
   * once it is on.
   */
  drawn(counts: (m: DoneMarker) => boolean): DoneMarker[] {
    this.settle();
    const news: DoneMarker[] = [];
    for (const [key, { marker: m, rows }] of this.markersShown()) {
      if (!counts(m)) continue;
      const leads = this.leads.get(key) ?? [];
      this.leads.set(key, leads);
      let isNew = false;
      const buf = this.term.buffer.active;
      for (const { row, lead } of rows) {
        const here = (p: Place) =>
          p.key === key && p.buffer === buf.type && this.placeRow(p) === row;
        if (this.places.some(here)) continue;
        const marker = this.markerAt(row);
        if (marker) this.places.push({ key, marker, buffer: buf.type, onScreen: row >= buf.baseY });
        const debt = this.owed.get(key) ?? 0;
        // Drawn again elsewhere when the same answer leads to it, or when a
        // remembered marker left its place in this stretch.
        const sameLead = leads.some((l) => sameAnswer(l, lead));
        if (debt > 0) this.owed.set(key, debt - 1);
        else if (!sameLead) isNew = true;
        leads.push(lead);
        if (leads.length > KEPT_LEADS) leads.shift();
      }
      if (isNew && !this.actedOn.has(key)) {
        this.actedOn.add(key);
        news.push(m);
      }
    }
    return news;
  }

  /**
   * Keeps the places in step with the buffer after a batch that drew no
   * marker: a place whose line was erased owes its marker.
   */
  settleOnly(): void {
    this.settle();
  }

  /**
   * Places whose line no longer shows their marker become debts. A line
   * gone from the screen was erased or deleted (a debt too); a line gone
   * from the kept lines above it was dropped at their limit (forgotten).
   */
  private settle(): void {
    const buf = this.term.buffer.active;
    this.places = this.places.filter((p) => {
      if (p.marker.isDisposed) {
        if (p.onScreen) this.owe(p.key);
        return false;
      }
      if (p.buffer !== buf.type) return true;
      if (this.lineShows(this.placeRow(p), p.key)) {
        p.onScreen = p.marker.line >= buf.baseY;
        return true;
      }
      this.owe(p.key);
      p.marker.dispose();
      return false;
    });
  }

  private savedLinesErased(): void {
    const buf = this.term.buffer.active;
    if (buf.type !== "normal") return;
    this.places = this.places.filter((p) => {
      if (p.buffer !== "normal" || p.marker.isDisposed || p.marker.line >= buf.baseY) return true;
      this.owe(p.key);
      p.marker.dispose();
      return false;
    });
  }

  private owe(key: string): void {
    this.owed.set(key, (this.owed.get(key) ?? 0) + 1);
  }

  private markerAt(row: number): IMarker | undefined {
    const buf = this.term.buffer.active;
    return this.term.registerMarker(row - (buf.baseY + buf.cursorY)) ?? undefined;
  }

  /** The first row of the (wrapped) line that `p`'s row belongs to. */
  private placeRow(p: Place): number {
    return this.lineStart(p.marker.line);
  }

  private lineStart(row: number): number {
    const buf = this.term.buffer.active;
    let r = row;
    while (r > 0 && buf.getLine(r)?.isWrapped) r--;
    return r;
  }

  /** The text of the line that starts at `row`, its wrapped rows joined. */
  private lineText(row: number): { text: string; next: number } {
    const buf = this.term.buffer.active;
    let text = buf.getLine(row)?.translateToString(true) ?? "";
    let r = row + 1;
    for (let line = buf.getLine(r); line?.isWrapped; line = buf.getLine(++r))
      text += line.translateToString(true);
    return { text, next: r };
  }

  /** The lead of a marker on the line starting at `row`, after `start` on that line. */
  private leadBefore(row: number, start: string): string {
    let words = wordsOf(start);
    for (let r = row - 1; r >= 0 && words.length < LEAD_LENGTH; r--)
      words = wordsOf(this.term.buffer.active.getLine(r)?.translateToString(true) ?? "") + words;
    return leadOf(words);
  }

  private lineShows(row: number, key: string): boolean {
    for (const m of this.lineText(row).text.matchAll(MARKER))
      if (`${m[1]}->${m[2]}` === key) return true;
    return false;
  }

  /**
   * Each marker shown on the screen, or scrolled above it since the last
   * look, with the first rows of the lines showing it, top to bottom, and the
   * lead of its first showing on each.
   */
  private markersShown(): Map<string, Shown> {
    const buf = this.term.buffer.active;
    const shown = new Map<string, Shown>();
    const last = this.looked;
    const from =
      last && !last.marker.isDisposed && last.buffer === buf.type
        ? this.lineStart(last.marker.line)
        : 0;
    last?.marker.dispose();
    const top = this.term.registerMarker(-buf.cursorY);
    this.looked = top ? { marker: top, buffer: buf.type } : undefined;
    for (let row = from; row < buf.length;) {
      const { text, next } = this.lineText(row);
      if (text.includes("[ZORVIK-DONE:"))
        for (const m of text.matchAll(MARKER)) {
          const marker = { from: Number(m[1]), to: Number(m[2]) };
          const key = markerKey(marker);
          const entry = shown.get(key) ?? { marker, rows: [] };
          if (entry.rows[entry.rows.length - 1]?.row !== row)
            entry.rows.push({ row, lead: this.leadBefore(row, text.slice(0, m.index)) });
          shown.set(key, entry);
        }
      row = next;
    }
    return shown;
  }
}

/** The programs whose hooks hand over each turn's answer (through the hook forwarder). */
const HOOKED_TOOLS = new Set(["claude", "gemini"]);

export const doneMarkers: PaneAddon = {
  attach(ctx) {
    const tabId = agentPaneTabId(ctx.sessionId);
    const own = agentPaneNumber(ctx.sessionId);
    if (tabId === null || own === null) return () => {};

    const relay = (news: DoneMarker[]) => {
      // The panes as they are now, not as they were when the pane mounted.
      const tab = ctx.store.getState().terminals.find((x) => x.id === tabId);
      const panes = tab?.multiAgent?.panes ?? [];
      for (const a of markerActions(news, panes)) {
        ctx.store.dispatch({
          type: "SET_PANE_COMPLETION",
          tabId,
          paneIdx: a.completed,
          ts: Date.now(),
        });
        if (a.notify !== null)
          getTerminalPasteApi(`${tabId}::pane-${a.notify}`)?.paste(
            `[From pane ${a.completed}] Task complete.`,
          );
      }
    };

    if (HOOKED_TOOLS.has(ctx.tool)) {
      const turns = new HookTurns(ctx.sessionId, own);
      let gone = false;
      let unlisten: (() => void) | null = null;
      listen("agent-status", (e) => {
        const end = turnEndOf(e.payload);
        if (!gone && end) relay(turns.ended(end));
      }).then(
        (fn) => {
          if (gone) fn();
          else unlisten = fn;
        },
        () => {
          // Without the native side no turn ends are reported.
        },
      );
      return () => {
        gone = true;
        unlisten?.();
      };
    }

    const program = new ProgramTurns(own);
    const stripper = new EscapeStripper();
    const ledger = new MarkerLedger(ctx.term);
    // A stretch of output starts when its first batch arrives, before the
    // terminal parses it (a clear in it already makes debts of that stretch).
    const offText = ctx.onText((text) => {
      ledger.output(Date.now());
      relay(program.output(text));
    });
    const off = ctx.onWritten((text) => {
      const piece = MARKER_PIECE.test(stripper.push(text));
      // A program that reports its turns is read by them alone.
      if (!piece || program.reportsTurns) {
        ledger.settleOnly();
        return;
      }
      const tab = ctx.store.getState().terminals.find((x) => x.id === tabId);
      const panes = tab?.multiAgent?.panes ?? [];
      relay(ledger.drawn((m) => m.from === own && markerActions([m], panes).length > 0));
    });
    return () => {
      offText();
      off();
      ledger.dispose();
    };
  },
};
