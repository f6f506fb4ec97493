// Loads every feature's tab kinds (each feature's `tabKinds` module registers
// its own), so that a new feature adds its kinds in its own folder.

import.meta.glob("../*/tabKinds.{ts,tsx}", { eager: true });

export { renderTab, routeFor } from "./registry";
