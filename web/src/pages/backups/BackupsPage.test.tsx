import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { forgetDbForTests } from "../../lib/db";
import { formatBytes } from "../../lib/formatBytes";
import { listen } from "../../platform";
import { bridge } from "../../test/fakeBridge";
import type { BackupContents } from "../../platform/commands";
import { databaseList, severalDatabases, targetFromFile, targetFromFolder } from "./backupRows";
import { BackupsPage } from "./BackupsPage";

vi.mock("../../platform", async () => {
  const { fakePlatform } = await import("../../test/fakeBridge");
  return { ...fakePlatform, listen: vi.fn(fakePlatform.listen) };
});

/** An answer of list_backup_databases: a file that does nothing but what `extra` adds. */
const contents = (databases: string[] = [], extra: Partial<BackupContents> = {}): BackupContents => ({
  databases, qualified_databases: [], account_statement: "", settings_statement: "", dynamic_statement: "", ...extra,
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
    { name: "shop", databases: '["shop"]', list: ["shop"], several: undefined },
    { name: "2 Databases", databases: '["shop","blog"]', list: ["shop", "blog"], several: ["shop", "blog"] },
    { name: "multiple_dbs", databases: " shop , blog", list: ["multiple_dbs"], several: ["shop", "blog"] },
    { name: "shop", databases: "shop", list: ["shop"], several: undefined },
    { name: "shop", databases: "shop,", list: ["shop"], several: undefined },
    { name: "shop", databases: "7", list: ["shop"], several: undefined },
    { name: "shop", databases: "null", list: ["shop"], several: undefined },
    { name: "shop", databases: "[]", list: ["shop"], several: undefined },
    { name: "shop", databases: null, list: ["shop"], several: undefined },
  ];
  it.each(cases)("$name with $databases", ({ name, databases, list, several }) => {
    expect(databaseList(row(name, databases))).toEqual(list);
    expect(severalDatabases(row(name, databases))).toEqual(several);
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
      buttons: { "Verify Integrity": true, Restore: true, Delete: true },
      status: "Success", size: "1.5 KB",
      detail: ["Databases in this backup:", "shop", "blog", "SQL Dump", "Compressed", "Verified Healthy", "Verification successful. Restored 3 tables."],
    },
    {
      name: "a ZIP archive",
      fields: { file_path: "/b/shop.sql.ZIP" },
      buttons: { "Verify Integrity": true, Delete: true },
      status: "Success", size: "1.5 KB", detail: ["SQL Dump", "Compressed"],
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
    bridge.on("list_backup_databases", () => contents());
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

  const rows = (...records: ReturnType<typeof record>[]) =>
    bridge.on("plugin:sql|select", (args) => (String(args.query).includes("FROM backups") ? records : [{ key: "k" }]));
  const commands = (...names: string[]) => bridge.calls.filter((c) => names.includes(c.cmd)).map((c) => [c.cmd, c.args]);

  it("restores a chosen file of several databases into those, naming them instead of a target", async () => {
    const listed: Record<string, BackupContents> = { "/b/batch_2_dbs_x.sql": contents(["world", "dbt3"]), "/b/shop_x.sql": contents() };
    const chosen = ["/b/batch_2_dbs_x.sql", "/b/RAW_shop_x", "/b/batch_2_dbs_x.sql", "/b/shop_x.sql"];
    bridge.on("plugin:dialog|open", () => chosen.shift());
    bridge.on("list_backup_databases", (args) => listed[String(args.filePath)]);
    bridge.on("run_restore", (args) => `Restore of ${args.dbName || "world, dbt3"} completed successfully.`);
    const success = vi.spyOn(toast, "success");
    render(<BackupsPage />);
    await act(async () => {});
    fireEvent.click(screen.getByText("Restore External File"));
    const dialog = screen.getByRole("dialog");
    const click = async (label: string) => {
      fireEvent.click(within(dialog).getByText(label));
      await act(async () => {});
    };
    const shown = () => ({
      databases: within(dialog).queryAllByTestId("own-database").map((chip) => chip.textContent),
      target: (within(dialog).queryByPlaceholderText("e.g. my_project_db") as HTMLInputElement | null)?.value,
      warning: within(dialog).getByTestId("restore-warning").textContent,
    });

    await click("Select SQL File");
    expect(shown()).toEqual({
      databases: ["world", "dbt3"],
      target: undefined,
      warning: "Warning: Restoring will overwrite any existing data in world, dbt3.",
    });
    expect(within(dialog).getByText("Databases in this backup:")).toBeTruthy();
    // A raw folder is no file of databases: the target comes back, filled from its name.
    await click("Select Raw Folder");
    expect(shown()).toEqual({
      databases: [],
      target: "shop_x",
      warning: "Warning: Restoring will overwrite any existing data in the target database.",
    });
    await click("Select SQL File");
    expect(shown().databases).toEqual(["world", "dbt3"]);
    await click("Perform Restore");
    // The restore waits for the settings' load first: wait for the call rather than count ticks.
    await waitFor(() =>
      expect(commands("run_restore")).toEqual([
        ["run_restore", expect.objectContaining({ dbName: "", filePath: "/b/batch_2_dbs_x.sql", external: true })],
      ]),
    );
    await waitFor(() => expect(success).toHaveBeenCalledWith("Restore of world, dbt3 completed successfully."));

    // Cleared after the restore; a file of one database asks for its target again.
    fireEvent.click(screen.getByText("Restore External File"));
    const again = screen.getByRole("dialog");
    fireEvent.click(within(again).getByText("Select SQL File"));
    await act(async () => {});
    expect((within(again).getByPlaceholderText("e.g. my_project_db") as HTMLInputElement).value).toBe("shop");
    expect(within(again).queryAllByTestId("own-database")).toEqual([]);
  });

  /** Opens Restore External File and chooses a file through the chooser's answer: the dialog. */
  const chooseExternalFile = async () => {
    render(<BackupsPage />);
    await act(async () => {});
    fireEvent.click(screen.getByText("Restore External File"));
    const dialog = screen.getByRole("dialog");
    fireEvent.click(within(dialog).getByText("Select SQL File"));
    await act(async () => {});
    return dialog;
  };

  it("restores no chosen file it could not read, since it cannot tell what the file writes", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const tooMany = "The backup names more than 1000 databases, more than the program follows, and was not listed";
    const chosen = ["/b/many_x.sql", "/b/shop_x.sql"];
    bridge.on("plugin:dialog|open", () => chosen.shift());
    bridge.on("list_backup_databases", (args) => {
      if (String(args.filePath) === "/b/many_x.sql") throw tooMany;
      return contents();
    });
    const dialog = await chooseExternalFile();
    expect(within(dialog).getByTestId("read-error").textContent).toBe(
      `The file could not be read, so it is not restored: ${tooMany}`,
    );
    const perform = within(dialog).getByText("Perform Restore").closest("button") as HTMLButtonElement;
    expect(perform.disabled).toBe(true);
    fireEvent.click(perform);
    await act(async () => {});
    expect(commands("run_restore")).toEqual([]);
    // Another file that reads is restorable again.
    fireEvent.click(within(dialog).getByText("Select SQL File"));
    await act(async () => {});
    expect(within(dialog).queryByTestId("read-error")).toBeNull();
    expect((within(dialog).getByText("Perform Restore").closest("button") as HTMLButtonElement).disabled).toBe(false);
  });

  const warnings = [
    {
      name: "a file of its own databases only",
      answer: contents(["world", "dbt3"]),
      target: undefined,
      lines: ["Warning: Restoring will overwrite any existing data in world, dbt3."],
      bold: ["world", "dbt3"],
    },
    {
      name: "a file for a target that writes the target and prod by name, and grants",
      answer: contents([], { qualified_databases: ["shop", "prod"], account_statement: "GRANT" }),
      target: "shop",
      lines: [
        "Warning: Restoring will overwrite any existing data in the target database.",
        "The file also writes into prod, named in its statements.",
        "The file changes accounts: GRANT …",
      ],
      bold: ["prod"],
    },
    {
      name: "a file that does everything a restore can be told of",
      answer: contents(["shop"], {
        qualified_databases: ["prod", "stats"],
        account_statement: "CREATE USER",
        settings_statement: "SET GLOBAL general_log_file",
        dynamic_statement: "EXECUTE IMMEDIATE",
      }),
      target: undefined,
      lines: [
        "Warning: Restoring will overwrite any existing data in shop.",
        "The file also writes into prod, stats, named in its statements.",
        "The file changes accounts: CREATE USER …",
        "The file changes server settings: SET GLOBAL general_log_file …",
        "The file runs statements whose targets cannot be told before they run: EXECUTE IMMEDIATE …",
      ],
      bold: ["shop", "prod", "stats"],
    },
    {
      name: "a file for a target that sets the server and calls a procedure",
      answer: contents([], { settings_statement: "SET @@global.event_scheduler", dynamic_statement: "CALL" }),
      target: "shop",
      lines: [
        "Warning: Restoring will overwrite any existing data in the target database.",
        "The file changes server settings: SET @@global.event_scheduler …",
        "The file runs statements whose targets cannot be told before they run: CALL …",
      ],
      bold: [],
    },
  ];
  it.each(warnings)("warns of $name before it restores, then restores it as an external file", async ({ answer, target, lines, bold }) => {
    bridge.on("plugin:dialog|open", () => "/b/shop_x.sql");
    bridge.on("list_backup_databases", () => answer);
    bridge.on("run_restore", () => "Restore completed successfully.");
    const dialog = await chooseExternalFile();

    const warning = within(dialog).getByTestId("restore-warning");
    const shown = [warning.firstElementChild!, ...within(warning).queryAllByTestId("restore-warning-item")];
    expect(shown.map((line) => line.textContent)).toEqual(lines);
    expect(Array.from(warning.querySelectorAll("strong"), (name) => name.textContent)).toEqual(["Warning:", ...bold]);
    expect((within(dialog).queryByPlaceholderText("e.g. my_project_db") as HTMLInputElement | null)?.value).toBe(target);
    expect(commands("run_restore")).toEqual([]);

    fireEvent.click(within(dialog).getByText("Perform Restore"));
    await waitFor(() =>
      expect(commands("run_restore")).toEqual([
        ["run_restore", expect.objectContaining({ dbName: target ?? "", filePath: "/b/shop_x.sql", external: true })],
      ]),
    );
  });

  it("keeps Perform Restore waiting while the chosen file is read, and a late answer for an earlier choice out", async () => {
    let answer: (read: BackupContents) => void = () => {};
    const chosen = ["/b/batch_2_dbs_x.sql", "/b/RAW_shop_x"];
    bridge.on("plugin:dialog|open", () => chosen.shift());
    bridge.on("list_backup_databases", () => new Promise<BackupContents>((resolve) => (answer = resolve)));
    const dialog = await chooseExternalFile();
    fireEvent.change(within(dialog).getByPlaceholderText("e.g. my_project_db"), { target: { value: "typed" } });
    expect((within(dialog).getByText("Perform Restore") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(dialog).getByText("Select Raw Folder"));
    await act(async () => {});
    await act(async () => answer(contents(["world", "dbt3"], { account_statement: "GRANT" })));
    expect(within(dialog).queryAllByTestId("restore-warning-item")).toEqual([]);
    expect(within(dialog).queryAllByTestId("own-database")).toEqual([]);
    expect((within(dialog).getByPlaceholderText("e.g. my_project_db") as HTMLInputElement).value).toBe("typed");
    expect((within(dialog).getByText("Perform Restore") as HTMLButtonElement).disabled).toBe(false);
  });

  it("names the databases of a several-database row and restores exactly those", async () => {
    rows(
      record(1, { database_name: "2 Databases", databases: '["world","dbt3"]', file_path: "/b/batch.sql" }),
      record(2, { database_name: "multiple_dbs", databases: "world,dbt3", file_path: "/b/changed.sql", trigger_type: "scheduled" }),
    );
    bridge.on("validate_backup_file", () => true);
    bridge.on("list_backup_databases", (args) => contents(args.filePath === "/b/batch.sql" ? ["dbt3", "world"] : ["world"]));
    bridge.on("run_restore", () => "Restore of dbt3, world completed successfully.");
    const success = vi.spyOn(toast, "success");
    const error = vi.spyOn(toast, "error");
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<BackupsPage />);
    const [first, second] = await screen.findAllByTestId("history-row");

    for (const row of [first, second]) {
      fireEvent.click(within(row).getByTitle("Restore"));
      const confirmation = screen.getByRole("alertdialog");
      expect(confirmation.textContent).toContain(
        `This will overwrite the current data in world, dbt3 with the contents of the backup from ${new Date("2026-12-14T15:07:09.123Z").toLocaleString()}.`,
      );
      expect(within(confirmation).getAllByText(/^(world|dbt3)$/).map((e) => e.tagName)).toEqual(["STRONG", "STRONG"]);
      fireEvent.click(within(confirmation).getByText("Restore Now"));
      await act(async () => {});
    }
    expect(commands("validate_backup_file", "list_backup_databases", "run_restore").map(([cmd, args]) => [cmd, (args as { dbName?: string }).dbName])).toEqual([
      ["validate_backup_file", undefined],
      ["list_backup_databases", undefined],
      ["run_restore", ""],
      ["validate_backup_file", undefined],
      ["list_backup_databases", undefined],
    ]);
    expect(success).toHaveBeenCalledWith("Restore of dbt3, world completed successfully.");
    expect(error).toHaveBeenCalledWith("خطأ: The backup file now holds world, not world, dbt3; nothing was restored");
  });

  it("restores from the history as the program's own file, showing the native side's refusal as any failure", async () => {
    const refusal = "The backup holds the statement GRANT, which no backup of this program holds, and was not restored";
    rows(record(1, {}));
    bridge.on("validate_backup_file", () => true);
    bridge.on("run_restore", () => {
      throw refusal;
    });
    const error = vi.spyOn(toast, "error");
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<BackupsPage />);
    fireEvent.click(within(await screen.findByTestId("history-row")).getByTitle("Restore"));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByText("Restore Now"));
    await waitFor(() => expect(error).toHaveBeenCalledWith(`خطأ: ${refusal}`));
    const [[, args]] = commands("run_restore");
    expect(Object.keys(args as object)).toEqual(["host", "port", "user", "password", "dbName", "filePath", "mysqlDataPath"]);
  });

  it("names the backup it deletes, and what happens to a raw copy's folder", async () => {
    rows(
      record(1, { file_path: "/b/shop.sql" }),
      record(2, { backup_type: "raw", file_path: "/b/RAW_shop_x" }),
      record(3, { backup_type: "raw", file_path: "/b/RAW_gone" }),
      record(4, { database_name: "2 Databases", databases: '["world","dbt3"]', status: "Failed: boom", file_path: "N/A" }),
    );
    bridge.on("delete_file", (args) => {
      if (args.path === "/b/shop.sql") return null;
      throw args.path === "/b/RAW_gone" ? "No such file or directory (os error 2)" : "Is a directory (os error 21)";
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const success = vi.spyOn(toast, "success");
    render(<BackupsPage />);
    const found = await screen.findAllByTestId("history-row");
    const when = new Date("2026-12-14T15:07:09.123Z").toLocaleString();
    const texts: string[] = [];
    for (const row of found) {
      fireEvent.click(within(row).getByTitle("Delete"));
      const confirmation = screen.getByRole("alertdialog");
      texts.push(String(within(confirmation).getByText("Are you sure?").nextElementSibling?.textContent));
      fireEvent.click(within(confirmation).getByText("Delete"));
      await act(async () => {});
    }
    expect(texts).toEqual([
      `The backup of shop from ${when}.This will permanently delete the backup file and its record. This action cannot be undone.`,
      `The backup of shop from ${when}.This will permanently delete its record. The raw copy's folder /b/RAW_shop_x is kept on disk; delete it yourself when you no longer need it. This action cannot be undone.`,
      `The backup of shop from ${when}.This will permanently delete its record. The raw copy's folder /b/RAW_gone is kept on disk; delete it yourself when you no longer need it. This action cannot be undone.`,
      `The backup of world, dbt3 from ${when}.This will permanently delete the record of this failed attempt. This action cannot be undone.`,
    ]);
    expect(success.mock.calls.map(([text]) => text)).toEqual([
      "Backup record for shop deleted.",
      "Backup record for shop deleted. Its folder /b/RAW_shop_x was kept.",
      "Backup record for shop deleted. Its folder /b/RAW_gone was already gone.",
      "Backup record for 2 Databases deleted.",
    ]);
  });
});
