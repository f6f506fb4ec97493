import { describe, expect, it } from "vitest";
import {
  fileIcon,
  formatSize,
  menuPlacement,
  normDir,
  parentOf,
  relativeTo,
  renameSelectionEnd,
  shimmerRows,
  sortEntries,
  type DirEntry,
} from "./logic";

describe("explorer rules", () => {
  it.each([
    ["main.rs", "rs.svg"],
    ["App.TSX", "tsx.svg"],
    ["tool.pyw", "py.svg"],
    ["x.h", "cpp.svg"],
    ["archive.tar.gz", "file.svg"],
    ["Makefile", "file.svg"],
    ["sh", "sh.svg"],
    [".bashrc", "file.svg"],
    ["constructor", "file.svg"],
  ])("%s is drawn with %s", (name, icon) => {
    expect(fileIcon(name)).toBe(icon);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [3 * 1024 * 1024, "3072.0 KB"],
  ])("%d bytes show as %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("lists folders first, then names in the locale's order", () => {
    const e = (name: string, is_dir = false): DirEntry => ({ name, path: name, is_dir, size: 0 });
    const sorted = sortEntries([e("B"), e("a"), e("z", true), e("C"), e("Y", true)]);
    expect(sorted.map((x) => x.name)).toEqual(["Y", "z", "a", "B", "C"]);
  });

  it.each([
    ["/home/u/p/", "/home/u/p"],
    ["C:\\work\\p\\", "C:/work/p"],
    ["/", "/"],
    ["///", "/"],
  ])("folder text %s compares as %s", (raw, norm) => {
    expect(normDir(raw)).toBe(norm);
  });

  it.each([
    ["/home/u/p/f.txt", "/home/u/p"],
    ["/top", "/"],
    ["C:\\w\\f", "C:\\w"],
  ])("the folder of %s is %s", (path, parent) => {
    expect(parentOf(path)).toBe(parent);
  });

  it.each([
    ["/home/u/p/src/a.ts", "/home/u/p", "src/a.ts"],
    ["/home/u/p", "/home/u/p/", "."],
    ["/home/u/px/a", "/home/u/p", "/home/u/px/a"],
    ["/etc/hosts", null, "/etc/hosts"],
  ])("%s relative to %s is %s", (path, base, rel) => {
    expect(relativeTo(path, base)).toBe(rel);
  });

  it.each([
    [100, 100, 1600, 900, { left: 100, top: 100 }],
    [100, 700, 1600, 900, { left: 100, top: 380 }],
    [1500, 100, 1600, 900, { left: 1280, top: 100 }],
    [10, 200, 200, 300, { left: 0, top: 0 }],
  ])("a menu at (%d, %d) in %dx%d sits at %o", (x, y, w, h, at) => {
    expect(menuPlacement(x, y, w, h)).toEqual(at);
  });

  it("fades twelve shimmer rows", () => {
    const rows = shimmerRows();
    expect(rows).toHaveLength(12);
    expect(rows[0]).toEqual({ opacity: 1, width: 30 });
    expect(rows[6].width).toBe(32);
    expect(rows[11].opacity).toBeCloseTo(0.12);
  });

  it.each([
    ["notes.md", false, "notes"],
    ["archive.tar.gz", false, "archive.tar"],
    ["Makefile", false, "Makefile"],
    [".bashrc", false, ".bashrc"],
    [".env.local", false, ".env"],
    ["trailing.", false, "trailing"],
    ["release.v2", true, "release.v2"],
    [".config", true, ".config"],
  ])("renaming %s (folder: %s) starts with %s selected", (name, isDir, part) => {
    expect(name.slice(0, renameSelectionEnd(name, isDir))).toBe(part);
  });
});
