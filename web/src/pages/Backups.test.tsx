import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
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
