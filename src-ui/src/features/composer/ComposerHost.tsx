// Slot of the prompt composer, placed after the three columns.

export function ComposerHost() {
  return null;
}
