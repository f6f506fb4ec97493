// The brand mark: a "Z" stroke that draws itself when the header mounts, then
// fills, with two faint lines rising behind it once.
//
// The rising lines are page elements, not parts of the SVG: moving a shape
// inside an SVG makes the engine lay out the whole page again on every frame
// (about 35 ms a frame on a machine without a GPU, which slowed typing for the
// seconds the lines rose), while moving a page element only repaints it.

import type { CSSProperties } from "react";
import "./brandMark.css";

export function BrandMark({ size = 18 }: { size?: number }) {
  return (
    <span
      className="brand-mark"
      style={{ "--brand-mark-size": `${size}px` } as CSSProperties}
      aria-hidden="true"
    >
      <span className="brand-mark__rise">
        <i />
        <i />
      </span>
      <svg
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth="2"
        strokeLinecap="round"
        strokeLinejoin="round"
      >
        <path className="brand-mark__body" d="M5 4h14L6 20h13" />
      </svg>
    </span>
  );
}
