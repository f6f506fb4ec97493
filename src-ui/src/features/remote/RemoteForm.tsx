// The remote connection form: an overlay of the centre panel that checks the
// target's port, remembers the target (never its password) and the ten most
// recent ones, keeps the password in the secret store, and turns the active
// tab into a remote terminal.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { isNativeShell } from "../../base/bridge";
import { useEscapeToClose } from "../../base/escape";
import { useTranslate } from "../../base/i18n";
import { checkNetworkPort, loadPassword, savePassword } from "./api";
import {
  FAILED_MS,
  connectionData,
  defaultPort,
  pillTarget,
  portNumber,
  readLastTarget,
  readRecent,
  recordTarget,
  removeTarget,
  writeLastTarget,
  writeRecent,
  type Protocol,
  type RecentTarget,
} from "./remoteLogic";
import "./remote.css";

type Status = "idle" | "connecting" | "failed";

export interface RemoteFormProps {
  open: boolean;
  onClose: () => void;
  /** Turns the active tab into a "remote" tab with this connection data. */
  launch: (toolData: string) => void;
}

// A call that may throw at once or reject later; either way it is a failure.
function attempt<T>(fn: () => Promise<T>): Promise<T> {
  try {
    return Promise.resolve(fn());
  } catch (e) {
    return Promise.reject(e);
  }
}

