// The window commands behind the title bar's buttons.

import { invoke } from "../../base/bridge";

export const windowMinimize = () => invoke<null>("window_minimize");
export const windowMaximize = () => invoke<null>("window_maximize");
export const windowClose = () => invoke<null>("window_close");
