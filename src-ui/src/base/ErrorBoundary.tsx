// Contains a render error in its subtree: the rest of the page keeps working
// and the user can mount the failed part again with "Retry".

import { Component, type ErrorInfo, type ReactNode } from "react";

interface Props {
  children?: ReactNode;
  fallbackLabel?: string;
}

interface State {
  hasError: boolean;
  errorMessage: string;
}

function messageOf(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (error && typeof error === "object" && "message" in error) {
    const m = (error as { message: unknown }).message;
    if (typeof m === "string" && m) return m;
  }
  return String(error);
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { hasError: false, errorMessage: "" };

  static getDerivedStateFromError(error: unknown): State {
    return { hasError: true, errorMessage: messageOf(error) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("[JQ] Render error caught by ErrorBoundary:", error, info.componentStack);
  }

  private retry = () => this.setState({ hasError: false, errorMessage: "" });

  render() {
    if (!this.state.hasError) return this.props.children;
    return (
      <div
        role="alert"
        style={{
          display: "flex",
          flexDirection: "column",
          alignItems: "center",
          justifyContent: "center",
          height: "100%",
          padding: 32,
          gap: 16,
          color: "var(--text-2, #a0a0a0)",
          textAlign: "center",
        }}
      >
        <svg
          width="36"
          height="36"
          viewBox="0 0 24 24"
          fill="none"
          stroke="var(--warning, #f59e0b)"
          strokeWidth="2"
          strokeLinecap="round"
          strokeLinejoin="round"
          aria-hidden="true"
        >
          <path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" />
          <line x1="12" y1="9" x2="12" y2="13" />
          <line x1="12" y1="17" x2="12.01" y2="17" />
        </svg>
        <div style={{ fontSize: 14, fontWeight: 600, color: "var(--text-1, #e0e0e0)" }}>
          {this.props.fallbackLabel ?? "Render Error"}
        </div>
        <div style={{ fontSize: 12, maxWidth: 360, wordBreak: "break-all", opacity: 0.6 }}>
          {this.state.errorMessage}
        </div>
        <button
          type="button"
          onClick={this.retry}
          style={{
            fontSize: 12,
            padding: "6px 18px",
            background: "var(--accent, #7c6af7)",
            color: "#fff",
            border: "none",
            borderRadius: "var(--radius-xs)",
            cursor: "pointer",
          }}
        >
          Retry
        </button>
      </div>
    );
  }
}
