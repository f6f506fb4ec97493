// Guarded local-storage access: a web view without storage, a full quota or a
// locked-down profile must never break the page, so every failure reads as
// "nothing stored" and every failed write is dropped.

export function storageGet(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // ignored: the choice stays in effect until the page reloads
  }
}

export function storageRemove(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // ignored
  }
}
