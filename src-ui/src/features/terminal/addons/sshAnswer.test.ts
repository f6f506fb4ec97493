import { describe, expect, it } from "vitest";
import { SshPasswordResponder, parseRemoteTarget } from "./sshAnswer";

describe("SSH password answer", () => {
  const target = parseRemoteTarget(
    JSON.stringify({
      protocol: "ssh",
      host: "Build.Example.org",
      port: 22,
      username: "ana",
      password: "s3cret",
    }),
  );

  it.each([
    ["prompt in one chunk", ["Warning: banner\r\n", "ana@build.example.org's password: "], true],
    ["prompt split over two chunks", ["ana@build.example.org's pass", "word: "], true],
    ["keyboard-interactive prompt", ["(ana@build.example.org) Password:"], true],
    [
      "prompt with a colour escape split",
      ["\x1b[1", "mana@build.example.org's password:\x1b[0m "],
      true,
    ],
    ["another user's prompt", ["root@build.example.org's password: "], false],
    ["another host's prompt", ["ana@evil.example.org's password: "], false],
    ["a line merely mentioning password:", ["the line says password: and more\r\n"], false],
    ["a program's own prompt", ["[sudo] password for ana: "], false],
    ["a bare Password: prompt", ["Password: "], false],
  ])("%s", (_name, chunks, answers) => {
    const r = new SshPasswordResponder(target);
    expect(chunks.map((c) => r.push(c)).some(Boolean)).toBe(answers);
  });

  it("answers once, and never after the user has typed", () => {
    const r = new SshPasswordResponder(target);
    expect(r.push("ana@build.example.org's password: ")).toBe(true);
    expect(r.password).toBe("s3cret");
    expect(r.push("\r\nPermission denied.\r\nana@build.example.org's password: ")).toBe(false);

    const typed = new SshPasswordResponder(target);
    typed.userTyped();
    expect(typed.push("ana@build.example.org's password: ")).toBe(false);
  });

  it.each([
    ["no password", { protocol: "ssh", host: "h", username: "u" }],
    ["a websocket connection", { protocol: "ws", host: "h", username: "u", password: "p" }],
  ])("does nothing with %s", (_name, data) => {
    const r = new SshPasswordResponder(parseRemoteTarget(JSON.stringify(data)));
    expect(r.push("u@h's password: ")).toBe(false);
  });

  it("reads the connection data with the native side's defaults", () => {
    expect(parseRemoteTarget(JSON.stringify({ password: "p" }))).toEqual({
      protocol: "ssh",
      host: "localhost",
      username: "root",
      password: "p",
    });
    expect(parseRemoteTarget("not json")).toBeNull();
    expect(parseRemoteTarget(undefined)).toBeNull();
    const r = new SshPasswordResponder(parseRemoteTarget(JSON.stringify({ password: "p" })));
    expect(r.push("root@localhost's password:")).toBe(true);
  });
});
