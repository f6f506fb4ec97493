import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider } from "../../app/store";
import { RemoteForm } from "./RemoteForm";
import { LAST_TARGET_KEY, RECENT_KEY } from "./remoteLogic";

// The native side as the form sees it inside the shell.
const native = vi.hoisted(() => ({
  probe: vi.fn<(host: string, port: number) => Promise<boolean>>(),
  save: vi.fn<(host: string, user: string, password: string) => Promise<null>>(),
  load: vi.fn<(host: string, user: string) => Promise<string | null>>(),
}));
vi.mock("../../base/bridge", () => ({
  isNativeShell: true,
  invoke: () => Promise.reject("not here"),
  listen: () => Promise.resolve(() => {}),
}));
vi.mock("./api", () => ({
  checkNetworkPort: native.probe,
  savePassword: native.save,
  loadPassword: native.load,
}));

const launched: string[] = [];
let closed = 0;

function renderForm() {
  return render(
    <AppProvider>
      <RemoteForm open={true} onClose={() => closed++} launch={(d) => launched.push(d)} />
    </AppProvider>,
  );
}

const field = (name: string) => document.querySelector(`input[name="${name}"]`) as HTMLInputElement;
const button = () => document.querySelector(".remote-connect") as HTMLButtonElement;
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
const settle = () => act(async () => {});

