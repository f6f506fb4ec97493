// What a terminal pane offers its add-ons. The session controller owns the
// terminal, the session and the output path; each add-on is one small
// behaviour on top (answering the SSH prompt, clipboard keys, links, ...)
// that attaches to a pane when it mounts and gives back the function that
// detaches it. Add-ons never see one another: what one needs from another
// goes through the controller (the user taking over the terminal, a paste).

import type { Terminal } from "@xterm/xterm";
import type { Store } from "../../../base/store";

export interface PaneContext {
  readonly sessionId: string;
  readonly tool: string;
  /** The tab's tool data (a remote tab's connection), as the session was started with. */
  readonly toolData: string | null;
  readonly term: Terminal;
  /** The page's store, read as it is when something happens. */
  readonly store: Pick<Store, "getState" | "dispatch">;
  /** The element around the terminal, or null while it is not in the page. */
  wrap(): HTMLElement | null;
  /** Runs `fn` after `ms` unless the pane has gone by then. */
  later(fn: () => void, ms: number): void;
  /** Pastes text into the terminal (line endings as Enter sends them): the user has taken over. */
  paste(text: string): void;
  /** Sends bytes to the session as typed keys, after every key typed before them. */
  input(data: string): void;
  /** The decoded text of each output batch, as it arrives. */
  onText(fn: (text: string) => void): () => void;
  /** The text of each output batch once xterm.js has parsed all of it, or dropped it. */
  onWritten(fn: (text: string) => void): () => void;
  /** Each output batch as it came (bytes, not decoded), once xterm.js has parsed or dropped it. */
  onWrittenRaw(fn: (raw: string | Uint8Array) => void): () => void;
  /** Each keydown before xterm.js handles it; returning false consumes the key. */
  onKey(fn: (e: KeyboardEvent) => boolean): () => void;
  /** The user pressed a key other than a modifier, or pasted. */
  onUserInput(fn: () => void): () => void;
}

/** One behaviour of a pane: attached once the terminal exists, detached when the pane goes. */
export interface PaneAddon {
  attach(ctx: PaneContext): () => void;
}
