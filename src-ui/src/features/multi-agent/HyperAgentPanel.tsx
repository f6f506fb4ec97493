// The Rarud-Ozoza panel: starts the window-wide MCP endpoint when it opens,
// shows whether that worked, and until the user has copied it once, the rule
// text an orchestrating agent needs to drive the running agents.

import { useEffect, useRef, useState } from "react";
import { copyText } from "../../base/bridge";
import { useTranslate } from "../../base/i18n";
import { storageGet, storageRemove, storageSet } from "../../base/storage";
import type { Background } from "../../base/tabKinds";
import { startHyperAgentServer, type McpEndpoint, type RegistrationOutcome } from "./api";
import { hyperAgentRuleText } from "./hyperAgentRule";
import "./hyperAgent.css";

export const SETUP_DONE_KEY = "zk-hyper-agent-setup-done";
const COPIED_MS = 1500;

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

// OpenClaw's entry is shown only when it is not in place: a refusal or a
// failure would otherwise go unseen while the rule says the entry was written.
function registrationProblem(r: RegistrationOutcome | null | undefined): string | null {
  if (!r || r.changed || r.message.startsWith("[unchanged]")) return null;
  return r.message;
}

export function HyperAgentPanel({ hasBg, bgUrl, bgType }: Background) {
  const t = useTranslate();
  const [endpoint, setEndpoint] = useState<McpEndpoint | null>(null);
  const [registration, setRegistration] = useState<RegistrationOutcome | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [setupDone, setSetupDone] = useState(() => storageGet(SETUP_DONE_KEY) === "1");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let mounted = true;
    Promise.resolve()
      .then(startHyperAgentServer)
      .then(
        (status) => {
          if (!mounted || !status?.endpoint) return;
          setEndpoint(status.endpoint);
          setRegistration(status.registration ?? null);
        },
        (e: unknown) => {
          if (mounted) setError(errorText(e));
        },
      );
    return () => {
      mounted = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const rule = endpoint ? hyperAgentRuleText(endpoint.url) : "";
  const light = error ? "error" : endpoint ? "ready" : "waiting";
  const problem = registrationProblem(registration);

  const copy = () => {
    if (!rule) return;
    void copyText(rule);
    setCopied(true);
    storageSet(SETUP_DONE_KEY, "1");
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      setCopied(false);
      setSetupDone(true);
    }, COPIED_MS);
  };

  const showAgain = () => {
    storageRemove(SETUP_DONE_KEY);
    setSetupDone(false);
  };

  const withBg = hasBg && !!bgUrl;
  return (
    <div className={withBg ? "hyper-agent-panel has-bg" : "hyper-agent-panel"}>
      {withBg && (
        <div className="launchpad-bg">
          {bgType === "video" ? (
            <video src={bgUrl} autoPlay loop muted playsInline />
          ) : (
            <img src={bgUrl} alt="" />
          )}
        </div>
      )}
      <div className="hyper-agent-panel__content">
        <div className="hyper-agent-panel__status">
          <span className={`hyper-agent-panel__light hyper-agent-panel__light--${light}`} />
          <div className="hyper-agent-panel__status-text">
            {error ? (
              <span className="hyper-agent-panel__error">{error}</span>
            ) : endpoint ? (
              <span className="hyper-agent-panel__ready">{t("hyper_agent.ready")}</span>
            ) : null}
            {endpoint && problem && (
              <div
                className="hyper-agent-panel__registration"
                data-testid="hyper-agent-registration"
              >
                OpenClaw: {problem}
              </div>
            )}
            {endpoint && setupDone && (
              <button type="button" className="hyper-agent-panel__again" onClick={showAgain}>
                {t("hyper_agent.show_setup_again")}
              </button>
            )}
          </div>
        </div>
        {endpoint && !setupDone && (
          <div className="hyper-agent-panel__setup">
            <div className="hyper-agent-panel__hint-row">
              <span className="hyper-agent-panel__hint">{t("hyper_agent.first_time_hint")}</span>
              <button
                type="button"
                className={copied ? "hyper-agent-panel__copy copied" : "hyper-agent-panel__copy"}
                onClick={copy}
                aria-label="copy"
              >
                {copied ? (
                  <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
                    <path
                      d="M5 12.5l4.5 4.5L19 7.5"
                      fill="none"
                      stroke="currentColor"
                      strokeWidth="2.2"
                    />
                  </svg>
                ) : (
                  <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
                    <rect
                      x="8"
                      y="8"
                      width="12"
                      height="12"
                      rx="2"
                      fill="none"
                      stroke="currentColor"
                      strokeWidth="1.8"
                    />
                    <path
                      d="M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3"
                      fill="none"
                      stroke="currentColor"
                      strokeWidth="1.8"
                    />
                  </svg>
                )}
              </button>
            </div>
            <pre className="hyper-agent-panel__rule" data-select-scope="">
              {rule}
            </pre>
          </div>
        )}
      </div>
    </div>
  );
}
