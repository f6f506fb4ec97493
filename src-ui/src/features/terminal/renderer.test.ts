import { describe, expect, it, vi } from "vitest";
import { chooseWebgl, type ProbeContext } from "./renderer";

const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15";

describe("renderer choice", () => {
  const DEBUG_INFO = { UNMASKED_RENDERER_WEBGL: 0x9246 };
  const ctx = (renderer: string | null): ProbeContext => ({
    getExtension: (name) =>
      name === "WEBGL_debug_renderer_info" && renderer !== null ? DEBUG_INFO : null,
    getParameter: (p) => (p === 0x9246 ? renderer : null),
  });

  it.each([
    ["llvmpipe (LLVM 15.0.6, 256 bits)", LINUX_UA, false, "software=true, dedicated=false"],
    ["Google SwiftShader", "Mozilla/5.0 (Windows NT 10.0)", false, "software=true"],
    ["Mesa Intel(R) UHD Graphics 620", LINUX_UA, true, "software=false, dedicated=false"],
    ["Mesa Intel(R) UHD Graphics 620", "Mozilla/5.0 (Windows NT 10.0)", false, "dedicated=false"],
    ["NVIDIA GeForce RTX 3060", "Mozilla/5.0 (Windows NT 10.0)", true, "dedicated=true"],
    ["AMD Radeon RX 6800", MAC_UA, true, "dedicated=true"],
    ["Intel(R) Arc(TM) A770", "Mozilla/5.0 (Windows NT 10.0)", false, "dedicated=false"],
    ["Intel Arc A770", "Mozilla/5.0 (Windows NT 10.0)", true, "dedicated=true"],
  ])("%s on %s -> webgl %s", (renderer, ua, expected, logPart) => {
    const log = vi.fn();
    expect(chooseWebgl(() => ctx(renderer), ua, log, vi.fn())).toBe(expected);
    expect(log).toHaveBeenCalledTimes(1);
    const line = log.mock.calls[0][0] as string;
    expect(line).toContain(`[MirdTerminal] GPU: ${renderer} → ${expected ? "WebGL" : "DOM"}`);
    expect(line).toContain(logPart);
  });

  it("falls back to the DOM renderer without a context, without GPU info, or on an exception", () => {
    const log = vi.fn();
    const warn = vi.fn();
    const kinds: string[] = [];
    expect(
      chooseWebgl(
        (kind) => {
          kinds.push(kind);
          return null;
        },
        LINUX_UA,
        log,
        warn,
      ),
    ).toBe(false);
    expect(kinds).toEqual(["webgl", "experimental-webgl"]);
    expect(log).toHaveBeenLastCalledWith("[MirdTerminal] WebGL unavailable → DOM renderer");

    expect(chooseWebgl(() => ctx(null), LINUX_UA, log, warn)).toBe(false);
    expect(log).toHaveBeenLastCalledWith(
      "[MirdTerminal] GPU info unavailable → DOM renderer (cannot verify hardware acceleration)",
    );

    const boom = () => {
      throw new Error("no canvas");
    };
    expect(chooseWebgl(boom, LINUX_UA, log, warn)).toBe(false);
    expect(warn).toHaveBeenCalledWith("[MirdTerminal] WebGL probe failed → DOM renderer");
  });

  it("never trusts a masked renderer name, which software GL answers too", () => {
    for (const masked of ["Apple GPU", "", "  "]) {
      const log = vi.fn();
      expect(chooseWebgl(() => ctx(masked), LINUX_UA, log, vi.fn())).toBe(false);
      expect(log.mock.calls[0][0]).toMatch(
        /^\[MirdTerminal\] GPU name masked \(.*\) → DOM renderer$/,
      );
    }
  });

  it("draws with the DOM renderer when the window does not composite, whatever the GPU", () => {
    const log = vi.fn();
    const makeContext = vi.fn(() => ctx("NVIDIA GeForce RTX 3060"));
    expect(chooseWebgl(makeContext, LINUX_UA, log, vi.fn(), false)).toBe(false);
    expect(makeContext).not.toHaveBeenCalled();
    expect(log).toHaveBeenCalledWith("[MirdTerminal] accelerated compositing off → DOM renderer");
  });
});
