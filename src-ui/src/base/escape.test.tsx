import { cleanup, fireEvent, render } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { pushEscapeLayer, TERMINAL_KEYS_ATTR, useEscapeToClose, useModalLayer } from "./escape";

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

/** A terminal's keyboard field, as xterm.js and the key catcher carry it. */
function terminalField(): HTMLTextAreaElement {
  const area = document.createElement("textarea");
  area.setAttribute(TERMINAL_KEYS_ATTR, "");
  document.body.append(area);
  return area;
}

describe("keys while a layer is open", () => {
  it("never reach a terminal's field, but still reach other fields", () => {
    const area = terminalField();
    const field = document.createElement("input");
    document.body.append(field);
    const pop = pushEscapeLayer(() => {});
    expect(fireEvent.keyDown(area, { key: "a" })).toBe(false);
    expect(fireEvent.keyDown(area, { key: "Enter" })).toBe(false);
    expect(fireEvent.keyDown(field, { key: "a" })).toBe(true);
    pop();
    expect(fireEvent.keyDown(area, { key: "a" })).toBe(true);
    area.remove();
    field.remove();
  });

  function Question({ onAnswer }: { onAnswer: (a: string) => void }) {
    const [open, setOpen] = useState(true);
    const ref = useRef<HTMLDivElement>(null);
    const answer = (a: string) => {
      onAnswer(a);
      setOpen(false);
    };
    useModalLayer(open, () => answer("escape"), ref);
    if (!open) return null;
    return (
      <div ref={ref}>
        <button type="button" onClick={() => answer("cancel")}>
          Cancel
        </button>
        <button type="button" onClick={() => answer("close")}>
          Close
        </button>
      </div>
    );
  }

  it("a modal layer owns every key: Tab goes round its buttons, keys outside it go nowhere", () => {
    const area = terminalField();
    const other = document.createElement("input");
    document.body.append(other);
    area.focus();
    const answers: string[] = [];
    const { getByText } = render(<Question onAnswer={(a) => answers.push(a)} />);
    const [cancel, close] = [getByText("Cancel"), getByText("Close")];
    // From outside, Tab comes into the layer; other keys stop short, even at a plain field.
    expect(fireEvent.keyDown(area, { key: "Tab" })).toBe(false);
    expect(document.activeElement).toBe(cancel);
    expect(fireEvent.keyDown(other, { key: "x" })).toBe(false);
    expect(fireEvent.keyDown(area, { key: "Enter" })).toBe(false);
    fireEvent.keyDown(cancel, { key: "Tab" });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(close, { key: "Tab" });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(close);
    // Keys at its own buttons are theirs.
    expect(fireEvent.keyDown(close, { key: "Enter" })).toBe(true);
    fireEvent.click(close);
    expect(answers).toEqual(["close"]);
    // Closed: the keyboard goes back to where it was, and is the terminal's again.
    expect(document.activeElement).toBe(area);
    expect(fireEvent.keyDown(area, { key: "x" })).toBe(true);
    area.remove();
    other.remove();
  });
});
