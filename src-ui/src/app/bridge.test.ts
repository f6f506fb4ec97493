import { describe, expect, it } from "vitest";
import { invoke, isNativeShell } from "./bridge";

describe("bridge outside the shell", () => {
  it("reports no native shell and rejects commands", async () => {
    expect(isNativeShell()).toBe(false);
    await expect(invoke("show_main_window")).rejects.toThrow(/not available/);
  });
});
