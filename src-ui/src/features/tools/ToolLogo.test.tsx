import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { AGENTS } from "../../base/tools";
import { ToolLogo, terminalImage } from "./ToolLogo";

describe("tool logos", () => {
  it("chooses the terminal image from the user-agent text", () => {
    expect(terminalImage("Mozilla/5.0 (Windows NT 10.0)")).toBe(
      "/icons/tools/terminal-powershell.svg",
    );
    expect(terminalImage("Mozilla/5.0 (Macintosh; Intel Mac OS X)")).toBe(
      "/icons/tools/terminal-macos.png",
    );
    expect(terminalImage("Mozilla/5.0 (X11; Linux x86_64)")).toBe(
      "/icons/tools/terminal-linux.png",
    );
  });

  const kinds: Array<[string | null, string]> = [
    ["claude", "svg"],
    ["codex", "svg"],
    ["gemini", "svg"],
    ["qwen", "svg"],
    ["openclaw", "svg"],
    ["opencode", ".tool-logo__mask"],
    ["hermes", ".tool-logo__mask"],
    ["lumzid", "img"],
    ["terminal", "img"],
    ["installer", ".brand-mark > svg"],
    ["multi-agent", "svg"],
    ["three-agent", "svg"],
    ["two-agent", "svg"],
    ["four-split", "svg"],
    ["three-split", "svg"],
    ["two-split", "svg"],
    ["hyper-agent", "svg"],
    [null, "svg"],
  ];
  for (const [tool, tag] of kinds) {
    it(`${tool ?? "launchpad"} draws an ${tag}`, () => {
      const { container } = render(<ToolLogo tool={tool} />);
      expect(container.querySelector(`.tool-logo > ${tag}`)).not.toBeNull();
    });
  }

  // A logo the table names but this file cannot draw falls back to a plain glyph.
  it.each(AGENTS.map((a) => a.key))("the tool table's agent %s has its own mark", (tool) => {
    const drawn = (key: string) =>
      render(<ToolLogo tool={key} />).container.querySelector(".tool-logo")!.innerHTML;
    expect(drawn(tool)).not.toBe(drawn("no-such-tool"));
  });

  // Their files are white marks on nothing, made for dark backgrounds: as
  // images they all but vanished on the light theme.
  it.each(["opencode", "hermes"])(
    "the one-colour mark of %s is its image's shape in the text colour around it",
    (tool) => {
      const { container } = render(<ToolLogo tool={tool} />);
      expect(container.querySelector("img")).toBeNull();
      const mask = container.querySelector<HTMLElement>(".tool-logo__mask")!;
      expect(mask.style.backgroundColor).toBe("currentcolor");
      expect(mask.style.getPropertyValue("-webkit-mask-image")).toBe(
        `url("/icons/tools/${tool}.png")`,
      );
    },
  );

  it("the launchpad plus is drawn in the accent colour only while active", () => {
    const { container, rerender } = render(<ToolLogo tool={null} />);
    expect(container.querySelector("path")?.getAttribute("stroke")).toBe("currentColor");
    rerender(<ToolLogo tool={null} active />);
    expect(container.querySelector("path")?.getAttribute("stroke")).toBe("var(--accent)");
  });
});
