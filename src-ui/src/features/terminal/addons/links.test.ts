import type { IBufferLine } from "@xterm/xterm";
import { describe, expect, it, vi } from "vitest";
import { cellText, findLinks, linkColumns, linksOnLine, linkTarget, showLinkNotice } from "./links";

// The native side's answers to the two open commands.
const native = vi.hoisted(() => ({ refusal: null as string | null }));
vi.mock("../../../base/api", () => ({
  openUrl: () => (native.refusal ? Promise.reject(native.refusal) : Promise.resolve(null)),
  showInFolder: () => (native.refusal ? Promise.reject(native.refusal) : Promise.resolve(null)),
}));

/** A terminal line holding `text`, one column per character. */
function bufferLine(text: string): IBufferLine {
  return {
    length: text.length,
    getCell: (x: number) => ({ getChars: () => text[x] ?? "", getWidth: () => 1 }),
  } as unknown as IBufferLine;
}

describe("links", () => {
  it.each([
    ["see https://example.com/a?b=1 now", [["https://example.com/a?b=1", 4]]],
    ["(http://example.com/x).", [["http://example.com/x", 1]]],
    [
      "docs: https://a.io/b, https://c.io/d.",
      [
        ["https://a.io/b", 6],
        ["https://c.io/d", 22],
      ],
    ],
    ["open file:///tmp/report.html", [["file:///tmp/report.html", 5]]],
    // Windows drive paths name nothing on this machine: not links.
    ["at C:\\Users\\me\\x.txt: error", []],
    ["d:/work/app>", []],
    ["<https://x.org/p>'quoted'", [["https://x.org/p", 1]]],
    ["ftp://nope.org http:// plain", []],
    ["just text, no links.", []],
  ])("%s", (line, expected) => {
    expect(findLinks(line).map((m) => [m.text, m.index])).toEqual(expected);
  });

  it.each([
    ["https://example.com/a\\b", { kind: "url", url: "https://example.com/a\\b" }],
    // File addresses open their folder the way "show in folder" does.
    ["file:///tmp/a", { kind: "folder", path: "/tmp/a" }],
    [
      "file:///home/me/My%20Docs/r%C3%A9sum%C3%A9.pdf",
      { kind: "folder", path: "/home/me/My Docs/résumé.pdf" },
    ],
    ["FILE:///srv/x", { kind: "folder", path: "/srv/x" }],
    // Not valid percent-encoding: the path as written.
    ["file:///tmp/100%", { kind: "folder", path: "/tmp/100%" }],
  ])("activating %s", (text, target) => {
    expect(linkTarget(text)).toEqual(target);
  });

  it("places a link after wide characters on the columns it occupies", () => {
    // "链接 https://a.io" with each CJK character filling two cells.
    const cells = [
      { chars: "链", width: 2 },
      { chars: "", width: 0 },
      { chars: "接", width: 2 },
      { chars: "", width: 0 },
      { chars: " ", width: 1 },
      ..."https://a.io".split("").map((c) => ({ chars: c, width: 1 })),
      { chars: "", width: 1 },
    ];
    const ct = cellText(cells);
    const [m] = findLinks(ct.text);
    expect(m.text).toBe("https://a.io");
    expect(m.index).toBe(3);
    expect(linkColumns(ct, m)).toEqual({ start: 6, end: 17 });
  });
});

describe("a link that cannot be opened", () => {
  it.each([
    ["https://example.com/a", "Failed to open URL: No such file or directory"],
    ["file:///home/me/notes", "Failed to open file manager: No such file or directory"],
  ])("says why in the pane: %s", async (link, refusal) => {
    const wrap = document.createElement("div");
    const later = vi.fn();
    const ctx = { wrap: () => wrap, later };
    const activate = (text: string) => {
      const [found] = linksOnLine(bufferLine(`open ${text} now`), 1, (e) => showLinkNotice(ctx, e));
      found.activate(new MouseEvent("click"), found.text);
    };

    native.refusal = null;
    activate(link);
    await Promise.resolve();
    expect(wrap.querySelector(".term-link-notice")).toBeNull();

    native.refusal = refusal;
    activate(link);
    activate(link);
    await vi.waitFor(() => expect(wrap.querySelectorAll(".term-link-notice")).toHaveLength(1));
    const notice = wrap.querySelector(".term-link-notice")!;
    expect(notice.textContent).toBe(refusal);
    expect(notice.getAttribute("role")).toBe("alert");
    // It goes by itself after a while, or at a click.
    expect(later).toHaveBeenCalled();
    notice.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(wrap.querySelector(".term-link-notice")).toBeNull();
  });
});
