import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { forgetDbForTests } from "../lib/db";
import { formatBytes } from "../lib/formatBytes";
import { listen } from "../platform";
import { bridge } from "../test/fakeBridge";
import { BackupsPage, databaseList, restoreTarget, targetFromFile, targetFromFolder } from "./Backups";

vi.mock("../platform", async () => {
  const { fakePlatform } = await import("../test/fakeBridge");
  return { ...fakePlatform, listen: vi.fn(fakePlatform.listen) };
});

beforeEach(() => {
  bridge.reset();
  forgetDbForTests();
});
afterEach(cleanup);

describe("formatBytes", () => {
  const cases: [number, number | undefined, string][] = [
    [0, undefined, "0 Bytes"],
    [1, undefined, "1 Bytes"],
    [500, undefined, "500 Bytes"],
    [1024, undefined, "1 KB"],
    [1536, undefined, "1.5 KB"],
    [1048575, undefined, "1024 KB"],
    [1073741824, undefined, "1 GB"],
    [1024 ** 4 * 2.25, undefined, "2.25 TB"],
    [1024 ** 5, undefined, "1024 TB"],
    [1024 ** 6, undefined, "1048576 TB"],
    [1234567, 0, "1 MB"],
    [1536, -3, "2 KB"],
    [1234567, 4, "1.1774 MB"],
  ];
  it.each(cases)("%d with %s decimals reads %s", (bytes, decimals, text) => {
    expect(formatBytes(bytes, decimals)).toBe(text);
  });
});

describe("names taken from a row or a chosen path", () => {
  const row = (database_name: string, databases: string | null) => ({
    database_name, databases, timestamp: "", file_size: 0, status: "Success", file_path: "/b/x.sql",
  });
  const cases = [
    { name: "shop", databases: '["shop"]', list: ["shop"], target: "shop" },
    { name: "2 Databases", databases: '["shop","blog"]', list: ["shop", "blog"], target: "shop" },
    { name: "multiple_dbs", databases: " shop , blog", list: ["multiple_dbs"], target: "shop" },
    { name: "shop", databases: "shop", list: ["shop"], target: "shop" },
    { name: "shop", databases: "7", list: ["shop"], target: "shop" },
    { name: "shop", databases: "null", list: ["shop"], target: "shop" },
    { name: "shop", databases: "[]", list: ["shop"], target: "shop" },
    { name: "shop", databases: null, list: ["shop"], target: "shop" },
  ];
  it.each(cases)("$name with $databases", ({ name, databases, list, target }) => {
    expect(databaseList(row(name, databases))).toEqual(list);
    expect(restoreTarget(row(name, databases))).toBe(target);
  });

  it("fills the target from a file or a folder name", () => {
    expect(targetFromFile("C:\\b\\shop_2026-12-14T15-07-09-123Z.sql.gz")).toBe("shop");
    expect(targetFromFile("/b/my_db_2026-12-14T15-07-09-123Z.sql")).toBe("my");
    expect(targetFromFolder("D:/b\\RAW_shop_2026-12-14T15-07-09-123Z")).toBe("shop_2026-12-14T15-07-09-123Z");
  });
});

