// Native commands of the shell itself that more than one feature uses.

import { invoke } from "./bridge";

/** Reveals, restores and focuses the main window (the page calls it once it is drawn). */
export const showMainWindow = () => invoke<null>("show_main_window");

/** Opens an address in the user's browser; the page never navigates itself. */
export const openUrl = (url: string) => invoke<null>("open_url", { url });

/**
 * Opens a folder (or the folder holding a file) in the desktop's file
 * manager: the explorer's "show in folder" and the terminal's file links.
 */
export const showInFolder = (path: string) => invoke<null>("show_in_folder", { path });

/** Which outside tools are installed: the launchpad greys the others, grids offer them disabled. */
export const checkToolsInstalled = () => invoke<Record<string, boolean>>("check_tools_installed");
