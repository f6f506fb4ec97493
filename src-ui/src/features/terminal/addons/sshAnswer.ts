// A remote tab starts ssh itself; its password prompt is answered with the
// stored password, once, and only until the user first types.

import { mirdTerminalRawWrite } from "../api";
import { SshPasswordResponder, parseRemoteTarget } from "../paneLogic";
import type { PaneAddon } from "./context";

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
