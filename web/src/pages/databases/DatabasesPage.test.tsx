import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { inFolder, isRawSafeName, labelAndStem, safeStem, timeText } from "../../lib/backupNames";
import { forgetDbForTests } from "../../lib/db";
import { INITIAL_SETTINGS, useSettingsStore } from "../../store/settings";
import { bridge, fakeInfo } from "../../test/fakeBridge";
import { DatabasesPage } from "./DatabasesPage";
import { serviceDisplayName } from "./ServiceChip";

vi.mock("../../platform", async () => (await import("../../test/fakeBridge")).fakePlatform);

const settle = () => act(async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
});

beforeEach(() => {
  bridge.reset();
  forgetDbForTests();
  bridge.on("detect_services", () => []);
  bridge.on("list_databases", () => [{ name: "shop", tables_count: 2, size_mb: 1.5 }]);
  bridge.on("run_backup", () => "Backup of shop completed successfully.");
  bridge.on("compress_file", () => null);
  bridge.on("delete_file", () => null);
  bridge.on("get_file_size", () => 321);
  useSettingsStore.setState({
    host: "127.0.0.1",
    port: 3307,
    user: "root",
    password: "pw",
    backupPath: "/bk",
    compressBackups: false,
    autoVerify: false,
    mysqlDataPath: "/data",
    isInitialized: true,
  });
});
afterEach(cleanup);

const argsOf = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const historyWrites = () =>
  bridge.calls.filter((c) => /^(INSERT INTO|UPDATE) backups/.test(String(c.args.query))).map((c) => c.args.values as unknown[]);

/** Lists the databases, opens the dialog for the one listed and starts the backup. */
async function backUpShop(options: { compress?: boolean; raw?: boolean } = {}) {
  render(<DatabasesPage />);
  await settle();
  fireEvent.click(screen.getByText("Check Databases"));
  await settle();
  fireEvent.click(screen.getByText("Backup"));
  await settle();
  if (options.compress) fireEvent.click(screen.getByLabelText("Compress with Gzip (.gz)"));
  if (options.raw) fireEvent.click(screen.getByText("Raw Copy"));
  fireEvent.click(screen.getByText("Start Backup"));
  await settle();
}

describe("names", () => {
  it("makes the time text from UTC, with ':' and '.' as '-'", () => {
    expect(timeText(new Date(Date.UTC(2026, 11, 14, 15, 7, 9, 123)))).toBe("2026-12-14T15-07-09-123Z");
  });

  const stems = [
    { names: ["shop"], label: "shop", stem: "shop" },
    { names: ["a/../../x"], label: "a/../../x", stem: "a_.._.._x" },
    { names: ["C:\\evil\0"], label: "C:\\evil\0", stem: "C__evil_" },
    { names: ["a", "b"], label: "2 Databases", stem: "batch_2_dbs" },
  ];
  it.each(stems)("$names gives the label '$label' and the stem '$stem'", ({ names, label, stem }) => {
    expect(labelAndStem(names)).toEqual({ label, stem });
    expect(safeStem(names[0])).not.toMatch(/[/\\:\0]/);
  });

  const raw = [
    { name: "shop", ok: true },
    { name: "shop-2 (old)", ok: true },
    { name: "", ok: false },
    { name: ".", ok: false },
    { name: "..", ok: false },
    { name: "a/b", ok: false },
    { name: "a\\b", ok: false },
    { name: "c:", ok: false },
    { name: "a\0", ok: false },
  ];
  it.each(raw)("a raw copy of '$name' is allowed: $ok", ({ name, ok }) => expect(isRawSafeName(name)).toBe(ok));

  it("joins with one separator even after a trailing one", () => {
    expect(inFolder("D:\\bk\\", "x.sql", "\\")).toBe("D:\\bk\\\\x.sql");
    expect(inFolder("/bk", "x.sql", "/")).toBe("/bk/x.sql");
  });

  it("shows a service by the part of its name before ' ('", () => {
    expect(serviceDisplayName("MySQL80 (Windows Service)")).toBe("MySQL80");
    expect(serviceDisplayName("mariadb")).toBe("mariadb");
  });
});

