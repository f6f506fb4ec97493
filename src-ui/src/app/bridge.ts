// The page's door to the native side. The shell injects `window.__ZORVIK__`
// before any page script runs; outside the shell (tests, a plain browser) it
// is absent and every call rejects.

export interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __ZORVIK__?: NativeBridge;
  }
}

export function isNativeShell(): boolean {
  return typeof window !== "undefined" && window.__ZORVIK__ !== undefined;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = typeof window !== "undefined" ? window.__ZORVIK__ : undefined;
  if (!bridge) return Promise.reject(new Error("native shell is not available"));
  return bridge.invoke(cmd, args) as Promise<T>;
}