describe("BackupsPage", () => {
  const record = (id: number, fields: Record<string, unknown>) => ({
    id, database_name: "shop", databases: '["shop"]', backup_type: "sql", timestamp: "2026-12-14T15:07:09.123Z",
    file_size: 1536, status: "Success", file_path: "/b/shop.sql", trigger_type: "manual", checksum: null,
    is_verified: 0, verification_message: null, ...fields,
  });
  const cases = [
    {
      name: "a failed attempt",
      fields: { status: "Failed: mysqldump: Got error: 1049", file_path: "N/A", file_size: 0 },
      buttons: { "Verify Integrity": false, Restore: false, Delete: true },
      status: "Failed", size: "0 Bytes",
      detail: ["Target Database:", "SQL Dump", "Not Verified", "Failure Reason:", "mysqldump: Got error: 1049"],
    },
    {
      name: "a raw copy",
      fields: { backup_type: "raw", file_path: "/b/RAW_shop_x" },
      buttons: { Restore: true, Delete: true },
      status: "Success", size: "1.5 KB", detail: ["Raw Copy (Physical)"],
    },
    {
      name: "a compressed dump of two databases",
      fields: { database_name: "2 Databases", databases: '["shop","blog"]', file_path: "/b/batch_2_dbs.SQL.GZ", is_verified: 1, verification_message: "Verification successful. Restored 3 tables." },
      buttons: { "Verify Integrity": true, Delete: true },
      status: "Success", size: "1.5 KB",
      detail: ["Databases in this backup:", "shop", "blog", "SQL Dump", "Compressed", "Verified Healthy", "Verification successful. Restored 3 tables."],
    },
    {
      name: "a scheduled row whose check failed",
      fields: { database_name: "multiple_dbs", databases: "shop,blog", trigger_type: "scheduled", verification_message: "Verification failed during restore: gone" },
      buttons: { "Verify Integrity": true, Restore: true, Delete: true },
      status: "Success", size: "1.5 KB",
      detail: ["Target Database:", "multiple_dbs", "Verification Failed", "Verification failed during restore: gone"],
    },
  ];
  it.each(cases)("shows $name with its buttons and detail line", async ({ fields, buttons, status, size, detail }) => {
    bridge.on("plugin:sql|select", (args) => (String(args.query).includes("FROM backups") ? [record(1, fields)] : [{ key: "k" }]));
    render(<BackupsPage />);
    const row = await screen.findByTestId("history-row");
    const shown = Object.fromEntries(
      within(row).getAllByRole("button").map((b) => [b.getAttribute("title"), !(b as HTMLButtonElement).disabled]),
    );
    expect(shown).toEqual(buttons);
    expect(within(row).getByTestId("status-badge").textContent).toBe(status);
    expect(within(row).getByTestId("row-size").textContent).toBe(size);
    fireEvent.click(within(row).getByText(String(fields.database_name ?? "shop")));
    const line = screen.getByTestId("detail-line");
    for (const text of detail) expect(within(line).getAllByText(text).length).toBeGreaterThan(0);
  });

  it("removes a subscription that arrives after the page was left", async () => {
    let deliver: (stop: () => Promise<void>) => void = () => {};
    vi.mocked(listen).mockImplementationOnce(() => new Promise((resolve) => (deliver = resolve)));
    const stop = vi.fn(async () => {});
    const { unmount } = render(<BackupsPage />);
    await act(async () => {});
    expect(listen).toHaveBeenCalledWith("backup-finished", expect.any(Function));
    unmount();
    await act(async () => deliver(stop));
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("keeps the dialog's values when a chooser fails or is cancelled", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const answers: (() => unknown)[] = [
      () => "/b/shop_2026-12-14T15-07-09-123Z.sql",
      () => {
        throw "the file chooser is gone";
      },
      () => null,
      () => {
        throw "the folder chooser is gone";
      },
    ];
    bridge.on("plugin:dialog|open", () => answers.shift()!());
    render(<BackupsPage />);
    await act(async () => {});
    fireEvent.click(screen.getByText("Restore External File"));
    const target = screen.getByPlaceholderText("e.g. my_project_db") as HTMLInputElement;
    const source = screen.getByPlaceholderText("No file/folder selected") as HTMLInputElement;

    const click = async (label: string) => {
      fireEvent.click(screen.getByText(label));
      await act(async () => {});
    };
    await click("Select SQL File");
    expect([source.value, target.value]).toEqual(["/b/shop_2026-12-14T15-07-09-123Z.sql", "shop"]);
    await click("Select SQL File");
    await click("Select Raw Folder");
    await click("Select Raw Folder");
    expect([source.value, target.value]).toEqual(["/b/shop_2026-12-14T15-07-09-123Z.sql", "shop"]);
    expect(errors.mock.calls.map((call) => call[1])).toEqual(["the file chooser is gone", "the folder chooser is gone"]);

    const opens = bridge.calls.filter((c) => c.cmd === "plugin:dialog|open").map((c) => c.args.options);
    expect(opens[0]).toEqual({
      multiple: false,
      directory: false,
      filters: [{ name: "Database Backups", extensions: ["sql", "gz", "zip"] }],
    });
    expect(opens[2]).toEqual({ multiple: false, directory: true });
  });
});
