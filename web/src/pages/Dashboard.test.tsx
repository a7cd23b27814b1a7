import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { forgetDbForTests } from "../lib/db";
import { storeTrouble, useStoreHealth } from "../lib/storeHealth";
import { bridge } from "../test/fakeBridge";
import { failureReason, statusLabel } from "../lib/backupStatus";
import { Dashboard } from "./Dashboard";

vi.mock("../platform", async () => (await import("../test/fakeBridge")).fakePlatform);

beforeEach(() => {
  bridge.reset();
  forgetDbForTests();
});
afterEach(cleanup);

describe("status texts", () => {
  const cases = [
    { status: "Failed: Access denied: user 'root'", label: "Failed", reason: "Access denied: user 'root'" },
    { status: "Failed:", label: "Failed", reason: "No specific error reason recorded." },
    { status: "Failed: ", label: "Failed", reason: "No specific error reason recorded." },
    { status: "Failed:no space", label: "Failed", reason: "No specific error reason recorded." },
    { status: "Cancelled", label: "Cancelled", reason: "No specific error reason recorded." },
  ];
  it.each(cases)("'$status' shows '$label' and '$reason'", ({ status, label, reason }) => {
    expect(statusLabel(status)).toBe(label);
    expect(failureReason(status)).toBe(reason);
  });
});

describe("Dashboard", () => {
  const row = (id: number, status: string) => ({
    id, database_name: `db${id}`, timestamp: "2026-03-04T05:06:07.000Z", file_size: 1, status, file_path: "/x", is_verified: 0,
  });

  it("counts every record, lists the first five and expands one failed row at a time", async () => {
    const records = [
      row(12, "Failed: one: two"), row(11, "Success"), row(10, "Failed: disk full"), row(9, "Success"),
      row(8, "Success"), row(7, "Failed: hidden"), row(6, "Success"), row(5, "Success"),
      row(4, "Success"), row(3, "Success"), row(2, "Success"), row(1, "Failed: old"),
    ];
    bridge.on("plugin:sql|select", (args) => (String(args.query).includes("FROM backups") ? records : [{ key: "k" }]));
    render(<Dashboard />);
    await act(async () => {});

    expect(screen.getByTestId("stat-Total Backups").textContent).toBe("12");
    expect(screen.getByTestId("stat-Successful").textContent).toBe("8");
    expect(screen.getByTestId("stat-Failed").textContent).toBe("4");
    const rows = screen.getAllByTestId("recent-row");
    expect(rows.map((r) => r.dataset.id)).toEqual(["12", "11", "10", "9", "8"]);

    const header = (i: number) => within(rows[i]).getAllByText(/^db/)[0];
    fireEvent.click(header(1)); // a successful row does not open
    expect(screen.queryByTestId("failure-reason")).toBeNull();
    fireEvent.click(header(0));
    expect(screen.getByTestId("failure-reason").textContent).toBe("one: two");
    fireEvent.click(header(2));
    expect(screen.getAllByTestId("failure-reason").map((r) => r.textContent)).toEqual(["disk full"]);
    fireEvent.click(header(2));
    expect(screen.queryByTestId("failure-reason")).toBeNull();
  });

  it("shows a history that cannot be read as unknown, never as empty, and tells the layout why", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.on("plugin:sql|select", (args) => {
      if (String(args.query).includes("FROM backups")) throw "database disk image is malformed";
      return [{ key: "k" }];
    });
    render(<Dashboard />);
    await act(async () => {});
    expect(screen.queryByText("No recent backup activity.")).toBeNull();
    expect(screen.getByTestId("history-unread").textContent).toBe("The backup history could not be read.");
    expect(["Total Backups", "Successful", "Failed"].map((t) => screen.getByTestId(`stat-${t}`).textContent)).toEqual(["–", "–", "–"]);
    expect(storeTrouble(useStoreHealth.getState().failures)).toBe(
      "The backup store (backups.db) could not be read: database disk image is malformed",
    );
  });
});
