// For test drivers only (the shell runs the page for them): point the game
// catalogue at a local test service.

import { isAutomation } from "../../base/bridge";
import { setGameServiceBase } from "./catalog";

declare global {
  interface Window {
    __ZORVIK_ARCADE__?: { setServiceBase(base: string): void };
  }
}

if (isAutomation()) {
  window.__ZORVIK_ARCADE__ = Object.freeze({
    setServiceBase: (base: string) => setGameServiceBase(String(base).replace(/\/+$/, "")),
  });
}
