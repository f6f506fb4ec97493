import { describe, expect, it } from "vitest";
import { splashLang } from "./LoadingSplash";

describe("splash language", () => {
  it("sets CJK labels in the CJK face and others in the Latin one", () => {
    expect(splashLang("终端")).toBe("zh");
    expect(splashLang("ターミナル")).toBe("zh");
    expect(splashLang("터미널")).toBe("zh");
    expect(splashLang("Terminal")).toBe("en");
  });
});
