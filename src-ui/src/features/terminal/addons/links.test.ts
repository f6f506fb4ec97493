import { describe, expect, it } from "vitest";
import { cellText, findLinks, linkColumns, linkTarget } from "./links";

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
