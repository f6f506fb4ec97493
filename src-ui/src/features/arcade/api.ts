// Game bundles: reading one to run it and storing a new one. Bytes travel as
// a plain array of numbers.

import { invoke } from "../../app/bridge";

export const readJsdosBundle = (path: string) => invoke<unknown>("read_jsdos_bundle", { path });

export const saveJsdosBundle = (name: string, data: ArrayLike<number>) =>
  invoke<null>("save_jsdos_bundle", { name, data: Array.from(data) });
