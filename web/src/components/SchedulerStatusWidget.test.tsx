import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { forgetDbForTests } from "../lib/db";
import { bridge, emit } from "../test/fakeBridge";
import { SchedulerStatusWidget } from "./SchedulerStatusWidget";

vi.mock("../platform", async () => (await import("../test/fakeBridge")).fakePlatform);

beforeEach(() => {
  vi.useFakeTimers();
  bridge.reset();
  forgetDbForTests();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it("shows loading, then the count, polling every 10 s until it goes away", async () => {
  let active: unknown[] = [1];
  let answer: (() => void) | undefined;
  bridge.on("plugin:sql|select", (args) => {
    if (!String(args.query).includes("is_active")) return [{ key: "k" }];
    return new Promise((resolve) => (answer = () => resolve(active.map((is_active) => ({ is_active })))));
  });
  const { unmount } = render(<SchedulerStatusWidget />);
  await act(() => vi.advanceTimersByTimeAsync(0));
  const widget = () => screen.getByTestId("scheduler-status");
  expect(widget().dataset.state).toBe("loading");

  await act(async () => answer!());
  expect(widget().textContent).toBe("Scheduler Active1 active task");

  active = [1, "1", true, 0];
  await act(() => vi.advanceTimersByTimeAsync(9_999));
  await act(async () => answer!());
  expect(widget().textContent).toBe("Scheduler Active1 active task");
  await act(() => vi.advanceTimersByTimeAsync(1));
  await act(async () => answer!());
  expect(widget().textContent).toBe("Scheduler Active3 active tasks");

  active = [0];
  await act(() => vi.advanceTimersByTimeAsync(10_000));
  await act(async () => answer!());
  expect(widget().textContent).toBe("Scheduler IdleNo active tasks");

  unmount();
  const polls = bridge.calls.filter((c) => String(c.args.query).includes("is_active")).length;
  await act(() => vi.advanceTimersByTimeAsync(60_000));
  expect(bridge.calls.filter((c) => String(c.args.query).includes("is_active")).length).toBe(polls);
});

it("shows the failure of the scheduler's last pass, as asked at each poll and as announced", async () => {
  bridge.on("plugin:sql|select", () => [{ is_active: 1 }]);
  let failure: string | null = "The backup store cannot be read: file is not a database (SQLite error 26)";
  bridge.on("get_scheduler_status", () => ({ failure }));
  render(<SchedulerStatusWidget />);
  await act(() => vi.advanceTimersByTimeAsync(0));
  const widget = () => screen.getByTestId("scheduler-status");
  expect(widget().dataset.state).toBe("failed");
  expect(widget().textContent).toBe(`Scheduler Problem${failure}`);

  failure = null;
  await act(async () => emit("scheduler-status", { failure: null }));
  expect(widget().textContent).toBe("Scheduler Active1 active task");
  await act(async () => emit("scheduler-status", { failure: "database is locked" }));
  expect(widget().textContent).toBe("Scheduler Problemdatabase is locked");
});