describe("the manual backup", () => {
  it("keeps a good compressed backup when the dump cannot be deleted, and says so", async () => {
    bridge.on("delete_file", () => {
      throw "Permission denied (os error 13)";
    });
    const info = vi.spyOn(toast, "info");
    const success = vi.spyOn(toast, "success");
    const error = vi.spyOn(toast, "error");
    await backUpShop({ compress: true });

    const [dump] = argsOf("run_backup").map((a) => String(a.destPath));
    expect(dump).toMatch(/^\/bk\/shop_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.sql$/);
    expect(argsOf("compress_file")).toEqual([{ sourcePath: dump, destPath: `${dump}.gz` }]);
    expect(argsOf("get_file_size")).toEqual([{ path: `${dump}.gz` }]);
    const [row] = historyWrites();
    expect(row.slice(4, 7)).toEqual([321, "Success", `${dump}.gz`]);
    expect(info).toHaveBeenCalledWith(`The uncompressed file ${dump} could not be deleted: Permission denied (os error 13)`);
    expect(success).toHaveBeenCalledWith("Backup of shop completed successfully.");
    expect(error).not.toHaveBeenCalled();
    // The backup counts as done: the dialog closed.
    expect(screen.queryByText("Backup Configuration")).toBeNull();
  });

  it("stores the verification on its own row when a scheduled row lands first", async () => {
    useSettingsStore.setState({ autoVerify: true });
    bridge.on("verify_backup", () => {
      // The scheduler writes its row meanwhile, through its own connection.
      bridge.lastInsertId++;
      bridge.on("plugin:sql|select", (args) =>
        String(args.query).includes("FROM backups") ? [{ id: bridge.lastInsertId, trigger_type: "scheduled" }] : [],
      );
      return { success: true, message: "Verification successful. Restored 2 tables.", tables_count: 2, sandbox_name: "s" };
    });
    const success = vi.spyOn(toast, "success");
    await backUpShop();

    const inserted = bridge.calls.find((c) => String(c.args.query).startsWith("INSERT INTO backups"))!;
    const update = bridge.calls.find((c) => String(c.args.query).startsWith("UPDATE backups"))!;
    expect(update.args.query).toBe("UPDATE backups SET is_verified = $1, verification_message = $2 WHERE id = $3");
    // The id the insert answered, not the scheduler's newer row.
    const ownId = bridge.lastInsertId - 1;
    expect(update.args.values).toEqual([1, "Verification successful. Restored 2 tables.", ownId]);
    expect(inserted).toBeDefined();
    expect(argsOf("verify_backup")[0]).toMatchObject({ host: "127.0.0.1", port: 3307, filePath: argsOf("run_backup")[0].destPath });
    expect(success).toHaveBeenLastCalledWith("Auto-Verify: Verification successful. Restored 2 tables.");
  });

  it("records the kept dump as a good backup when its compression fails, and verifies that file", async () => {
    useSettingsStore.setState({ autoVerify: true });
    bridge.on("compress_file", () => {
      throw "Compression failed: No space left on device (os error 28)";
    });
    bridge.on("verify_backup", () => ({ success: true, message: "Verification successful. Restored 2 tables.", tables_count: 2, sandbox_name: "s" }));
    const success = vi.spyOn(toast, "success");
    const error = vi.spyOn(toast, "error");
    await backUpShop({ compress: true });

    const [dump] = argsOf("run_backup").map((a) => String(a.destPath));
    const [row] = historyWrites();
    expect(row.slice(4, 7)).toEqual([321, "Success", dump]);
    expect(argsOf("delete_file")).toEqual([]);
    expect(error).toHaveBeenCalledWith(
      `Compression failed: No space left on device (os error 28). The uncompressed backup ${dump} was kept.`,
    );
    expect(success).not.toHaveBeenCalledWith("Backup of shop completed successfully.");
    expect(argsOf("verify_backup")[0]).toMatchObject({ filePath: dump });
    expect(screen.queryByText("Backup Configuration")).toBeNull();
  });

  it("tells a failed verification command in the toast and on the row", async () => {
    useSettingsStore.setState({ autoVerify: true });
    bridge.on("verify_backup", () => {
      throw "The private server did not start: mariadbd exited with status 1";
    });
    const error = vi.spyOn(toast, "error");
    vi.spyOn(console, "error").mockImplementation(() => {});
    await backUpShop();

    const told = "Verification failed: The private server did not start: mariadbd exited with status 1";
    expect(error).toHaveBeenCalledWith(told);
    const update = bridge.calls.find((c) => String(c.args.query).startsWith("UPDATE backups"))!;
    expect(update.args.values).toEqual([0, told, bridge.lastInsertId]);
  });

  it("joins with one backslash after a backup folder that ends in one", async () => {
    fakeInfo.pathSeparator = "\\";
    useSettingsStore.setState({ backupPath: "D:\\bk\\", mysqlDataPath: "C:\\data\\" });
    await backUpShop({ compress: true });
    expect(String(argsOf("run_backup")[0].destPath)).toMatch(/^D:\\bk\\\\shop_[0-9TZ-]+\.sql$/);

    cleanup();
    bridge.on("run_raw_backup", () => "Raw backup of C:\\data\\\\shop completed successfully.");
    await backUpShop({ raw: true });
    const [raw] = argsOf("run_raw_backup");
    expect(raw.sourceDir).toBe("C:\\data\\\\shop");
    // The copy asks the server which engines the database's tables use.
    expect(raw).toMatchObject({ host: "127.0.0.1", port: 3307, user: expect.any(String) });
    expect(String(raw.destDir)).toMatch(/^D:\\bk\\\\RAW_shop_[0-9TZ-]+$/);
  });

  it("refuses a raw copy of a name that would leave the data folder, with a failed row", async () => {
    bridge.on("list_databases", () => [{ name: "../mysql", tables_count: 1, size_mb: 0 }]);
    bridge.on("run_raw_backup", () => "copied");
    const error = vi.spyOn(toast, "error");
    await backUpShop({ raw: true });

    expect(argsOf("run_raw_backup")).toEqual([]);
    expect(error).toHaveBeenCalledWith("Backup failed: Invalid database name for a raw backup: ../mysql");
    const [row] = historyWrites();
    expect([row[0], row[1], row[2], row[4], row[5], row[6]]).toEqual([
      "../mysql", '["../mysql"]', "raw", 0, "Failed: Invalid database name for a raw backup: ../mysql", "N/A",
    ]);
    // The dialog stays for another try.
    expect(screen.getByText("Backup Configuration")).toBeTruthy();
  });
});

