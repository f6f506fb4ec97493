// The remote connection form: a folder picker, the port probe and the
// passwords kept in the user's secret store.

import { invoke } from "../../base/bridge";

export const pickFolder = () => invoke<string | null>("pick_folder");

export const checkNetworkPort = (host: string, port: number) =>
  invoke<boolean>("check_network_port", { host, port });

export const savePassword = (host: string, username: string, password: string) =>
  invoke<null>("save_password", { host, username, password });

export const loadPassword = (host: string, username: string) =>
  invoke<string | null>("load_password", { host, username });

export const deletePassword = (host: string, username: string) =>
  invoke<null>("delete_password", { host, username });
