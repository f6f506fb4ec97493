/*
 * Supplies the JavaScript bridge that the GTK shell injects into its pages, returned by
 * bridge_script as one raw string literal. The script sends commands to the webkit message handler
 * named zorvik as JSON {cmd, args, raw}. It keeps a listener set per event name and pulls queued
 * events from the native side in a single loop, which pauses while the registered backlog
 * providers report more than 8 MiB of undrawn output. It also turns left-button presses on drag
 * regions into window drag or maximise commands, and publishes its functions as frozen window
 * properties that defineProperty leaves non-writable.
 */
#include "shell/bridge_script.hpp"

namespace zorvik::shell {

// Injected at document start into the top frame of every page of the
// application scheme. It is the page's only door to the native side.
const char* bridge_script() {
  // The script installs once: a second run returns early because __ZORVIK_INTERNALS__ already
  // exists, and it does nothing when the zorvik handler is absent. Byte arrays are not serialised;
  // they set raw to true and send empty args. listen asks the native side to listen only when an
  // event gains its first handler, and to unlisten when its last one goes. Its returned function
  // works once, through its done flag. dispatch walks a copy of each set, so a handler that
  // unlistens mid-batch leaves the loop intact, and a throwing handler does not stop the others.
  return R"JS((() => {
  if (window.__ZORVIK_INTERNALS__) return;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zorvik;
  if (!port) return;
  const listeners = new Map();

  async function invoke(cmd, args) {
    const isBytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const message = JSON.stringify({
      cmd: String(cmd),
      args: isBytes || args === undefined || args === null ? {} : args,
      raw: isBytes,
    });
    const reply = JSON.parse(await port.postMessage(message));
    if (reply.ok) return reply.value;
    throw reply.error;
  }

  async function listen(event, handler) {
    event = String(event);
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    const entry = { handler };
    set.add(entry);
    if (set.size === 1) await invoke("plugin:event|listen", { event });
    pump();
    let done = false;
    return () => {
      if (done) return;
      done = true;
      const s = listeners.get(event);
      if (!s) return;
      s.delete(entry);
      if (s.size === 0) {
        listeners.delete(event);
        invoke("plugin:event|unlisten", { event }).catch(() => {});
      }
    };
  }

  // Terminal output that the page holds but has not drawn yet: the native
  // side holds back further output while this is large.
  const backlogs = new Set();
  function registerOutputBacklog(fn) {
    const entry = { fn };
    backlogs.add(entry);
    return () => backlogs.delete(entry);
  }
  function outputBacklog() {
    let total = 0;
    for (const entry of backlogs) {
      try {
        const n = Number(entry.fn());
        if (n > 0) total += n;
      } catch {
        // a failing provider counts as empty
      }
    }
    return total;
  }

  // Events are pulled: one request is always waiting on the native side,
  // answered with [[event, payload], ...] in emission order. A new request
  // goes out only while the page's terminals have room to draw more, which
  // is what holds a flooding program back.
  const OUTPUT_ROOM = 8 * 1024 * 1024;
  let pumping = false;
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function pump() {
    if (pumping) return;
    pumping = true;
    for (;;) {
      while (outputBacklog() > OUTPUT_ROOM) await pause(16);
      let reply;
      try {
        reply = JSON.parse(await port.postMessage('{"cmd":"bridge:take","args":{},"raw":false}'));
      } catch (e) {
        await pause(100);
        continue;
      }
      if (reply.ok && Array.isArray(reply.value)) dispatch(reply.value);
    }
  }

  function dispatch(batch) {
    for (const [event, payload] of batch) {
      const set = listeners.get(event);
      if (!set) continue;
      for (const entry of Array.from(set)) {
        try {
          entry.handler({ event, payload });
        } catch (e) {
          console.error("[bridge] listener for " + event + " failed", e);
        }
      }
    }
  }

  // Elements marked data-zorvik-drag-region move the window; a double click
  // toggles maximise. Interactive children keep their own clicks.
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;
    const region = target.closest("[data-zorvik-drag-region]");
    if (!region) return;
    if (target.closest("button, a, input, textarea, select, [data-no-drag]")) return;
    e.preventDefault();
    if (e.detail === 2) invoke("plugin:window|internal_toggle_maximize", {}).catch(() => {});
    else invoke("plugin:window|start_dragging", {}).catch(() => {});
  }, true);

  const internals = Object.freeze({ invoke, listen, dispatch, registerOutputBacklog, outputBacklog });
  Object.defineProperty(window, "__ZORVIK_INTERNALS__", { value: internals });
  Object.defineProperty(window, "__ZORVIK__", {
    value: Object.freeze({
      invoke,
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen }),
    }),
  });
})();)JS";
}

}  // namespace zorvik::shell
