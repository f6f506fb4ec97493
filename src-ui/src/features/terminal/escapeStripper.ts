// Output text without its escape sequences, for the readers that look for
// words in it (the done-marker scan, the SSH prompt), also when a sequence is
// split between two output events.

const CSI = /\x1b\[[0-9;?]*[\x40-\x7e]/g;
const OSC = /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;
const TWO_CHAR = /\x1b[\x40-\x5a\\\]^_]/g;
// An escape sequence that the end of a chunk cut short: kept for the next one.
const INCOMPLETE_TAIL = /\x1b(?:\[[0-9;?]*|\][^\x07\x1b]*\x1b?)?$/;

/**
 * Removes CSI, OSC and two-character escape sequences from a stream of
 * chunks. A sequence cut by the end of a chunk is held back and completed by
 * the next chunk, so its remains never reach the text.
 */
export class EscapeStripper {
  private pending = "";

  push(chunk: string): string {
    let text = this.pending + chunk;
    this.pending = "";
    const tail = INCOMPLETE_TAIL.exec(text);
    if (tail) {
      // An OSC that never ends must not hold back text without limit.
      if (tail[0].length <= 4096) this.pending = tail[0];
      text = text.slice(0, tail.index);
    }
    return text.replace(CSI, "").replace(OSC, "").replace(TWO_CHAR, "");
  }
}
