// Slot of the file explorer below the left-panel header.

export function Explorer() {
  return <div className="explorer-slot" />;
}
