import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TIP_DELAY_MS, installTooltips, tipPlacement } from "./tooltip";

describe("tooltip placement", () => {
  const box = { left: 100, right: 140, top: 50, bottom: 70 };
  it.each([
    // element box, tooltip size, window: where it goes
    ["below, centred", box, 60, 20, [1000, 800], { left: 90, top: 76 }],
    [
      "above when below would pass the bottom",
      { ...box, top: 770, bottom: 790 },
      60,
      20,
      [1000, 800],
      { left: 90, top: 744 },
    ],
    [
      "inside the left edge",
      { ...box, left: 0, right: 10 },
      60,
      20,
      [1000, 800],
      { left: 6, top: 76 },
    ],
    [
      "inside the right edge",
      { ...box, left: 990, right: 1000 },
      60,
      20,
      [1000, 800],
      { left: 934, top: 76 },
    ],
  ] as const)("%s", (_what, b, w, h, [vw, vh], expected) => {
    expect(tipPlacement(b, w, h, vw, vh)).toEqual(expected);
  });
});

describe("tooltips", () => {
  let remove: () => void;
  const tip = () => document.querySelector(".page-tooltip")?.textContent ?? null;
  const fire = (type: string, target: Element, relatedTarget: Element | null = null) =>
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, relatedTarget }));

  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = `
      <button id="globe" data-tip="Remote Terminal"><svg><path id="inner"></path></svg></button>
      <div id="row" data-tip="a-very-long-file-name.txt">name</div>
      <div id="plain">no tip</div>`;
    remove = installTooltips(document);
  });
  afterEach(() => {
    remove();
    vi.useRealTimers();
    document.body.innerHTML = "";
  });
  const $ = (id: string) => document.getElementById(id)!;

  it("shows after the pointer rests on the element, and goes when it leaves", () => {
    fire("pointerover", $("inner"));
    vi.advanceTimersByTime(TIP_DELAY_MS - 1);
    expect(tip()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(tip()).toBe("Remote Terminal");
    // Moving inside the element keeps it.
    fire("pointerout", $("inner"), $("globe"));
    fire("pointerover", $("globe"));
    expect(tip()).toBe("Remote Terminal");
    fire("pointerout", $("globe"), $("plain"));
    fire("pointerover", $("plain"));
    expect(tip()).toBeNull();
  });

  it("a press or a right-click hides it, and it stays away until the pointer has left", () => {
    for (const press of ["pointerdown", "contextmenu"]) {
      fire("pointerover", $("row"));
      vi.advanceTimersByTime(TIP_DELAY_MS);
      expect(tip()).toBe("a-very-long-file-name.txt");
      fire(press, $("row"));
      expect(tip(), press).toBeNull();
      // A menu or form opened by the press is not covered while the pointer rests.
      vi.advanceTimersByTime(5 * TIP_DELAY_MS);
      expect(tip(), press).toBeNull();
      fire("pointerout", $("row"), $("plain"));
      fire("pointerover", $("plain"));
    }
    // Back on the element after leaving: it shows again.
    fire("pointerover", $("row"));
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(tip()).toBe("a-very-long-file-name.txt");
  });

  it("a key, a wheel turn or a scroll hides it; a press before it shows cancels it", () => {
    for (const type of ["keydown", "wheel", "scroll"]) {
      fire("pointerover", $("globe"));
      vi.advanceTimersByTime(TIP_DELAY_MS);
      expect(tip()).not.toBeNull();
      document.dispatchEvent(new Event(type));
      expect(tip(), type).toBeNull();
      fire("pointerout", $("globe"), $("plain"));
      fire("pointerover", $("plain"));
    }
    fire("pointerover", $("globe"));
    fire("pointerdown", $("globe"));
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(tip()).toBeNull();
  });
});
