import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { INITIAL_SETTINGS, useSettingsStore } from "../store/settings";
import { bridge } from "../test/fakeBridge";
import { Splash } from "./Splash";

vi.mock("../platform", async () => (await import("../test/fakeBridge")).fakePlatform);

beforeEach(() => {
  vi.useFakeTimers();
  bridge.reset();
  useSettingsStore.setState(INITIAL_SETTINGS);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const sent = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).length;
const progress = () => Number(screen.getByTestId("splash-progress").dataset.progress);
const message = () => screen.getByTestId("splash-message").textContent;

async function start(minimized: boolean, settings: Partial<typeof INITIAL_SETTINGS>) {
  bridge.on("was_started_minimized", () => minimized);
  render(<Splash />);
  await act(() => vi.advanceTimersByTimeAsync(0));
  await act(async () => useSettingsStore.setState(settings));
  await act(() => vi.advanceTimersByTimeAsync(0));
}

describe("Splash", () => {
  it("steps every 800 ms once the settings are loaded and hands over 5.3 s later", async () => {
    await start(false, {});
    expect(sent("show_splashscreen")).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    // Nothing moves before the settings are loaded.
    expect([message(), progress(), sent("close_splashscreen")]).toEqual(["Initializing Tarnwick...", 0, 0]);

    await act(async () => useSettingsStore.setState({ isInitialized: true }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const seen: [string | null, number][] = [];
    for (let i = 0; i < 5; i++) {
      await act(() => vi.advanceTimersByTimeAsync(799));
      seen.push([message(), progress()]);
      await act(() => vi.advanceTimersByTimeAsync(1));
      seen.push([message(), progress()]);
    }
    expect(seen).toEqual([
      ["Initializing Tarnwick...", 0], ["Connecting to database services...", 20],
      ["Connecting to database services...", 20], ["Verifying security protocols...", 45],
      ["Verifying security protocols...", 45], ["Loading backup configurations...", 70],
      ["Loading backup configurations...", 70], ["Optimizing dashboard...", 90],
      ["Optimizing dashboard...", 90], ["Ready", 100],
    ]);
    await act(() => vi.advanceTimersByTimeAsync(1299));
    expect(sent("close_splashscreen")).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(sent("close_splashscreen")).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(sent("close_splashscreen")).toBe(1);
  });

  it("closes at once, unseen, when started minimised with start-minimised on", async () => {
    await start(true, { startMinimized: true, isInitialized: true });
    expect(sent("show_splashscreen")).toBe(0);
    expect(sent("close_splashscreen")).toBe(1);
    expect(progress()).toBe(0);
  });

  it("runs the sequence unseen when started minimised with start-minimised off", async () => {
    await start(true, { isInitialized: true });
    expect(sent("show_splashscreen")).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(5299));
    expect(sent("close_splashscreen")).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(sent("close_splashscreen")).toBe(1);
  });

  it("hands over when the start mode cannot be read after the settings are loaded", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.on("was_started_minimized", () => {
      throw "refused";
    });
    render(<Splash />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(sent("show_splashscreen")).toBe(0);
    await act(async () => useSettingsStore.setState({ isInitialized: true, startMinimized: true }));
    await act(() => vi.advanceTimersByTimeAsync(5300));
    expect([message(), sent("close_splashscreen")]).toEqual(["Ready", 1]);
    expect(log).toHaveBeenCalledWith("Failed to read the start mode:", "refused");
  });

  it("hands over even when the settings could not be loaded", async () => {
    await start(false, { initializeFailed: true });
    await act(() => vi.advanceTimersByTimeAsync(5300));
    expect([message(), sent("close_splashscreen")]).toEqual(["Ready", 1]);
  });
});
