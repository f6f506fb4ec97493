// Injected at document start into the top frame of every page of the
// application scheme. It is the page's only door to the native side.
//
// Page -> native: one message per command, {id, cmd, args}, posted without
// waiting for an answer. Native -> page: one long-lived response of the
// application scheme, read as a stream of frames (4-byte little-endian
// length, one byte of kind, body): events, replies to commands by id, and
// terminal output as raw bytes. The page reports the output it has drawn, and
// the native side sends each terminal only a little more than that.
//
// Terminal output and keys take the terminal socket instead, once it is
// open: a loopback WebSocket whose address (with this run's token) comes
// through the bridge. It carries output in few, large messages, where the
// stream arrives in 8 KiB reads, and keys and drawn reports without the
// window's main thread, so a flood cannot hold up Ctrl+C.
(() => {
  if (window.__ZORVIK_INTERNALS__) return;
  const port =
    window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zorvik;
  if (!port) return;

  const OUTPUT_EVENT = "mird-terminal-output";
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;

  function post(message) {
    port.postMessage(JSON.stringify(message));
  }

  const isBinary = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);

  // Base64 of bytes, in slices small enough for String.fromCharCode.
  function toBase64(bytes) {
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  // The one argument holding bytes, if any: it travels as Base64 text beside
  // the message text (script messages carry no ArrayBuffer) instead of as a
  // JSON array of numbers.
  function splitBinary(args) {
    if (!args || typeof args !== "object" || isBinary(args)) return null;
    for (const key of Object.keys(args)) {
      const v = args[key];
      if (!isBinary(v)) continue;
      const rest = Object.assign({}, args);
      delete rest[key];
      const bytes =
        v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
      return { key, rest, base64: toBase64(bytes) };
    }
    return null;
  }

  function invoke(cmd, args) {
    const isBytes = isBinary(args);
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        const binary = splitBinary(args);
        const message = {
          id,
          cmd: String(cmd),
          args: binary ? binary.rest : isBytes || args === undefined || args === null ? {} : args,
          raw: isBytes,
        };
        if (binary) port.postMessage([JSON.stringify(message), binary.key, binary.base64]);
        else post(message);
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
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

  // The terminal socket, while it is open.
  let socket = null;
  const encoder = new TextEncoder();

  // Bytes typed into a terminal: over the socket (no reply), else as the
  // input command, whose rejection nobody waits for.
  function typeInto(id, data) {
    id = String(id);
    data = String(data);
    if (socket && socket.readyState === 1) {
      const idBytes = encoder.encode(id);
      const body = encoder.encode(data);
      const message = new Uint8Array(3 + idBytes.length + body.length);
      message[0] = 1;
      message[1] = idBytes.length & 0xff;
      message[2] = (idBytes.length >> 8) & 0xff;
      message.set(idBytes, 3);
      message.set(body, 3 + idBytes.length);
      socket.send(message);
      return;
    }
    invoke("mird_terminal_input", { sessionId: id, data }).catch(() => {});
  }

  // Output drawn, per session, with the time the terminal was busy drawing
  // it. The busy time lets the native side learn how fast the pane draws
  // even while it starves.
  const drawnBy = new Map();
  let drawnTimer = null;
  let drawnBytes = 0;
  // Small amounts are reported later, together: a spinner's characters
  // would otherwise cost a message each way per character, and each message
  // crosses three processes. The native side holds a session back only past
  // 128 KiB undrawn, twice what is reported at once.
  // Anything larger, and the tail of a large batch, is reported at once: a
  // flood's next batch waits for it, and a report left for the next turn
  // of the event loop waits behind a frame and a slice of parsing.
  const DRAWN_SOON = 64 * 1024;
  const DRAWN_LATER_MS = 500;
  function flushDrawn() {
    drawnTimer = null;
    drawnBytes = 0;
    const drawn = Array.from(drawnBy.entries(), ([key, [n, busy]]) => [key, n, Math.round(busy * 1000)]);
    drawnBy.clear();
    if (drawn.length === 0) return;
    if (socket && socket.readyState === 1) socket.send(JSON.stringify({ drawn }));
    else post({ cmd: "bridge:drawn", args: { drawn } });
  }
  function reportDrawn(id, bytes, busyMs, large) {
    if (!(bytes > 0)) return;
    const entry = drawnBy.get(id) || [0, 0];
    entry[0] += bytes;
    entry[1] += busyMs > 0 ? busyMs : 0;
    drawnBy.set(id, entry);
    drawnBytes += bytes;
    if (large || drawnBytes >= DRAWN_SOON) {
      if (drawnTimer !== null) clearTimeout(drawnTimer);
      flushDrawn();
    } else if (drawnTimer === null) {
      drawnTimer = setTimeout(flushDrawn, DRAWN_LATER_MS);
    }
  }

  function dispatchEvent(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry.handler({ event, payload });
      } catch (e) {
        console.error("[bridge] listener for " + event + " failed", e);
      }
    }
  }

  // Output reaches its listeners as bytes with a `drawn` function, to be
  // called as the bytes reach the screen (or will not): drawn(n, busyMs) for
  // a part that took the terminal busyMs to draw, drawn() for all that is
  // left. Output that no listener takes counts as drawn at once.
  function dispatchOutput(id, data) {
    let left = data.length;
    const large = data.length >= DRAWN_SOON;
    const drawn = (n, busyMs) => {
      const k = n === undefined ? left : Math.min(Math.max(0, Number(n) || 0), left);
      left -= k;
      reportDrawn(id, k, Number(busyMs) || 0, large);
    };
    const set = listeners.get(OUTPUT_EVENT);
    let taken = false;
    if (set) {
      for (const entry of Array.from(set)) {
        try {
          if (entry.handler({ event: OUTPUT_EVENT, payload: { id, data, drawn } }) === true)
            taken = true;
        } catch (e) {
          console.error("[bridge] listener for " + OUTPUT_EVENT + " failed", e);
        }
      }
    }
    if (!taken) drawn();
  }

  function settle(reply) {
    const waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (reply.ok) waiter.resolve(reply.value);
    else waiter.reject(reply.error);
  }

  const utf8 = new TextDecoder();
  function onFrame(kind, body) {
    if (kind === 4) {
      // A reply of bytes: its id in 8 little-endian bytes (ids stay far
      // below 2^48), then the value.
      let id = 0;
      for (let i = 5; i >= 0; i--) id = id * 256 + body[i];
      // A copy with a buffer of its own: callers (the emulator among them)
      // may hand its whole buffer on.
      settle({ id, ok: true, value: body.slice(8) });
      return;
    }
    if (kind === 3) {
      const idLength = body[0] | (body[1] << 8);
      const id = utf8.decode(body.subarray(2, 2 + idLength));
      dispatchOutput(id, body.subarray(2 + idLength));
      return;
    }
    let value;
    try {
      value = JSON.parse(utf8.decode(body));
    } catch (e) {
      console.error("[bridge] unreadable frame", e);
      return;
    }
    if (kind === 1 && Array.isArray(value)) dispatchEvent(value[0], value[1]);
    else if (kind === 2 && value && typeof value === "object") settle(value);
  }

  // Joins the stream's chunks into frames. Chunks arrive in whatever sizes
  // the engine reads; a frame may span many of them, and is copied once.
  let chunks = [];
  let queued = 0;
  function take(n) {
    const first = chunks[0];
    if (first.length >= n) {
      const part = first.subarray(0, n);
      if (first.length === n) chunks.shift();
      else chunks[0] = first.subarray(n);
      queued -= n;
      return part;
    }
    const out = new Uint8Array(n);
    let at = 0;
    while (at < n) {
      const c = chunks[0];
      const k = Math.min(c.length, n - at);
      out.set(c.subarray(0, k), at);
      at += k;
      if (k === c.length) chunks.shift();
      else chunks[0] = c.subarray(k);
    }
    queued -= n;
    return out;
  }
  function peekLength() {
    let v = 0;
    let i = 0;
    for (const c of chunks) {
      for (let j = 0; j < c.length && i < 4; j++, i++) v |= c[j] << (8 * i);
      if (i === 4) break;
    }
    return v >>> 0;
  }
  function onChunk(chunk) {
    chunks.push(chunk);
    queued += chunk.length;
    while (queued >= 5) {
      const length = peekLength();
      if (length < 1) {
        // Not a frame: nothing after it can be read either.
        chunks = [];
        queued = 0;
        return;
      }
      if (queued - 4 < length) return;
      const frame = take(4 + length);
      try {
        onFrame(frame[4], frame.subarray(5));
      } catch (e) {
        console.error("[bridge] frame failed", e);
      }
    }
  }

  // A socket message holds whole frames only.
  function onSocketMessage(bytes) {
    let at = 0;
    while (at + 5 <= bytes.length) {
      const length = (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;
      if (length < 1 || at + 4 + length > bytes.length) {
        console.error("[bridge] unreadable socket message");
        return;
      }
      try {
        onFrame(bytes[at + 4], bytes.subarray(at + 5, at + 4 + length));
      } catch (e) {
        console.error("[bridge] frame failed", e);
      }
      at += 4 + length;
    }
  }

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Settles once the first attempt at the socket has opened it or failed, so
  // that terminals start after it: their output then takes one road only.
  let socketSettled;
  const socketTried = new Promise((resolve) => (socketSettled = resolve));
  setTimeout(() => socketSettled(), 3000);

  async function openSocket() {
    for (;;) {
      let url = null;
      try {
        url = await invoke("bridge:output_socket", {});
      } catch (e) {
        // This run has no socket: everything takes the stream.
        console.warn("[bridge] terminal socket unavailable", e);
        socketSettled();
        return;
      }
      await new Promise((resolve) => {
        let ws;
        try {
          ws = new WebSocket(url);
        } catch (e) {
          console.warn("[bridge] terminal socket refused", e);
          resolve();
          return;
        }
        ws.binaryType = "arraybuffer";
        ws.onopen = () => {
          socket = ws;
          socketSettled();
        };
        ws.onmessage = (e) => {
          if (e.data instanceof ArrayBuffer) onSocketMessage(new Uint8Array(e.data));
        };
        ws.onclose = () => {
          if (socket === ws) socket = null;
          resolve();
        };
      });
      socketSettled();
      await pause(500);
    }
  }

  async function readEvents() {
    for (;;) {
      try {
        const response = await fetch("/__bridge/events", { cache: "no-store" });
        if (!response.ok || !response.body) throw new Error("status " + response.status);
        chunks = [];
        queued = 0;
        const reader = response.body.getReader();
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          if (value && value.length > 0) onChunk(value);
        }
      } catch (e) {
        console.warn("[bridge] event stream ended", e);
      }
      await pause(200);
    }
  }
  readEvents();
  openSocket();

  // Elements marked data-zorvik-drag-region move the window; a double click
  // toggles maximise. Interactive children keep their own clicks.
  document.addEventListener(
    "mousedown",
    (e) => {
      if (e.button !== 0) return;
      const target = e.target instanceof Element ? e.target : null;
      if (!target) return;
      const region = target.closest("[data-zorvik-drag-region]");
      if (!region) return;
      if (target.closest("button, a, input, textarea, select, [data-no-drag]")) return;
      e.preventDefault();
      if (e.detail === 2) invoke("plugin:window|internal_toggle_maximize", {}).catch(() => {});
      else invoke("plugin:window|start_dragging", {}).catch(() => {});
    },
    true,
  );

  // The window sends a key with no name behind the keys typed before a
  // click, and holds the click until that key comes back unhandled: no
  // listener of the page may see it, let alone keep it.
  window.addEventListener(
    "keydown",
    (e) => {
      if (e.key === "Unidentified" && e.keyCode === 0) e.stopImmediatePropagation();
    },
    true,
  );
  // Keys typed after a click wait in the window until the page has taken
  // the click's release.
  window.addEventListener("pointerup", () => post({ cmd: "bridge:pointer_up" }), true);

  // A field marked data-zorvik-unseen-caret holds a caret that no one sees (a
  // terminal's key catcher: the terminal draws its own cursor). While such a
  // field has the focus the native side keeps carets from blinking: each
  // blink costs the page a frame. Checked once the focus has settled, so
  // that a move from one terminal to another says nothing, and a window
  // losing the focus (its field keeps it) neither.
  let caretUnseen = false;
  let caretCheck = null;
  function checkCaret() {
    caretCheck = null;
    const el = document.activeElement;
    const unseen = !!(el && el.hasAttribute && el.hasAttribute("data-zorvik-unseen-caret"));
    if (unseen === caretUnseen) return;
    caretUnseen = unseen;
    post({ cmd: "bridge:caret_unseen", args: { unseen } });
  }
  const checkCaretSoon = () => {
    if (caretCheck === null) caretCheck = setTimeout(checkCaret, 0);
  };
  document.addEventListener("focusin", checkCaretSoon, true);
  document.addEventListener("focusout", checkCaretSoon, true);

  const outputReady = () => socketTried;
  const internals = Object.freeze({ invoke, listen, typeInto, outputReady });
  Object.defineProperty(window, "__ZORVIK_INTERNALS__", { value: internals });
  Object.defineProperty(window, "__ZORVIK__", {
    value: Object.freeze({
      invoke,
      typeInto,
      outputReady,
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen }),
    }),
  });
})();
