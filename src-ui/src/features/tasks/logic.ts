// The task board's rules, apart from the page: the record, reading a stored
// list, the status cycle, what a send types, the greeting, the echo set, and
// where a dragged card lands.

export type TaskStatus = "todo" | "working" | "done";

export interface Task {
  id: string;
  title: string;
  status: TaskStatus;
  createdAt: number;
  description?: string;
}

/** Sections in display order. */
export const SECTIONS: readonly TaskStatus[] = ["working", "todo", "done"];

export const LEGACY_KEY = "zorvik-tasks";

/**
 * The list a stored text holds: null when the text is not JSON at all, an
 * empty list for JSON that is not a list; entries that are not objects are
 * left out.
 */
export function parseTaskList(text: string): Task[] | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(value)) return [];
  return value.filter((t): t is Task => typeof t === "object" && t !== null && !Array.isArray(t));
}

/** The list as stored: compact JSON with each task's keys in record order. */
export function serializeTasks(tasks: readonly Task[]): string {
  return JSON.stringify(
    tasks.map((t) => {
      const out: Task = { id: t.id, title: t.title, status: t.status, createdAt: t.createdAt };
      if (t.description !== undefined) out.description = t.description;
      return out;
    }),
  );
}

export function nextStatus(s: TaskStatus): TaskStatus {
  return s === "todo" ? "working" : s === "working" ? "done" : "todo";
}

/** What a send types into the terminal. */
export function sendText(task: Task): string {
  const notes = (task.description ?? "").trim();
  return notes ? `${task.title}\n\n${notes}` : task.title;
}

export function greetingFor(hour: number): { key: string; icon: "sun" | "moon" } {
  if (hour >= 5 && hour < 12) return { key: "task.greeting.morning", icon: "sun" };
  if (hour >= 12 && hour < 18) return { key: "task.greeting.afternoon", icon: "sun" };
  return { key: "task.greeting.evening", icon: "moon" };
}

/**
 * The texts this board saved and whose "tasks-changed" has not come back yet.
 * More than 20 pending at once empties it.
 */
export class EchoSet {
  private texts: string[] = [];
  add(text: string): void {
    this.texts.push(text);
    if (this.texts.length > 20) this.texts = [text];
  }
  /** True (and forgotten) when `text` is one of this board's own saves. */
  take(text: string): boolean {
    const i = this.texts.indexOf(text);
    if (i < 0) return false;
    this.texts.splice(i, 1);
    return true;
  }
  get size(): number {
    return this.texts.length;
  }
}

/** Tasks ordered by section, keeping the order within each. */
export function bySection(tasks: readonly Task[]): Task[] {
  return SECTIONS.flatMap((s) => tasks.filter((t) => t.status === s));
}

export interface CardBox {
  id: string;
  status: TaskStatus;
  top: number;
  height: number;
}

export interface SectionBox {
  status: TaskStatus;
  top: number;
  bottom: number;
}

export interface DropTarget {
  status: TaskStatus;
  position: "before" | "after";
  cardId: string | null;
}

/** Half the height of the band around a card's middle where the position holds. */
export const DEAD_ZONE = 8;
/** How far below its bottom a section still takes a drop. */
export const SECTION_SLACK = 50;

/**
 * Where a card dragged to height `y` would land, given the other cards and
 * the sections (measured without the drag's shifts), and the previous target.
 */
export function dropTarget(
  y: number,
  cards: readonly CardBox[],
  sections: readonly SectionBox[],
  prev: DropTarget | null,
): DropTarget | null {
  const card = cards.find((c) => y >= c.top && y <= c.top + c.height);
  if (card) {
    const mid = card.top + card.height / 2;
    let position: "before" | "after";
    if (y < mid - DEAD_ZONE) position = "before";
    else if (y > mid + DEAD_ZONE) position = "after";
    else position = prev && prev.cardId === card.id ? prev.position : "after";
    return { status: card.status, position, cardId: card.id };
  }
  let hit: DropTarget | null = null;
  for (const s of sections)
    if (y >= s.top && y <= s.bottom + SECTION_SLACK)
      hit = { status: s.status, position: "after", cardId: null };
  return hit;
}

/** The list after dropping `draggedId` on `target`. */
export function applyDrop(tasks: readonly Task[], draggedId: string, target: DropTarget): Task[] {
  const ordered = bySection(tasks);
  const dragged = ordered.find((t) => t.id === draggedId);
  if (!dragged) return [...tasks];
  const rest = ordered.filter((t) => t.id !== draggedId);
  const moved: Task = { ...dragged, status: target.status };
  if (target.cardId !== null) {
    const i = rest.findIndex((t) => t.id === target.cardId);
    if (i < 0) rest.push(moved);
    else rest.splice(target.position === "before" ? i : i + 1, 0, moved);
    return rest;
  }
  let last = -1;
  rest.forEach((t, i) => {
    if (t.status === target.status) last = i;
  });
  if (last >= 0) {
    rest.splice(last + 1, 0, moved);
    return rest;
  }
  const before = SECTIONS.slice(0, SECTIONS.indexOf(target.status));
  const at = rest.filter((t) => before.includes(t.status)).length;
  rest.splice(at, 0, moved);
  return rest;
}

export type BoardElement = { kind: "header"; status: TaskStatus } | { kind: "card"; id: string };

/**
 * Which elements (in display order, the dragged card left out) move down to
 * open the gap for `target`: every element from the gap on.
 */
export function shiftedFrom(elements: readonly BoardElement[], target: DropTarget): number {
  if (target.cardId !== null) {
    const i = elements.findIndex((e) => e.kind === "card" && e.id === target.cardId);
    if (i < 0) return elements.length;
    return target.position === "before" ? i : i + 1;
  }
  const h = elements.findIndex((e) => e.kind === "header" && e.status === target.status);
  return h < 0 ? elements.length : h + 1;
}
