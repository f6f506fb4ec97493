// The board's list and its store: loaded once on mount (with the move from
// the legacy local-storage list), saved after every change, and replaced by
// changes saved elsewhere while this board's own saves coming back are
// recognised and dropped. Changes made before the load has answered (a task
// added at once after the start) are made again on the list it brings.

import { useEffect, useRef, useState } from "react";
import { isNativeShell, listen } from "../../base/bridge";
import { storageGet, storageRemove, storageSet } from "../../base/storage";
import { loadTasks, saveTasks } from "./api";
import { EchoSet, LEGACY_KEY, parseTaskList, serializeTasks, type Task } from "./logic";

function legacyList(): Task[] {
  const text = storageGet(LEGACY_KEY);
  if (text === null) return [];
  return parseTaskList(text) ?? [];
}

async function initialList(): Promise<Task[]> {
  if (!isNativeShell) return legacyList();
  let loaded: Task[] | null;
  try {
    const text = await loadTasks();
    loaded = parseTaskList(text);
    if (loaded === null)
      // The store keeps the unreadable file aside before the next save replaces it.
      console.warn("[Tasks] the stored task list could not be read; it is kept as tasks.json.bad");
  } catch {
    loaded = null;
  }
  if (loaded === null) return legacyList();
  if (loaded.length === 0) {
    const legacy = legacyList();
    if (legacy.length > 0) {
      try {
        await saveTasks(serializeTasks(legacy));
        storageRemove(LEGACY_KEY);
        return legacy;
      } catch {
        return [];
      }
    }
  }
  return loaded;
}

export function useTaskList(): [Task[], (update: (prev: Task[]) => Task[]) => void, boolean] {
  const [tasks, setTasks] = useState<Task[]>([]);
  const [loaded, setLoaded] = useState(false);
  const skipNextSave = useRef(false);
  const echoes = useRef(new EchoSet());
  // The changes made while the stored list is still on its way; null once it came.
  const early = useRef<((prev: Task[]) => Task[])[] | null>([]);

  // The window sends "tasks-changed" only to listeners it knows of, so the
  // board listens before it loads: a save made elsewhere while the board
  // starts is then either in what the load reads or in an event. An event
  // that arrives during the load is newer than what the load read.
  useEffect(() => {
    let alive = true;
    let off: (() => void) | null = null;
    let changedDuringLoad = false;
    const adopt = (list: Task[]) => {
      const mine = early.current ?? [];
      // A list with changes of this board's own on top is saved once loaded.
      skipNextSave.current = mine.length === 0;
      setTasks(mine.reduce((acc, change) => change(acc), list));
    };
    const start = async () => {
      if (isNativeShell) {
        try {
          const unlisten = await listen<string>("tasks-changed", (ev) => {
            const text = ev.payload;
            if (typeof text !== "string") return;
            if (echoes.current.take(text)) return;
            const list = parseTaskList(text);
            if (list === null) return;
            changedDuringLoad = true;
            adopt(list);
          });
          if (!alive) {
            unlisten();
            return;
          }
          off = unlisten;
        } catch {
          // no change events: the board still loads and saves
        }
      }
      const list = await initialList();
      if (!alive) return;
      if (!changedDuringLoad) adopt(list);
      early.current = null;
      setLoaded(true);
    };
    void start();
    return () => {
      alive = false;
      off?.();
    };
  }, []);

  useEffect(() => {
    if (!loaded) return;
    if (skipNextSave.current) {
      skipNextSave.current = false;
      return;
    }
    const text = serializeTasks(tasks);
    echoes.current.add(text);
    if (isNativeShell) saveTasks(text).catch(() => storageSet(LEGACY_KEY, text));
    else storageSet(LEGACY_KEY, text);
  }, [tasks, loaded]);

  const change = (update: (prev: Task[]) => Task[]) => {
    if (early.current) {
      early.current.push(update);
      skipNextSave.current = false;
    }
    setTasks(update);
  };
  return [tasks, change, loaded];
}
