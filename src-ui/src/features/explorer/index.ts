// The file explorer, as the left panel shows it.

export { Explorer } from "./Explorer";
