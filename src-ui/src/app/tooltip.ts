// The page's tooltips, for elements carrying `data-tip`. The web view's own
// (from `title`) stay where they appeared until the pointer moves again, so
// one shown for a button stayed over the form that button opened, and one
// shown for a file row over the menu its right-click opened. These go at any
// press, key, wheel or scroll, do not come back for the element that was
// pressed until the pointer has left it, and sit beside their element rather
// than under the pointer.

export const TIP_ATTR = "data-tip";
export const TIP_DELAY_MS = 600;
/** Space between the element and its tooltip, and the least to the window's edge. */
const GAP = 6;

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * Where a tooltip of `width` × `height` goes for an element at `box` in a
 * window of `vw` × `vh`: centred below it, or above when it would pass the
 * bottom edge, kept inside the window.
 */
export function tipPlacement(
  box: Box,
  width: number,
  height: number,
  vw: number,
  vh: number,
): { left: number; top: number } {
  const centre = (box.left + box.right) / 2;
  const left = Math.max(GAP, Math.min(centre - width / 2, vw - width - GAP));
  const below = box.bottom + GAP;
  const top = below + height + GAP <= vh ? below : Math.max(GAP, box.top - GAP - height);
  return { left: Math.round(left), top: Math.round(top) };
}

/** Installs the tooltips on a document; returns the function that removes them. */
export function installTooltips(doc: Document = document): () => void {
  const win = doc.defaultView ?? window;
  let hovered: Element | null = null;
  // The element last pressed: its tooltip waits until the pointer has left it.
  let pressed: Element | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let tip: HTMLElement | null = null;

  const hide = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    tip?.remove();
    tip = null;
  };

  const show = () => {
    timer = null;
    const el = hovered;
    const text = el?.getAttribute(TIP_ATTR);
    if (!el || !el.isConnected || !text) return;
    tip = doc.createElement("div");
    tip.className = "page-tooltip";
    tip.setAttribute("role", "tooltip");
    tip.textContent = text;
    doc.body.appendChild(tip);
    const r = tip.getBoundingClientRect();
    const place = tipPlacement(
      el.getBoundingClientRect(),
      r.width,
      r.height,
      win.innerWidth,
      win.innerHeight,
    );
    tip.style.left = `${place.left}px`;
    tip.style.top = `${place.top}px`;
  };

  const tipOwner = (target: EventTarget | null) =>
    target instanceof Element ? target.closest(`[${TIP_ATTR}]`) : null;

  const onOver = (e: Event) => {
    const el = tipOwner(e.target);
    if (el === hovered) return;
    hide();
    hovered = el;
    if (el && el !== pressed) timer = setTimeout(show, TIP_DELAY_MS);
  };
  const onOut = (e: Event) => {
    const next = (e as MouseEvent).relatedTarget;
    if (hovered && next instanceof Node && hovered.contains(next)) return;
    if (pressed && !(next instanceof Node && pressed.contains(next))) pressed = null;
    hide();
    hovered = null;
  };
  const onPress = () => {
    hide();
    pressed = hovered;
  };

  const options = { capture: true, passive: true } as const;
  const events: Array<[string, (e: Event) => void]> = [
    ["pointerover", onOver],
    ["pointerout", onOut],
    ["pointerdown", onPress],
    ["keydown", onPress],
    ["wheel", onPress],
    ["contextmenu", onPress],
    ["scroll", hide],
  ];
  for (const [type, fn] of events) doc.addEventListener(type, fn, options);
  win.addEventListener("blur", hide);
  return () => {
    hide();
    for (const [type, fn] of events) doc.removeEventListener(type, fn, options);
    win.removeEventListener("blur", hide);
  };
}
