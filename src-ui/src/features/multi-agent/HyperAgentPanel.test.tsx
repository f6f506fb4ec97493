import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider } from "../../app/store";
import { HyperAgentPanel, SETUP_DONE_KEY } from "./HyperAgentPanel";

// The native side as the panel sees it: one command and the clipboard.
const native = vi.hoisted(() => ({
  invoke: vi.fn<(cmd: string, args?: unknown) => Promise<unknown>>(),
  copied: [] as string[],
}));
vi.mock("../../base/bridge", () => ({
  isNativeShell: true,
  invoke: (cmd: string, args?: unknown) => native.invoke(cmd, args),
  listen: () => Promise.resolve(() => {}),
  copyText: (text: string) => {
    native.copied.push(text);
    return Promise.resolve();
  },
}));

const URL_ = "http://127.0.0.1:43117/0123456789abcdef0123456789abcdef/mcp";
const started = (registration: unknown = null) => ({
  endpoint: { url: URL_, port: 43117, pid: 42, started_at: 1 },
  registration,
});

function mount() {
  return render(
    <AppProvider>
      <HyperAgentPanel hasBg={false} bgUrl="" bgType="" />
    </AppProvider>,
  );
}

const light = (c: HTMLElement) => c.querySelector(".hyper-agent-panel__light")!.className;
const box = (c: HTMLElement) => c.querySelector(".hyper-agent-panel__setup");
const again = () => screen.queryByText("Show setup instruction again");

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  localStorage.clear();
  localStorage.setItem("zk-lang", "en");
  native.invoke.mockReset();
  native.copied = [];
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("HyperAgentPanel", () => {
  it("starts the endpoint once and shows the rule with its URL three times", async () => {
    native.invoke.mockResolvedValue(started());
    const { container } = mount();
    expect(light(container)).toContain("--waiting");
    expect(await screen.findByText(/Rarud-Ozoza started/)).toBeTruthy();
    expect(native.invoke).toHaveBeenCalledTimes(1);
    expect(native.invoke.mock.calls[0][0]).toBe("start_hyper_agent_server");
    expect(light(container)).toContain("--ready");
    const rule = container.querySelector("pre")!.textContent!;
    expect(rule.split(URL_).length - 1).toBe(3);
    expect(rule.split("\n")).toHaveLength(28);
    expect(again()).toBeNull();
    expect(container.querySelector(".hyper-agent-panel__registration")).toBeNull();
  });

  it("copy shows a check mark, then hides the box for good until asked again", async () => {
    native.invoke.mockResolvedValue(started());
    const { container, unmount } = mount();
    await screen.findByText(/Rarud-Ozoza started/);
    fireEvent.click(container.querySelector(".hyper-agent-panel__copy")!);
    expect(native.copied).toEqual([container.querySelector("pre")!.textContent]);
    expect(container.querySelector(".hyper-agent-panel__copy.copied")).toBeTruthy();
    expect(localStorage.getItem(SETUP_DONE_KEY)).toBe("1");
    await act(async () => {
      vi.advanceTimersByTime(1499);
    });
    expect(box(container)).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(box(container)).toBeNull();
    expect(again()).toBeTruthy();

    unmount();
    const second = mount();
    await screen.findByText(/Rarud-Ozoza started/);
    expect(box(second.container)).toBeNull();
    fireEvent.click(again()!);
    expect(box(second.container)).toBeTruthy();
    expect(localStorage.getItem(SETUP_DONE_KEY)).toBeNull();
  });

  it("a failed start shows the red light and the error, nothing else", async () => {
    native.invoke.mockRejectedValue("hyper-agent mcp spawn: no home dir");
    localStorage.setItem(SETUP_DONE_KEY, "1");
    const { container } = mount();
    expect(await screen.findByText("hyper-agent mcp spawn: no home dir")).toBeTruthy();
    expect(light(container)).toContain("--error");
    expect(box(container)).toBeNull();
    expect(again()).toBeNull();
  });

  it("says so when OpenClaw's entry was not written", async () => {
    native.invoke.mockResolvedValue(
      started({
        tool: "openclaw",
        message: "config root is not a JSON object; refusing to clobber",
        config_path: "/h/.openclaw/openclaw.json",
        changed: false,
      }),
    );
    const { container } = mount();
    await screen.findByText(/Rarud-Ozoza started/);
    expect(container.querySelector(".hyper-agent-panel__registration")!.textContent).toBe(
      "OpenClaw: config root is not a JSON object; refusing to clobber",
    );
  });
});
