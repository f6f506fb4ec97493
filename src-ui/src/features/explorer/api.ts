// The file explorer's commands: listing, changing files and watching the
// open folder.

import { invoke } from "../../base/bridge";

export const listDrives = () => invoke<unknown[]>("list_drives");

export const listDirectory = (path: string) => invoke<unknown[]>("list_directory", { path });

export const fsDelete = (path: string) => invoke<null>("fs_delete", { path });

export const fsRename = (path: string, newName: string) =>
  invoke<null>("fs_rename", { path, newName });

export const fsPaste = (action: string, srcPath: string, targetDir: string) =>
  invoke<null>("fs_paste", { action, srcPath, targetDir });

export const startFsWatcher = (path: string) => invoke<null>("start_fs_watcher", { path });

export const stopFsWatcher = () => invoke<null>("stop_fs_watcher");
