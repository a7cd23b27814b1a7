import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { forgetDbForTests } from "../../lib/db";
import { INITIAL_SETTINGS, useSettingsStore } from "../../store/settings";
import { bridge } from "../../test/fakeBridge";
import { SchedulesPage } from "./SchedulesPage";
import { toggleName } from "./scheduleValues";

vi.mock("../../platform", async () => (await import("../../test/fakeBridge")).fakePlatform);

let rows: Record<string, unknown>[];
let success: MockInstance<typeof toast.success>;
let failure: MockInstance<typeof toast.error>;

beforeEach(() => {
  bridge.reset();
  forgetDbForTests();
  rows = [];
  bridge.on("plugin:sql|select", (args) => (args.query === "SELECT * FROM schedules" ? rows : [{ key: "host", value: "x" }]));
  bridge.on("list_databases", () => [{ name: "a" }, { name: "b" }]);
  success = vi.spyOn(toast, "success").mockImplementation(() => 0);
  failure = vi.spyOn(toast, "error").mockImplementation(() => 0);
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const settle = () => act(async () => {});

/** The statement and values of every write to the schedules table, in order. */
const writes = () =>
  bridge.calls
    .filter((c) => c.cmd === "plugin:sql|execute" && /^(INSERT INTO|UPDATE|DELETE FROM) schedules/.test(String(c.args.query)))
    .map((c) => ({ query: String(c.args.query), values: c.args.values as unknown[] }));

const stored = (id: number, fields: Record<string, unknown> = {}) => ({
  id, name: `s${id}`, databases: "a", frequency: "daily", time: "03:30", day_of_week: null, day_of_month: null,
  backup_type: "raw", is_active: 1, last_run: "2026-12-01T03:30:00+01:00", ...fields,
});

async function openPage() {
  render(<SchedulesPage />);
  await settle();
}

async function openEditor(button: "Add Schedule" | "Edit" = "Add Schedule") {
  fireEvent.click(screen.getAllByRole("button", { name: button }).at(-1)!);
  await settle();
  return within(screen.getByTestId("schedule-editor"));
}

const choose = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const save = async () => {
  fireEvent.click(screen.getByRole("button", { name: "Save" }));
  await settle();
};

describe("the names list", () => {
  it.each([
    { start: "", steps: [["b", true], ["a", true], ["b", false]], end: "a" },
    { start: "", steps: [["a", true], ["b", true]], end: "a,b" },
    { start: "gone,a", steps: [["a", false], ["b", true]], end: "gone,b" },
  ] as const)("$start with $steps gives '$end'", ({ start, steps, end }) => {
    expect(steps.reduce((list, [name, on]) => toggleName(list, name, on), start as string)).toBe(end);
  });
});

describe("the Schedules page", () => {
  it("asks for the names offered with the stored connection, waiting for its load", async () => {
    useSettingsStore.setState(INITIAL_SETTINGS);
    const answer = bridge.holdSettingsLoad({ host: "db.stored", user: "backup" }, (args) =>
      args.query === "SELECT * FROM schedules" ? rows : [{ key: "k" }],
    );
    const loading = useSettingsStore.getState().initialize();
    await openPage();
    const editor = await openEditor();
    expect(editor.getByText("Scanning MySQL...")).toBeTruthy();
    expect(bridge.calls.filter((c) => c.cmd === "list_databases")).toEqual([]);

    await act(async () => {
      answer();
      await loading;
    });
    await vi.waitFor(() => expect(editor.getByLabelText("a")).toBeTruthy());
    expect(bridge.calls.filter((c) => c.cmd === "list_databases").map((c) => c.args)).toEqual([
      { host: "db.stored", port: 3306, user: "backup", password: "" },
    ]);
  });

  it("stores an untouched new schedule as it starts", async () => {
    useSettingsStore.setState({ host: "db.local", port: 3307, user: "u", password: "p w", isInitialized: true });
    await openPage();
    expect(screen.getByText("No Backup Schedules")).toBeTruthy();
    const editor = await openEditor();
    expect(editor.getByText("Add Schedule")).toBeTruthy();
    expect(bridge.calls.find((c) => c.cmd === "list_databases")!.args).toEqual({ host: "db.local", port: 3307, user: "u", password: "p w" });
    await save();
    expect(writes()).toEqual([
      {
        query:
          "INSERT INTO schedules (name, databases, frequency, time, day_of_week, day_of_month, backup_type, is_active) " +
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        values: ["", "", "daily", "02:00", null, null, "sql", 1],
      },
    ]);
    expect(success).toHaveBeenCalledWith("Schedule added successfully!");
    expect(screen.queryByTestId("schedule-editor")).toBeNull();
  });

  // Each case: what is done in the editor of a new schedule, and the two day values stored.
  const dayCases = [
    { what: "weekly without a day", steps: [["Frequency", "weekly"]], days: [null, null] },
    { what: "weekly on Sunday", steps: [["Frequency", "weekly"], ["Day of Week", "0"]], days: [0, null] },
    { what: "weekly on Saturday", steps: [["Frequency", "weekly"], ["Day of Week", "6"]], days: [6, null] },
    { what: "monthly, field emptied", steps: [["Frequency", "monthly"], ["Day of Month", "5"], ["Day of Month", ""]], days: [null, 0] },
    { what: "monthly on 45", steps: [["Frequency", "monthly"], ["Day of Month", "45"]], days: [null, 45] },
    { what: "monthly then daily keeps the day", steps: [["Frequency", "monthly"], ["Day of Month", "12"], ["Frequency", "daily"]], days: [null, 12] },
    { what: "weekly then monthly keeps the weekday", steps: [["Frequency", "weekly"], ["Day of Week", "3"], ["Frequency", "monthly"]], days: [3, null] },
  ] as const;
  it.each(dayCases)("stores $what", async ({ steps, days }) => {
    await openPage();
    await openEditor();
    for (const [label, value] of steps) choose(label, value);
    await save();
    const [write] = writes();
    expect(write.values.slice(4, 6)).toEqual(days);
    expect(typeof write.values[2]).toBe("string");
  });

  it.each(["2.5", "2147483648", "-2147483649", "1e12"])("refuses a Day of Month of %s and keeps the editor", async (typed) => {
    await openPage();
    await openEditor();
    choose("Frequency", "monthly");
    type("Day of Month", typed);
    choose("Frequency", "daily"); // refused whatever the frequency
    await save();
    expect(writes()).toEqual([]);
    expect(failure).toHaveBeenCalledWith("Day of Month must be a whole number.");
    expect(screen.getByTestId("schedule-editor")).toBeTruthy();
  });

  it("accepts the ends of the 32-bit range", async () => {
    await openPage();
    await openEditor();
    choose("Frequency", "monthly");
    type("Day of Month", "-2147483648");
    await save();
    await openEditor();
    choose("Frequency", "monthly");
    type("Day of Month", "2147483647");
    await save();
    expect(writes().map((w) => w.values[5])).toEqual([-2147483648, 2147483647]);
  });

  it("lists the schedules, opens a detail line and edits one keeping its id, type and unoffered names", async () => {
    rows = [stored(4, { databases: "gone,a", frequency: "weekly", day_of_week: 2 }), stored(7, { is_active: 0 })];
    await openPage();
    const [first, second] = screen.getAllByTestId("schedule-row");
    expect(within(first).getByText("2 database(s)")).toBeTruthy();
    expect(within(first).getByText("Weekly")).toBeTruthy();
    expect(within(second).getByRole("switch").getAttribute("aria-checked")).toBe("false");

    fireEvent.click(within(first).getByText("s4"));
    expect(screen.getByText("Included Databases:")).toBeTruthy();
    expect(screen.getAllByTestId("database-chip").map((c) => c.textContent)).toEqual(["gone", "a"]);
    fireEvent.click(within(first).getByRole("switch")); // the Active cell does not fold the row
    await settle();
    expect(screen.getAllByTestId("database-chip")).toHaveLength(2);
    fireEvent.click(within(first).getByText("s4"));
    expect(screen.queryByTestId("database-chip")).toBeNull();

    bridge.calls = [];
    fireEvent.click(within(first).getByRole("button", { name: "Edit" }));
    await settle();
    const dialog = within(screen.getByTestId("schedule-editor"));
    expect(dialog.getByText("Edit Schedule")).toBeTruthy();
    expect((screen.getByLabelText("Day of Week") as HTMLSelectElement).value).toBe("2");
    fireEvent.click(dialog.getByRole("checkbox", { name: "a" }));
    fireEvent.click(dialog.getByRole("checkbox", { name: "b" }));
    type("Name", "nightly");
    await save();
    expect(writes()).toEqual([
      {
        query:
          "UPDATE schedules SET name = $1, databases = $2, frequency = $3, time = $4, day_of_week = $5, " +
          "day_of_month = $6, backup_type = $7, is_active = $8 WHERE id = $9",
        values: ["nightly", "gone,b", "weekly", "03:30", 2, null, "raw", 1, 4],
      },
    ]);
    expect(success).toHaveBeenCalledWith("Schedule updated successfully!");
  });

  it("stores the Active switch at once without a toast and reloads", async () => {
    rows = [stored(3)];
    await openPage();
    bridge.calls = [];
    fireEvent.click(screen.getByRole("switch"));
    await settle();
    expect(writes().map((w) => w.values)).toEqual([["s3", "a", "daily", "03:30", null, null, "raw", 0, 3]]);
    expect(bridge.statements()).toContain("SELECT * FROM schedules");
    expect(success).not.toHaveBeenCalled();
    expect(failure).not.toHaveBeenCalled();
  });

  it("keeps the stored names and says so when the server cannot be reached", async () => {
    rows = [stored(5, { databases: "x,y" })];
    bridge.on("list_databases", () => {
      throw "Can't connect to server on '127.0.0.1'";
    });
    await openPage();
    const editor = await openEditor("Edit");
    expect(failure).toHaveBeenCalledWith("Failed to connect to MySQL server. Check settings.");
    expect(editor.getByText("No databases found.")).toBeTruthy();
    expect(editor.getByText("Check your connection settings.")).toBeTruthy();
    await save();
    expect(writes()[0].values[1]).toBe("x,y");
  });

  it("keeps the editor and its values when saving fails", async () => {
    bridge.on("plugin:sql|execute", (args) => {
      if (String(args.query).startsWith("INSERT INTO schedules")) throw "database is locked";
      return { rowsAffected: 0, lastInsertId: 0 };
    });
    await openPage();
    await openEditor();
    type("Name", "kept");
    await save();
    expect(failure).toHaveBeenCalledWith("Failed to save schedule.");
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("kept");
  });

  it.each([
    { fails: false, toastFn: () => success, text: "Schedule deleted successfully!" },
    { fails: true, toastFn: () => failure, text: "Failed to delete schedule." },
  ])("deletes after the confirmation (failing: $fails)", async ({ fails, toastFn, text }) => {
    rows = [stored(9)];
    bridge.on("plugin:sql|execute", (args) => {
      if (fails && String(args.query).startsWith("DELETE")) throw "database is locked";
      return { rowsAffected: 1, lastInsertId: 0 };
    });
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    const confirmation = within(screen.getByTestId("delete-confirmation"));
    expect(confirmation.getByText("Are you sure?")).toBeTruthy();
    expect(
      confirmation.getByText("This will permanently delete the backup schedule. This action cannot be undone."),
    ).toBeTruthy();
    fireEvent.click(confirmation.getByRole("button", { name: "Delete" }));
    await settle();
    expect(writes()).toEqual([{ query: "DELETE FROM schedules WHERE id = $1", values: [9] }]);
    expect(toastFn()).toHaveBeenCalledWith(text);
    expect(screen.queryByTestId("delete-confirmation")).toBeNull();
  });
});
