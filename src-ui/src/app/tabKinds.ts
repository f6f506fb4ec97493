// Loads every feature's tab kinds (each feature's `tabKinds` module registers
// its own in the base's registry), so that a new feature adds its kinds in its
// own folder and the centre panel needs to know none of them.

import.meta.glob("../features/*/tabKinds.{ts,tsx}", { eager: true });
