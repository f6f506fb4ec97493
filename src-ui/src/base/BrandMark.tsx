// The brand mark: a "Z" stroke that draws itself when the header mounts, then
// fills, with faint lines rising behind it on a loop.

export function BrandMark({ size = 18 }: { size?: number }) {
  return (
    <svg
      className="brand-mark"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <g className="brand-mark__rise">
        <line x1="5" y1="22" x2="5" y2="18" />
        <line x1="19" y1="22" x2="19" y2="18" />
      </g>
      <path className="brand-mark__body" d="M5 4h14L6 20h13" />
    </svg>
  );
}
