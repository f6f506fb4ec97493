// Game bundles: listing the stored ones, reading one to run it and storing a new one. The bridge
// carries the bytes as binary data both ways (a reply of bytes arrives as a
// Uint8Array); anything else that answers gives a plain array of numbers.

import { invoke } from "../../base/bridge";

export const readJsdosBundle = (path: string) =>
  invoke<Uint8Array | number[]>("read_jsdos_bundle", { path });

export const saveJsdosBundle = (name: string, data: Uint8Array) =>
  invoke<null>("save_jsdos_bundle", { name, data });

/** The game bundles stored on this machine. */
export const listJsdosBundles = () => invoke<unknown[]>("list_jsdos_bundles");
