import { describe, expect, it } from "vitest";
import {
  EchoSet,
  applyDrop,
  dropTarget,
  greetingFor,
  nextStatus,
  parseTaskList,
  sendText,
  serializeTasks,
  shiftedFrom,
  type BoardElement,
  type CardBox,
  type DropTarget,
  type SectionBox,
  type Task,
} from "./logic";

const task = (id: string, status: Task["status"], extra: Partial<Task> = {}): Task => ({
  id,
  title: id,
  status,
  createdAt: 1,
  ...extra,
});

// Cards 40 px high, 10 px apart: w1 in working (header at 0), t1, t2 in todo,
// d1 in done.
const cards: CardBox[] = [
  { id: "w1", status: "working", top: 30, height: 40 },
  { id: "t1", status: "todo", top: 110, height: 40 },
  { id: "t2", status: "todo", top: 160, height: 40 },
  { id: "d1", status: "done", top: 240, height: 40 },
];
const sections: SectionBox[] = [
  { status: "working", top: 0, bottom: 70 },
  { status: "todo", top: 80, bottom: 200 },
  { status: "done", top: 210, bottom: 280 },
];

describe("task rules", () => {
  it("cycles todo, working, done", () => {
    expect([nextStatus("todo"), nextStatus("working"), nextStatus("done")]).toEqual([
      "working",
      "done",
      "todo",
    ]);
  });

  it.each([
    ["Fix it", undefined, "Fix it"],
    ["Fix it", "   ", "Fix it"],
    ["Fix it", "  the parser \n", "Fix it\n\nthe parser"],
  ])("sends %s with notes %j as %j", (title, description, text) => {
    expect(sendText(task("x", "todo", { title, description }))).toBe(text);
  });

  it.each([
    [4, "task.greeting.evening", "moon"],
    [5, "task.greeting.morning", "sun"],
    [11, "task.greeting.morning", "sun"],
    [12, "task.greeting.afternoon", "sun"],
    [17, "task.greeting.afternoon", "sun"],
    [18, "task.greeting.evening", "moon"],
  ])("greets at %d h with %s", (hour, key, icon) => {
    expect(greetingFor(hour)).toEqual({ key, icon });
  });

  it("reads stored lists: not JSON is null, JSON that is no list is empty", () => {
    expect(parseTaskList('[{"id":"a"}')).toBeNull();
    expect(parseTaskList('{"id":"a"}')).toEqual([]);
    expect(parseTaskList('[{"id":"a"}, 3, null]')).toEqual([{ id: "a" }]);
  });

  it("stores tasks compactly with their keys in record order", () => {
    const t = { status: "todo", description: "n", title: "T", createdAt: 5, id: "i" } as Task;
    expect(serializeTasks([t])).toBe(
      '[{"id":"i","title":"T","status":"todo","createdAt":5,"description":"n"}]',
    );
  });

  it("recognises its own saves once and empties itself past 20", () => {
    const echoes = new EchoSet();
    echoes.add("a");
    expect(echoes.take("a")).toBe(true);
    expect(echoes.take("a")).toBe(false);
    for (let i = 0; i < 21; i++) echoes.add(`s${i}`);
    expect(echoes.size).toBe(1);
    expect(echoes.take("s0")).toBe(false);
    expect(echoes.take("s20")).toBe(true);
  });
});

describe("drop targets", () => {
  const prevOn = (cardId: string, position: "before" | "after"): DropTarget => ({
    status: "todo",
    position,
    cardId,
  });
  it.each([
    ["above a card's dead zone", 120, null, { status: "todo", position: "before", cardId: "t1" }],
    ["below it", 139, null, { status: "todo", position: "after", cardId: "t1" }],
    ["in the dead zone, fresh", 130, null, { status: "todo", position: "after", cardId: "t1" }],
    [
      "in the dead zone, same card before",
      137,
      prevOn("t1", "before"),
      { status: "todo", position: "before", cardId: "t1" },
    ],
    [
      "in the dead zone, other card before",
      123,
      prevOn("t2", "before"),
      { status: "todo", position: "after", cardId: "t1" },
    ],
    [
      "more than 8 px below a done card's middle",
      269,
      null,
      { status: "done", position: "after", cardId: "d1" },
    ],
    [
      "between cards, in a section",
      75,
      null,
      { status: "working", position: "after", cardId: null },
    ],
    [
      "below a section within 50 px",
      320,
      null,
      { status: "done", position: "after", cardId: null },
    ],
    [
      "where two areas overlap the later wins",
      215,
      null,
      { status: "done", position: "after", cardId: null },
    ],
    ["far below everything", 400, null, null],
  ])("%s", (_what, y, prev, expected) => {
    expect(dropTarget(y as number, cards, sections, prev as DropTarget | null)).toEqual(expected);
  });

  it("shifts every element from the gap on", () => {
    const els: BoardElement[] = [
      { kind: "header", status: "working" },
      { kind: "card", id: "w1" },
      { kind: "header", status: "todo" },
      { kind: "card", id: "t1" },
      { kind: "header", status: "done" },
    ];
    expect(shiftedFrom(els, { status: "todo", position: "before", cardId: "t1" })).toBe(3);
    expect(shiftedFrom(els, { status: "todo", position: "after", cardId: "t1" })).toBe(4);
    expect(shiftedFrom(els, { status: "done", position: "after", cardId: null })).toBe(5);
    expect(shiftedFrom(els, { status: "working", position: "after", cardId: null })).toBe(1);
  });

  it("drops a todo card after a done card, becoming done", () => {
    const list = [task("t1", "todo"), task("d1", "done"), task("d2", "done")];
    const out = applyDrop(list, "t1", { status: "done", position: "after", cardId: "d1" });
    expect(out.map((t) => `${t.id}:${t.status}`)).toEqual(["d1:done", "t1:done", "d2:done"]);
  });

  it("drops into the empty working section at the front", () => {
    const list = [task("t1", "todo"), task("t2", "todo"), task("d1", "done")];
    const out = applyDrop(list, "t2", { status: "working", position: "after", cardId: null });
    expect(out.map((t) => `${t.id}:${t.status}`)).toEqual(["t2:working", "t1:todo", "d1:done"]);
  });

  it("drops into an empty middle section after the sections before it", () => {
    const list = [task("d1", "done"), task("w1", "working")];
    const out = applyDrop(list, "d1", { status: "todo", position: "after", cardId: null });
    expect(out.map((t) => `${t.id}:${t.status}`)).toEqual(["w1:working", "d1:todo"]);
  });

  it("drops after the last card of a section and keeps a vanished card's drop at the end", () => {
    const list = [task("t1", "todo"), task("w1", "working"), task("t2", "todo")];
    const out = applyDrop(list, "w1", { status: "todo", position: "after", cardId: null });
    expect(out.map((t) => t.id)).toEqual(["t1", "t2", "w1"]);
    const gone = applyDrop(list, "t1", { status: "done", position: "before", cardId: "zz" });
    expect(gone.map((t) => `${t.id}:${t.status}`)).toEqual(["w1:working", "t2:todo", "t1:done"]);
  });
});
