import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { AGENTS } from "../../base/tools";
import { ToolLogo, terminalImage, uniqueSvgIds } from "./ToolLogo";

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

  // The package's marks find their gradients by id. Each copy must find its
  // own: with the ids shared, every copy drew with the first one's, and once
  // that copy left the page (a pin changed) the rest lost their fills.
  describe("marks drawn by id references", () => {
    const marked = AGENTS.filter((a) => "svg" in a.logo).map((a) => a.key);

    /** Every id reference of each logo and whether it names an element of that logo. */
    function references(root: ParentNode) {
      return Array.from(root.querySelectorAll<HTMLElement>(".tool-logo")).flatMap((logo) =>
        Array.from(logo.querySelectorAll("*")).flatMap((el) =>
          Array.from(el.attributes).flatMap((attr) => {
            const href = /href$/.test(attr.name) ? /^#(.+)$/.exec(attr.value) : null;
            const urls = Array.from(attr.value.matchAll(/url\(['"]?#([^'")]+)/g), (m) => m[1]);
            return [...urls, ...(href ? [href[1]] : [])].map((id) => ({
              tool: logo.dataset.tool,
              id,
              own: !!logo.querySelector(`[id="${id}"]`),
            }));
          }),
        ),
      );
    }

    function idsIn(root: ParentNode) {
      return Array.from(root.querySelectorAll("[id]"), (el) => el.id);
    }

    function Row({ tools }: { tools: string[] }) {
      return (
        <div>
          {tools.map((tool, i) => (
            <ToolLogo key={`${tool}-${i}`} tool={tool} />
          ))}
        </div>
      );
    }

    it("some marks refer to ids at all (else this check holds nothing)", () => {
      const { container } = render(<Row tools={marked} />);
      expect(references(container).length).toBeGreaterThan(0);
    });

    it("each copy of a mark finds its own gradients, before and after another copy goes", () => {
      const tools = [...marked, ...marked, ...marked];
      const { container, rerender } = render(<Row tools={tools} />);
      const check = () => {
        const ids = idsIn(document);
        expect(ids.filter((id, i) => ids.indexOf(id) !== i)).toEqual([]);
        expect(references(container).filter((r) => !r.own)).toEqual([]);
      };
      check();
      // The first copies leave, as a pin change takes a card off the launchpad.
      rerender(<Row tools={tools.slice(marked.length)} />);
      check();
      // New copies come, next to the old ones.
      rerender(<Row tools={[...marked, ...tools.slice(marked.length)]} />);
      check();
    });

    it.each([
      [
        '<svg><path fill="url(#g)"/><defs><linearGradient id="g"/></defs></svg>',
        '<svg><path fill="url(#g-s1)"/><defs><linearGradient id="g-s1"/></defs></svg>',
      ],
      [
        '<svg><use href="#m" xlink:href="#m"/><mask id="m"/><path clip-path="url(\'#m\')"/></svg>',
        '<svg><use href="#m-s1" xlink:href="#m-s1"/><mask id="m-s1"/><path clip-path="url(\'#m-s1\')"/></svg>',
      ],
      // A reference to an id the mark does not declare is not its to rename.
      ['<svg><path fill="url(#elsewhere)"/></svg>', '<svg><path fill="url(#elsewhere)"/></svg>'],
      // data-id is no id.
      [
        '<svg data-id="x"><path fill="url(#x)"/></svg>',
        '<svg data-id="x"><path fill="url(#x)"/></svg>',
      ],
    ])("renames %s", (svg, want) => {
      expect(uniqueSvgIds(svg, "s1")).toBe(want);
    });
  });
});
