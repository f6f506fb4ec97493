// The DOS emulator's loader script (it defines the global `emulators`) is
// fetched when the first game starts, not with the page: the launchpad never
// needs its 80 KB, and the window comes up sooner without them.

// The parts of the emulator's command interface the player uses.
export interface CommandInterface {
  events(): {
    onFrameSize(fn: (w: number, h: number) => void): void;
    onFrame(fn: (rgb: Uint8Array | null, rgba?: Uint8Array | null) => void): void;
    onSoundPush(fn: (samples: Float32Array) => void): void;
  };
  soundFrequency(): number;
  sendKeyEvent(code: number, pressed: boolean): void;
  sendMouseMotion(x: number, y: number): void;
  sendMouseButton(button: number, pressed: boolean): void;
  pause(): void;
  resume(): void;
  exit(): Promise<unknown> | void;
}

export interface Emulators {
  pathPrefix: string;
  bundleUpdateConfig?: (bundle: Uint8Array, config: unknown) => Promise<Uint8Array>;
  dosboxWorker(bundle: Uint8Array | Uint8Array[]): Promise<CommandInterface>;
}

declare global {
  interface Window {
    emulators?: Emulators;
  }
}

export const EMULATORS_SCRIPT = "/js-dos/emulators/emulators.js";
const NOT_LOADED = "DOSBox engine not loaded";

let pending: Promise<Emulators> | null = null;

/** Resolves with the emulator, adding its loader script once; a failed load can be tried again. */
export function loadEmulators(): Promise<Emulators> {
  if (window.emulators) return Promise.resolve(window.emulators);
  if (!pending) {
    pending = new Promise<Emulators>((resolve, reject) => {
      const script = document.createElement("script");
      script.src = EMULATORS_SCRIPT;
      script.async = true;
      const fail = () => {
        script.remove();
        pending = null;
        reject(new Error(NOT_LOADED));
      };
      script.onload = () => {
        if (!window.emulators) return fail();
        pending = null;
        resolve(window.emulators);
      };
      script.onerror = fail;
      document.head.appendChild(script);
    });
  }
  return pending;
}
