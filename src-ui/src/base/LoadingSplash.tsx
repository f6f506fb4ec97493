// The splash a pane shows while its program starts, also shown by the
// conversation reader while it loads: the terminal glyph, a label set in the
// language its script suggests, and three pulsing dots.

import "./loadingSplash.css";

/** "zh" for labels with CJK ideographs, kana or Hangul syllables, else "en". */
export function splashLang(label: string): "zh" | "en" {
  return /[\u4e00-\u9fff\u3040-\u30ff\uac00-\ud7af]/.test(label) ? "zh" : "en";
}

export function LoadingSplash({
  label,
  fading = false,
  background,
}: {
  label: string;
  fading?: boolean;
  background?: string;
}) {
  return (
    // A press on the splash leaves the keyboard with the pane it covers when
    // the pane has it already (its starting terminal); from anywhere else the
    // press takes it as usual.
    <div
      className={`mird-loading-splash${fading ? " fade-out" : ""}`}
      style={{ background }}
      onMouseDown={(e) => {
        if (e.currentTarget.parentElement?.contains(document.activeElement)) e.preventDefault();
      }}
    >
      <div className="splash-group">
        <svg className="splash-icon" width="44" height="44" viewBox="0 0 44 44" aria-hidden="true">
          <rect
            x="4"
            y="8"
            width="36"
            height="28"
            rx="6"
            fill="none"
            stroke="currentColor"
            strokeWidth="2"
          />
          <path
            d="M12 18l6 4-6 4"
            fill="none"
            stroke="currentColor"
            strokeWidth="2"
            strokeLinecap="round"
            strokeLinejoin="round"
          />
          <line
            className="splash-cursor"
            x1="22"
            y1="27"
            x2="30"
            y2="27"
            stroke="currentColor"
            strokeWidth="2"
            strokeLinecap="round"
          />
        </svg>
        <div className="splash-label" lang={splashLang(label)}>
          {label}
        </div>
        <div className="splash-dots">
          <span className="splash-dot" />
          <span className="splash-dot" />
          <span className="splash-dot" />
        </div>
      </div>
    </div>
  );
}