beforeEach(() => {
  window.localStorage.clear();
  window.localStorage.setItem("zk-lang", "en");
  launched.length = 0;
  closed = 0;
  native.probe.mockReset().mockResolvedValue(true);
  native.save.mockReset().mockResolvedValue(null);
  native.load.mockReset().mockResolvedValue(null);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("remote connection form", () => {
  it("restores the last target and its stored password", async () => {
    window.localStorage.setItem(
      LAST_TARGET_KEY,
      JSON.stringify({ protocol: "ssh", host: "srv", port: 2222, username: "ops" }),
    );
    native.load.mockResolvedValue("from-keyring");
    renderForm();
    await settle();
    expect(native.load).toHaveBeenCalledWith("srv", "ops");
    expect(field("host").value).toBe("srv");
    expect(field("port").value).toBe("2222");
    expect(field("username").value).toBe("ops");
    expect(field("password").value).toBe("from-keyring");
  });

  it("checks the port, stores the target without its password and launches", async () => {
    renderForm();
    expect(button().disabled).toBe(true);
    type("host", "  build.local ");
    type("port", "abc");
    type("username", " deploy ");
    type("password", "s3cret");
    fireEvent.keyDown(field("password"), { key: "Enter" });
    await settle();

    expect(native.probe).toHaveBeenCalledWith("build.local", 22);
    expect(native.save).toHaveBeenCalledWith("build.local", "deploy", "s3cret");
    expect(launched).toEqual([
      JSON.stringify({
        protocol: "ssh",
        host: "build.local",
        port: 22,
        username: "deploy",
        password: "s3cret",
      }),
    ]);
    expect(closed).toBe(1);
    const cfg = window.localStorage.getItem(LAST_TARGET_KEY) ?? "";
    expect(JSON.parse(cfg)).toEqual({
      protocol: "ssh",
      host: "build.local",
      port: 22,
      username: "deploy",
    });
    const stored = Object.keys(window.localStorage)
      .map((k) => window.localStorage.getItem(k))
      .join("\n");
    expect(stored).not.toContain("s3cret");
    const recent = JSON.parse(window.localStorage.getItem(RECENT_KEY) ?? "[]");
    expect(recent).toHaveLength(1);
    expect(recent[0]).toMatchObject({ protocol: "ssh", host: "build.local", port: "abc" });
  });

  it("shows the failed label for three seconds when nothing answers", async () => {
    vi.useFakeTimers();
    native.probe.mockResolvedValue(false);
    renderForm();
    type("host", "dead.local");
    fireEvent.click(button());
    await settle();
    expect(button().textContent).toBe("Connection Failed");
    expect(button().disabled).toBe(true);
    expect(launched).toEqual([]);
    expect(native.save).not.toHaveBeenCalled();
    expect(window.localStorage.getItem(LAST_TARGET_KEY)).toBeNull();
    expect(screen.getByText("dead.local:22")).toBeTruthy(); // kept among the recent targets
    await act(async () => {
      vi.advanceTimersByTime(3000);
    });
    expect(button().textContent).toBe("Connect");
    expect(button().disabled).toBe(false);
  });

  it("connects from a pill with the stored password, and its remove button only removes", async () => {
    window.localStorage.setItem(
      RECENT_KEY,
      JSON.stringify([
        { id: "p1", protocol: "ssh", host: "one", port: "2200", user: "alice" },
        { id: "p2", protocol: "ssh", host: "two", port: "22", user: "bob" },
      ]),
    );
    native.load.mockImplementation((host) => Promise.resolve(host === "two" ? "bobs-pw" : null));
    renderForm();
    await settle();
    fireEvent.click(screen.getByText("one:2200").parentElement!.querySelector("button")!);
    await settle();
    expect(launched).toEqual([]);
    expect(screen.queryByText("one:2200")).toBeNull();

    fireEvent.click(screen.getByText("two:22"));
    await settle();
    expect(native.probe).toHaveBeenCalledWith("two", 22);
    expect(launched).toEqual([
      JSON.stringify({
        protocol: "ssh",
        host: "two",
        port: 22,
        username: "bob",
        password: "bobs-pw",
      }),
    ]);
    const recent = JSON.parse(window.localStorage.getItem(RECENT_KEY) ?? "[]");
    expect(recent.map((e: { id: string }) => e.id)).toEqual(["p2"]);
  });

  it("says WebSocket is not supported instead of failing a connection that never happened", async () => {
    window.localStorage.setItem(
      RECENT_KEY,
      JSON.stringify([{ id: "w1", protocol: "ws", host: "ttyd.local", port: "7681" }]),
    );
    renderForm();
    const note = () => document.querySelector(".remote-note")?.textContent ?? null;
    expect(note()).toBeNull();
    fireEvent.click(document.querySelector('[data-protocol="ws"]')!);
    expect(field("port").value).toBe("7681");
    // Out of sight and out of reach, where they keep the form's size.
    for (const name of ["username", "password"])
      expect(field(name).closest('[inert][aria-hidden="true"]')).not.toBeNull();
    expect(note()).toBe(
      "WebSocket terminals are not supported: this build connects over SSH only.",
    );
    type("host", "ttyd.local");
    expect(button().disabled).toBe(true);
    fireEvent.keyDown(field("host"), { key: "Enter" });
    fireEvent.click(button());
    await settle();
    expect(native.probe).not.toHaveBeenCalled();
    expect(launched).toEqual([]);
    expect(button().textContent).toBe("Connect");

    // A WebSocket target among the recent ones fills the form and says the same.
    fireEvent.click(document.querySelector('[data-protocol="ssh"]')!);
    expect(field("port").value).toBe("22");
    expect(note()).toBeNull();
    fireEvent.click(screen.getByText("ttyd.local:7681"));
    await settle();
    expect(note()).not.toBeNull();
    expect(native.probe).not.toHaveBeenCalled();
    expect(button().textContent).toBe("Connect");
  });

  it("keeps the port typed for each protocol across a switch to the other and back", async () => {
    renderForm();
    type("port", "2222");
    fireEvent.click(document.querySelector('[data-protocol="ws"]')!);
    expect(field("port").value).toBe("7681");
    type("port", "8080");
    fireEvent.click(document.querySelector('[data-protocol="ssh"]')!);
    expect(field("port").value).toBe("2222");
    expect(field("username").closest("[inert]")).toBeNull();
    // Choosing the protocol already chosen changes nothing.
    fireEvent.click(document.querySelector('[data-protocol="ssh"]')!);
    expect(field("port").value).toBe("2222");
    fireEvent.click(document.querySelector('[data-protocol="ws"]')!);
    expect(field("port").value).toBe("8080");
    fireEvent.click(document.querySelector('[data-protocol="ssh"]')!);
    type("host", "build.local");
    fireEvent.click(button());
    await settle();
    expect(native.probe).toHaveBeenCalledWith("build.local", 2222);
  });

  it("tells two recent targets on one host apart by their port", async () => {
    window.localStorage.setItem(
      RECENT_KEY,
      JSON.stringify([
        { id: "a", protocol: "ssh", host: "127.0.0.1", port: "22", user: "u" },
        { id: "b", protocol: "ssh", host: "127.0.0.1", port: "50225", user: "u" },
        { id: "c", protocol: "ssh", host: "::1", port: "abc", user: "u" },
      ]),
    );
    renderForm();
    expect([...document.querySelectorAll(".remote-pill__host")].map((e) => e.textContent)).toEqual([
      "127.0.0.1:22",
      "127.0.0.1:50225",
      "[::1]:22",
    ]);
  });

  it("closes on Escape", async () => {
    renderForm();
    fireEvent.keyDown(field("host"), { key: "Escape" });
    expect(closed).toBe(1);
  });
});
