import { cleanup, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { pushEscapeLayer, useEscapeToClose } from "./escape";

afterEach(cleanup);

const escape = (target: Element = document.body) => fireEvent.keyDown(target, { key: "Escape" });

describe("escape layers", () => {
  it("close newest first, and release the key once none is left", () => {
    const closed: string[] = [];
    const popA = pushEscapeLayer(() => closed.push("a"));
    const popB = pushEscapeLayer(() => closed.push("b"));
    expect(escape()).toBe(false);
    expect(closed).toEqual(["b"]);
    popB();
    expect(escape()).toBe(false);
    expect(closed).toEqual(["b", "a"]);
    popA();
    popA(); // removing twice is harmless
    expect(escape()).toBe(true);
    expect(closed).toEqual(["b", "a"]);
  });

  it("leave other keys and an Escape that ends a text composition alone", () => {
    const closed: string[] = [];
    const pop = pushEscapeLayer(() => closed.push("x"));
    expect(fireEvent.keyDown(document.body, { key: "Enter" })).toBe(true);
    expect(fireEvent.keyDown(document.body, { key: "Escape", isComposing: true })).toBe(true);
    expect(closed).toEqual([]);
    pop();
  });

  it("follow a component's open flag and its latest close callback", () => {
    function Menu() {
      const [open, setOpen] = useState(true);
      const [closes, setCloses] = useState(0);
      useEscapeToClose(open, () => {
        setCloses(closes + 1);
        setOpen(false);
      });
      return (
        <button type="button" data-closes={closes} onClick={() => setOpen(true)}>
          {open ? "open" : "shut"}
        </button>
      );
    }
    const { getByRole } = render(<Menu />);
    const btn = getByRole("button");
    expect(escape(btn)).toBe(false);
    expect(btn.textContent).toBe("shut");
    expect(escape(btn)).toBe(true); // closed: no layer any more
    fireEvent.click(btn);
    expect(escape(btn)).toBe(false);
    expect(btn.dataset.closes).toBe("2");
  });
});