describe("the page", () => {
  it("shows services by display name and takes a database service's port", async () => {
    bridge.on("detect_services", () => [
      { name: "MySQL80 (Windows Service)", status: "Running", port: 3306, service_type: "mysql" },
      { name: "Apache", status: "Running", port: 443, service_type: "apache" },
      { name: "httpd", status: "Detected", port: 8080, service_type: "apache" },
    ]);
    const info = vi.spyOn(toast, "info");
    render(<DatabasesPage />);
    await settle();
    const chips = screen.getAllByTestId("service-chip");
    expect(chips.map((c) => c.textContent)).toEqual(["SQLMySQL80 : 3306", "HTTPSApache : 443", "WEBhttpd : 8080"]);
    fireEvent.click(chips[0]);
    expect(useSettingsStore.getState().port).toBe(3306);
    expect(info).toHaveBeenCalledWith("Set port to 3306 for MySQL80 (Windows Service)");
  });

  it("writes a failed scan to the console and shows none", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.handlers.delete("detect_services");
    render(<DatabasesPage />);
    await settle();
    expect(log).toHaveBeenCalledWith("Failed to detect services:", "Command detect_services not found");
    expect(screen.getByText("None detected")).toBeTruthy();
  });
});

describe("the settings the page uses", () => {
  it("lists with the stored connection once its load is in, the fields taking no edit before", async () => {
    useSettingsStore.setState(INITIAL_SETTINGS);
    const answer = bridge.holdSettingsLoad({ host: "db.stored", port: "3310" });
    const loading = useSettingsStore.getState().initialize();
    render(<DatabasesPage />);
    await settle();
    expect((screen.getByLabelText("Host") as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByText("Check Databases"));
    await settle();
    expect(screen.getByText("Establishing connection and fetching databases...")).toBeTruthy();
    expect(argsOf("list_databases")).toEqual([]);

    await act(async () => {
      answer();
      await loading;
    });
    await vi.waitFor(() => expect(argsOf("list_databases")).toEqual([{ host: "db.stored", port: 3310, user: "root", password: "" }]));
    await settle();
    expect((screen.getByLabelText("Host") as HTMLInputElement).disabled).toBe(false);
  });

  it("keeps ticked only the names a new listing holds", async () => {
    let listed = ["blog", "shop", "gone"];
    bridge.on("list_databases", () => listed.map((name) => ({ name, tables_count: 1, size_mb: 0 })));
    render(<DatabasesPage />);
    await settle();
    fireEvent.click(screen.getByText("Check Databases"));
    await settle();
    fireEvent.click(screen.getByLabelText("Select shop"));
    fireEvent.click(screen.getByLabelText("Select gone"));
    expect(screen.getByText("Backup Selected (2)")).toBeTruthy();

    listed = ["blog", "shop"];
    fireEvent.click(screen.getByText("Check Databases"));
    await settle();
    expect(screen.getByText("Backup Selected (1)")).toBeTruthy();
    expect(screen.getByText("Select All")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Select blog"));
    expect(screen.getByText("Deselect All")).toBeTruthy();
  });
});
