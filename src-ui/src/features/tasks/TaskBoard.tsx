// Slot of the task board in the right panel.

export function TaskBoard() {
  return <div className="taskboard-slot" />;
}
