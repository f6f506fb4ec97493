import { describe, expect, it } from "vitest";
import {
  collapsedPosition,
  dockResize,
  dragPosition,
  expandedPosition,
  imageExtension,
  imagePathsIn,
  initialPosition,
  pathsInsertion,
  resizeSize,
  sendTarget,
  storedDockHeight,
} from "./logic";

const vp = { width: 1600, height: 900 };

describe("send target", () => {
  const focused = new Map([
    ["g", 2],
    ["s", 3],
  ]);
  const lookup = (id: string) => focused.get(id);
  it.each([
    ["bash", "t1", "t1"],
    ["claude", "t1", "t1"],
    [null, "t1", "t1"],
    ["multi-agent", "g", "g::pane-2"],
    ["two-agent", "g", "g::pane-2"],
    ["three-agent", "g", "g::pane-2"],
    ["two-split", "s", "s::split-3"],
    ["three-split", "s", "s::split-3"],
    ["four-split", "s", "s::split-3"],
    ["multi-agent", "nofocus", null],
    ["four-split", "nofocus", null],
  ])("tool %s of tab %s goes to %s", (tool, id, want) => {
    expect(sendTarget({ id, tool }, lookup)).toBe(want);
  });

  it("pane 0 is a focused pane, not a missing one", () => {
    expect(sendTarget({ id: "z", tool: "two-split" }, () => 0)).toBe("z::split-0");
  });
});

describe("image paths in the draft", () => {
  it.each([
    ["look at /tmp/a.png please", ["/tmp/a.png"]],
    ["two /x/1.PNG and C:\\shots\\2.jpeg", ["/x/1.PNG", "C:\\shots\\2.jpeg"]],
    ["d:/pics/b.webp,/c.gif;/d.bmp", ["d:/pics/b.webp", "/c.gif", "/d.bmp"]],
    ["same /a.png then /a.png again", ["/a.png"]],
    ["quoted '/q/x.jpg' and `/r.png` <\"/s.gif\">", ["/q/x.jpg", "/r.png", "/s.gif"]],
    ["shortest run: /a.png.png", ["/a.png"]],
    ["relative pics/a.png and /b.txt and /c.pdf", ["/a.png"]],
    ["no space /my shots/a.png", ["/a.png"]],
    ["", []],
  ])("%j", (text, want) => {
    expect(imagePathsIn(text)).toEqual(want);
  });
});

describe("pasted paths spliced into the draft", () => {
  it.each([
    ["", "", ["/a.png"], "/a.png"],
    ["abc", "def", ["/a.png", "/b.png"], " /a.png /b.png "],
    ["abc ", " def", ["/a.png"], "/a.png"],
    ["line\n", "", ["/a.png"], "/a.png"],
    ["x", "\ty", ["/a.png"], " /a.png"],
  ])("%j | %j", (before, after, paths, want) => {
    expect(pathsInsertion(before, after, paths)).toBe(want);
  });

  it.each([
    ["image/png", "png"],
    ["image/JPEG", "jpeg"],
    ["image/", "png"],
    ["image/svg+xml", "svg+xml"],
  ])("%s is saved as %s", (mime, ext) => {
    expect(imageExtension(mime)).toBe(ext);
  });
});

describe("placement", () => {
  it("opens below the cursor, kept in the window, or at 120,120 without one", () => {
    expect(initialPosition(null, vp)).toEqual({ x: 120, y: 120 });
    expect(initialPosition({ x: 300, y: 200 }, vp)).toEqual({ x: 300, y: 200 });
    expect(initialPosition({ x: 1590, y: 890 }, vp)).toEqual({ x: 1600 - 528, y: 900 - 188 });
    expect(initialPosition({ x: -5, y: 10 }, vp)).toEqual({ x: 8, y: 40 });
  });

  it("moving keeps the box inside the window and below the title bar", () => {
    const box = { w: 520, h: 180 };
    expect(dragPosition({ x: 100, y: 100 }, 50, 20, box, vp)).toEqual({ x: 150, y: 120 });
    expect(dragPosition({ x: 100, y: 100 }, -500, -500, box, vp)).toEqual({ x: 0, y: 30 });
    expect(dragPosition({ x: 100, y: 100 }, 5000, 5000, box, vp)).toEqual({ x: 1080, y: 720 });
    // A window smaller than the box pins it at the top left limits.
    expect(dragPosition({ x: 0, y: 0 }, 10, 10, box, { width: 300, height: 100 })).toEqual({
      x: 0,
      y: 30,
    });
  });

  it("resizing keeps the minimum and the window's edge", () => {
    const s0 = { w: 520, h: 180 };
    expect(resizeSize(s0, -1000, -1000, { x: 10, y: 10 }, vp)).toEqual({ w: 320, h: 120 });
    expect(resizeSize(s0, 5000, 5000, { x: 100, y: 50 }, vp)).toEqual({ w: 1500, h: 850 });
    expect(resizeSize(s0, 30, 40, { x: 100, y: 50 }, vp)).toEqual({ w: 550, h: 220 });
  });

  it("the dock grows upwards between 120 and 70% of the window", () => {
    expect(dockResize(200, 700, 650, vp)).toBe(250);
    expect(dockResize(200, 700, 900, vp)).toBe(120);
    expect(dockResize(200, 700, 0, { width: 1000, height: 901 })).toBe(630);
  });

  it.each([
    [null, 200],
    ["", 200],
    ["90", 200],
    ["119.9", 200],
    ["abc", 200],
    ["Infinity", 200],
    ["120", 120],
    ["333", 333],
  ])("stored dock height %j opens %d high", (stored, want) => {
    expect(storedDockHeight(stored)).toBe(want);
  });

  it("the ball covers the collapse button, and expanding puts the button back under it", () => {
    const pos = { x: 400, y: 300 };
    const size = { w: 520, h: 180 };
    const ball = collapsedPosition(pos, size);
    expect(ball).toEqual({ x: 400 + 520 - 20 - 24, y: 300 + 14 - 24 });
    expect(expandedPosition(ball, size, vp)).toEqual(pos);
    // Near the window's edge the expanded box is pulled back inside.
    expect(expandedPosition({ x: 0, y: 0 }, size, vp)).toEqual({ x: 8, y: 30 });
    expect(expandedPosition({ x: 1590, y: 880 }, size, vp)).toEqual({ x: 1072, y: 712 });
  });
});
