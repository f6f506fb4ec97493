// The task board's stored list, read and written whole as JSON text.

import { invoke } from "../../base/bridge";

export const loadTasks = () => invoke<string>("load_tasks");

export const saveTasks = (data: string) => invoke<null>("save_tasks", { data });
