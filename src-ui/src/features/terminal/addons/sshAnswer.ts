// A remote tab starts ssh itself; its password prompt is answered with the
// stored password, once, and only until the user first types.

import { mirdTerminalRawWrite } from "../api";
import type { PaneAddon } from "./context";
import { EscapeStripper } from "../escapeStripper";

export interface RemoteTarget {
  protocol: string;
  host: string;
  username: string;
  password: string;
}

/** The remote tab's connection data; the defaults are those the native side uses. */
export function parseRemoteTarget(toolData: string | null | undefined): RemoteTarget | null {
  if (typeof toolData !== "string") return null;
  let v: unknown;
  try {
    v = JSON.parse(toolData);
  } catch {
    return null;
  }
  if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const text = (k: string, def: string) => (typeof o[k] === "string" ? (o[k] as string) : def);
  return {
    protocol: text("protocol", "ssh"),
    host: text("host", "localhost"),
    username: text("username", "root"),
    password: text("password", ""),
  };
}

const PROMPT_LINE_LIMIT = 1024;

/**
 * Answers ssh's own password prompt for the connection's user and host with
 * the stored password: once, and only while the connection is starting (until
 * the user first types). The prompt is recognised on the whole current output
 * line, so a prompt that arrives in pieces is still recognised, and a
 * "password:" that a remote program prints for something else is not.
 */
export class SshPasswordResponder {
  private line = "";
  private done = false;
  private readonly prompts: string[];
  private readonly stripper = new EscapeStripper();

  constructor(private readonly target: RemoteTarget | null) {
    const t = target;
    const who = t ? `${t.username}@${t.host}`.toLowerCase() : "";
    // OpenSSH's password prompt, and its keyboard-interactive form.
    this.prompts = [`${who}'s password:`, `(${who}) password:`];
    if (!t || t.protocol !== "ssh" || t.password === "" || t.username === "" || t.host === "")
      this.done = true;
  }

  /** The user took over the terminal: no prompt is answered from now on. */
  userTyped(): void {
    this.done = true;
  }

  /** Feeds one output chunk; true when the password is to be sent now. */
  push(chunk: string): boolean {
    if (this.done) return false;
    const text = this.stripper.push(chunk);
    const nl = Math.max(text.lastIndexOf("\n"), text.lastIndexOf("\r"));
    this.line = nl >= 0 ? text.slice(nl + 1) : this.line + text;
    if (this.line.length > PROMPT_LINE_LIMIT) this.line = this.line.slice(-PROMPT_LINE_LIMIT);
    const current = this.line.trimEnd().toLowerCase();
    if (!this.prompts.includes(current)) return false;
    this.done = true;
    return true;
  }

  get password(): string {
    return this.target?.password ?? "";
  }

  /** Nothing more will be answered (no password to give, answered, or the user took over). */
  get finished(): boolean {
    return this.done;
  }
}

/** How long after the prompt the answer is sent. */
export const SSH_ANSWER_DELAY_MS = 200;

export const sshAnswer: PaneAddon = {
  attach(ctx) {
    const ssh = new SshPasswordResponder(
      ctx.tool === "remote" ? parseRemoteTarget(ctx.toolData) : null,
    );
    // Only a pane with a prompt still to answer reads the output: reading it
    // means decoding every batch, which a flood pays for.
    if (ssh.finished) return () => {};
    let offText = () => {};
    const offInput = ctx.onUserInput(() => {
      ssh.userTyped();
      offText();
    });
    offText = ctx.onText((text) => {
      if (!ssh.push(text)) return;
      offText();
      const answer = ssh.password + "\r";
      ctx.later(() => {
        mirdTerminalRawWrite(ctx.sessionId, answer).catch(() => {});
      }, SSH_ANSWER_DELAY_MS);
    });
    return () => {
      offText();
      offInput();
    };
  },
};