export function RemoteForm({ open, onClose, launch }: RemoteFormProps) {
  const t = useTranslate();
  // Restored once, when the centre panel mounts.
  const [last] = useState(readLastTarget);
  const [protocol, setProtocol] = useState<Protocol>(last.protocol ?? "ssh");
  const [host, setHost] = useState(last.host ?? "");
  const [port, setPort] = useState(last.port ?? "22");
  const [username, setUsername] = useState(last.username ?? "root");
  const [password, setPassword] = useState("");
  const [status, setStatus] = useState<Status>("idle");
  const [recent, setRecent] = useState<RecentTarget[]>(readRecent);
  const hostInput = useRef<HTMLInputElement>(null);
  const failTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const { host: h, username: u } = last;
    if (isNativeShell && h && u) {
      attempt(() => loadPassword(h, u)).then(
        (pw) => {
          if (alive.current && typeof pw === "string" && pw !== "") setPassword(pw);
        },
        () => {},
      );
    }
    return () => {
      alive.current = false;
      if (failTimer.current !== null) clearTimeout(failTimer.current);
    };
  }, [last]);

  useEffect(() => {
    if (open) hostInput.current?.focus();
  }, [open]);

  useEscapeToClose(open, onClose);

  const fail = () => {
    if (!alive.current) return;
    setStatus("failed");
    if (failTimer.current !== null) clearTimeout(failTimer.current);
    failTimer.current = setTimeout(() => {
      failTimer.current = null;
      if (alive.current) setStatus("idle");
    }, FAILED_MS);
  };

  const remember = (entry: Omit<RecentTarget, "id"> & { id?: string }) => {
    const next = recordTarget(readRecent(), entry);
    writeRecent(next);
    setRecent(next);
  };

  const probe = (h: string, p: number) =>
    attempt(() => checkNetworkPort(h, p)).then(
      (ok) => ok === true,
      () => false,
    );

  // Each protocol keeps the port last shown for it: a switch to the other
  // and back gives the port typed before, not the default over it.
  const portsShown = useRef<Partial<Record<Protocol, string>>>({});
  const chooseProtocol = (p: Protocol) => {
    if (p === protocol) return;
    portsShown.current[protocol] = port;
    setProtocol(p);
    setPort(portsShown.current[p] ?? String(defaultPort(p)));
  };

  const connect = async () => {
    const h = host.trim();
    const user = username.trim();
    // Only SSH can be started by the native side: a WebSocket target would
    // open a tab that can only fail, so the form says so and never connects.
    if (protocol !== "ssh" || !h || !user || status !== "idle") return;
    setStatus("connecting");
    remember({ protocol, host: h, port: port.trim(), user });
    const p = portNumber(port.trim(), protocol);
    if (!(await probe(h, p))) {
      fail();
      return;
    }
    writeLastTarget({ protocol, host: h, port: p, username: user });
    if (isNativeShell && password !== "")
      void attempt(() => savePassword(h, user, password)).catch(() => {});
    launch(connectionData(protocol, h, p, user, password));
    onClose();
    if (alive.current) setStatus("idle");
  };

  const connectPill = async (entry: RecentTarget) => {
    if (status === "connecting") return;
    const proto: Protocol = entry.protocol === "ws" ? "ws" : "ssh";
    setProtocol(proto);
    setHost(entry.host);
    setPort(entry.port);
    if (proto === "ssh" && entry.user !== undefined) setUsername(entry.user);
    // A WebSocket target is shown with the form's note; nothing is probed.
    if (proto !== "ssh") return;
    setStatus("connecting");
    remember(entry);
    const h = entry.host.trim();
    const p = portNumber(entry.port, proto);
    if (!(await probe(h, p))) {
      fail();
      return;
    }
    const user = entry.user ?? "";
    writeLastTarget({ protocol: proto, host: h, port: p, username: user });
    onClose();
    if (alive.current) setStatus("idle");
    let pw = password;
    if (isNativeShell && h && user) {
      const stored = await attempt(() => loadPassword(h, user)).catch(() => null);
      if (typeof stored === "string") pw = stored;
    }
    if (isNativeShell && pw !== "") void attempt(() => savePassword(h, user, pw)).catch(() => {});
    launch(connectionData(proto, h, p, user, pw));
  };

  const forget = (id: string) => {
    const next = removeTarget(readRecent(), id);
    writeRecent(next);
    setRecent(next);
  };

  if (!open) return null;

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void connect();
    }
  };
  const sshOnly = protocol !== "ssh";
  const disabled = sshOnly || host.trim() === "" || username.trim() === "" || status !== "idle";
  const label =
    status === "connecting"
      ? t("remote.connecting")
      : status === "failed"
        ? t("remote.connect_failed")
        : t("remote.connect");

  return (
    <div className="remote-overlay" role="dialog" aria-label={t("remote.title")}>
      <div className="remote-card">
        <div className="remote-card__header">
          <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
            <rect
              x="1.5"
              y="2.5"
              width="13"
              height="11"
              rx="2"
              fill="none"
              stroke="currentColor"
              strokeWidth="1.3"
            />
            <path
              d="M4.5 6.5l2 1.5-2 1.5M8 10h3.5"
              fill="none"
              stroke="currentColor"
              strokeWidth="1.3"
              strokeLinecap="round"
            />
          </svg>
          <span className="remote-card__title">{t("remote.title")}</span>
          <button
            type="button"
            className="remote-card__close"
            aria-label={t("action.close")}
            onClick={onClose}
          >
            ×
          </button>
        </div>
        <div className="remote-protocol" role="radiogroup">
          {(["ssh", "ws"] as const).map((p) => (
            <button
              key={p}
              type="button"
              role="radio"
              aria-checked={protocol === p}
              className={`remote-protocol__option${protocol === p ? " active" : ""}`}
              data-protocol={p}
              onClick={() => chooseProtocol(p)}
            >
              {p === "ssh" ? "SSH" : "WebSocket"}
            </button>
          ))}
        </div>
        <div className="remote-row">
          <input
            ref={hostInput}
            className="remote-input remote-input--host"
            name="host"
            aria-label={t("remote.host")}
            placeholder={t("remote.host_placeholder")}
            value={host}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => setHost(e.target.value)}
            onKeyDown={onKey}
          />
          <span className="remote-row__colon">:</span>
          <input
            className="remote-input remote-input--port"
            name="port"
            aria-label="port"
            placeholder={protocol === "ssh" ? "22" : "7681"}
            value={port}
            inputMode="numeric"
            autoComplete="off"
            onChange={(e) => setPort(e.target.value)}
            onKeyDown={onKey}
          />
        </div>
        {/* The SSH fields keep their place while WebSocket is chosen, hidden
            and out of reach, so the form does not move under the pointer. */}
        <div className="remote-variant">
          <div className="remote-variant__ssh" inert={sshOnly} aria-hidden={sshOnly}>
            <input
              className="remote-input"
              name="username"
              aria-label={t("remote.username")}
              placeholder="root"
              value={username}
              spellCheck={false}
              autoComplete="off"
              onChange={(e) => setUsername(e.target.value)}
              onKeyDown={onKey}
            />
            <input
              className="remote-input"
              name="password"
              type="password"
              aria-label={t("remote.password")}
              placeholder={t("remote.password")}
              value={password}
              autoComplete="off"
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={onKey}
            />
          </div>
          {sshOnly && (
            <div className="remote-note" role="note">
              {t("remote.ssh_only")}
            </div>
          )}
        </div>
        <button
          type="button"
          className={`remote-connect${status === "failed" ? " failed" : ""}`}
          data-status={status}
          disabled={disabled}
          onClick={() => void connect()}
        >
          {label}
        </button>
      </div>
      {recent.length > 0 && (
        <div className="remote-recent">
          {recent.map((e) => (
            <div
              key={e.id}
              className="remote-pill"
              data-protocol={e.protocol}
              role="button"
              onClick={() => void connectPill(e)}
            >
              <span className="remote-pill__protocol">{e.protocol.toUpperCase()}</span>
              <span className="remote-pill__host">{pillTarget(e)}</span>
              <button
                type="button"
                className="remote-pill__remove"
                aria-label={t("menu.delete")}
                onClick={(ev) => {
                  ev.stopPropagation();
                  forget(e.id);
                }}
              >
                ×
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
