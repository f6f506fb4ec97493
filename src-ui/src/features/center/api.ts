// What the launchpad asks the native side: which tools are installed and
// which game bundles are stored.

import { invoke } from "../../app/bridge";

export const checkToolsInstalled = () => invoke<Record<string, boolean>>("check_tools_installed");

export const listJsdosBundles = () => invoke<unknown[]>("list_jsdos_bundles");
