// Whether a pane draws with WebGL or with the DOM renderer: the GPU the
// page can see, and what a probe of it says.

const SOFTWARE_RENDERER =
  /llvmpipe|softpipe|swrast|swiftshader|software|microsoft basic render|mesa offscreen/i;
const DEDICATED_GPU = /nvidia|geforce|radeon|amd|rx ?\d|arc ?a/i;

export interface ProbeContext {
  getExtension(name: string): unknown;
  getParameter(p: number): unknown;
}

/**
 * Whether to draw with WebGL. `makeContext` asks a scratch canvas for a
 * "webgl" context, then for "experimental-webgl"; `log`/`warn` take the
 * console lines. `compositing` tells whether the window composites: without
 * it a WebGL canvas shows a new frame only when something else on the page
 * repaints, so output that arrives while the page is quiet would stay
 * undrawn. A renderer name the engine masks (it answers "Apple GPU" on any
 * machine then) says nothing about the hardware and is not trusted either.
 */
export function chooseWebgl(
  makeContext: (kind: "webgl" | "experimental-webgl") => ProbeContext | null,
  userAgent: string,
  log: (line: string) => void,
  warn: (line: string) => void,
  compositing = true,
): boolean {
  if (!compositing) {
    log("[MirdTerminal] accelerated compositing off → DOM renderer");
    return false;
  }
  try {
    const gl = makeContext("webgl") ?? makeContext("experimental-webgl");
    if (!gl) {
      log("[MirdTerminal] WebGL unavailable → DOM renderer");
      return false;
    }
    const info = gl.getExtension("WEBGL_debug_renderer_info") as {
      UNMASKED_RENDERER_WEBGL: number;
    } | null;
    if (!info) {
      log(
        "[MirdTerminal] GPU info unavailable → DOM renderer (cannot verify hardware acceleration)",
      );
      return false;
    }
    const renderer = String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL) ?? "");
    if (isMaskedRenderer(renderer, userAgent)) {
      log(`[MirdTerminal] GPU name masked (${renderer || "empty"}) → DOM renderer`);
      return false;
    }
    const software = SOFTWARE_RENDERER.test(renderer);
    const dedicated = DEDICATED_GPU.test(renderer);
    const useWebgl = !software && (/linux/i.test(userAgent) || dedicated);
    log(
      `[MirdTerminal] GPU: ${renderer} → ${useWebgl ? "WebGL" : "DOM"} (software=${software}, dedicated=${dedicated})`,
    );
    return useWebgl;
  } catch {
    warn("[MirdTerminal] WebGL probe failed → DOM renderer");
    return false;
  }
}

/** The engine's stand-in name (or none) instead of the real renderer's. */
function isMaskedRenderer(renderer: string, userAgent: string): boolean {
  const name = renderer.trim();
  if (name === "") return true;
  return /^apple gpu$/i.test(name) && !/mac os x|macintosh/i.test(userAgent);
}
