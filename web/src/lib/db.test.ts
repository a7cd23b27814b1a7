import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge } from "../test/fakeBridge";
import {
  DEFAULT_SETTINGS,
  addBackup,
  addSchedule,
  forgetDbForTests,
  getActiveSchedulesCount,
  getDb,
  updateSchedule,
  getBackups,
  READ_ONLY_REASON,
} from "./db";
import { storeTrouble, useStoreHealth } from "./storeHealth";

vi.mock("../platform", async () => (await import("../test/fakeBridge")).fakePlatform);

beforeEach(() => {
  bridge.reset();
  forgetDbForTests();
});
afterEach(() => vi.restoreAllMocks());

const valuesOf = (query: string) => bridge.calls.find((c) => c.args.query === query)?.args.values;

describe("getDb", () => {
  it("prepares a new store once, in order, however many callers ask at once", async () => {
    const [a, b, c] = await Promise.all([getDb(), getDb(), getDb()]);
    expect(a).toBe(b);
    expect(b).toBe(c);
    expect(bridge.calls.filter((call) => call.cmd === "plugin:sql|load")).toHaveLength(1);

    const statements = bridge.statements().slice(1);
    expect(bridge.statements()[0]).toBe("PRAGMA query_only");
    expect(statements[0]).toMatch(/^CREATE TABLE IF NOT EXISTS backups \(id INTEGER PRIMARY KEY AUTOINCREMENT,/);
    expect(statements[1]).toBe("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)");
    expect(statements[2]).toBe("SELECT * FROM settings");
    expect(statements[3]).toBe(
      `INSERT OR IGNORE INTO settings (key, value) VALUES ${DEFAULT_SETTINGS.map(([k, v]) => `('${k}', '${v}')`).join(", ")}`,
    );
    // The fake answers every select with no rows, so each upgrade probe seeds its keys again,
    // which OR IGNORE makes harmless.
    expect(statements[4]).toBe("SELECT * FROM settings WHERE key = 'mysql_data_path'");
    expect(statements.at(-8)).toMatch(/^CREATE TABLE IF NOT EXISTS schedules /);
    expect(statements.slice(-7)).toEqual([
      "ALTER TABLE backups ADD COLUMN databases TEXT",
      "ALTER TABLE backups ADD COLUMN backup_type TEXT",
      "ALTER TABLE backups ADD COLUMN trigger_type TEXT DEFAULT 'manual'",
      "ALTER TABLE backups ADD COLUMN checksum TEXT",
      "ALTER TABLE backups ADD COLUMN is_verified INTEGER DEFAULT 0",
      "ALTER TABLE backups ADD COLUMN verification_message TEXT",
      "ALTER TABLE schedules ADD COLUMN backup_type TEXT DEFAULT 'sql'",
    ]);
  });

  it("seeds nothing for a store that has every key", async () => {
    bridge.on("plugin:sql|select", () => [{ key: "x", value: "y" }]);
    await getDb();
    expect(bridge.statements().filter((s) => s.startsWith("INSERT"))).toEqual([]);
  });

  it("brings the three tray and start rows together when run_on_startup is missing", async () => {
    bridge.on("plugin:sql|select", (args) => (String(args.query).includes("run_on_startup") ? [] : [{ key: "k" }]));
    await getDb();
    expect(bridge.statements().filter((s) => s.startsWith("INSERT"))).toEqual([
      "INSERT OR IGNORE INTO settings (key, value) VALUES ('run_on_startup', 'false'), ('minimize_to_tray', 'true'), ('start_minimized', 'false')",
    ]);
  });

  const migrationCases = [
    { error: "duplicate column name: databases", fails: false },
    { error: "database is locked", fails: true },
    { error: "database or disk is full", fails: true },
  ];
  it.each(migrationCases)("a migration failing with '$error' fails the preparation: $fails", async ({ error, fails }) => {
    bridge.on("plugin:sql|execute", (args) => {
      if (String(args.query).startsWith("ALTER TABLE")) throw error;
      return { rowsAffected: 0, lastInsertId: 0 };
    });
    if (fails) {
      await expect(getDb()).rejects.toBe(error);
      // The next caller tries again instead of receiving a half-migrated handle.
      bridge.reset();
      await expect(getDb()).resolves.toBeDefined();
    } else {
      await expect(getDb()).resolves.toBeDefined();
    }
  });
});

describe("records", () => {
  it("addBackup fills in the defaults, turns the flag into 1 or 0 and answers the new row's id", async () => {
    await getDb();
    bridge.lastInsertId = 41;
    const id = await addBackup({
      database_name: "shop",
      databases: "",
      backup_type: "",
      timestamp: "2026-01-02T03:04:05.678Z",
      file_size: 0,
      status: "Failed: x",
      file_path: "N/A",
    });
    const insert = bridge.statements().find((s) => s.startsWith("INSERT INTO backups"))!;
    expect(valuesOf(insert)).toEqual([
      "shop", null, "sql", "2026-01-02T03:04:05.678Z", 0, "Failed: x", "N/A", "manual", null, 0, null,
    ]);
    expect(id).toBe(42);
  });

  it.each([
    ["a lock through five tries", Array(5).fill("database is locked (SQLite error 5)"), "stored", 6],
    ["a shared-cache lock once", ["database table is locked (SQLite error 262)"], "stored", 2],
    ["a lock through every try", Array(6).fill("database is locked (SQLite error 5)"), "database is locked (SQLite error 5)", 6],
    ["a read-only store", ["attempt to write a readonly database (SQLite error 8)"], "attempt to write a readonly database (SQLite error 8)", 1],
  ])("addBackup tries its row again past %s, and only past a lock", async (_case, failures, outcome, tries) => {
    await getDb();
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    const left = [...failures];
    bridge.on("plugin:sql|execute", (args) => {
      if (String(args.query).startsWith("INSERT INTO backups") && left.length > 0) throw left.shift();
      return bridge.executed(args);
    });
    const record = { database_name: "shop", timestamp: "t", file_size: 1, status: "Success", file_path: "/b/shop.sql" };
    const answer = await addBackup(record).then(
      () => "stored",
      (error) => String(error),
    );
    expect(answer).toBe(outcome);
    expect(bridge.statements().filter((q) => q.startsWith("INSERT INTO backups"))).toHaveLength(tries);
    expect(warned).toHaveBeenCalledTimes(Math.min(failures.length, tries - 1));
  });

  it("addSchedule keeps Sunday as 0 and a missing backup type as NULL; updateSchedule names the row last", async () => {
    const schedule = { name: "n", databases: "a,b", frequency: "weekly", time: "02:00", day_of_week: 0, is_active: true };
    await addSchedule(schedule);
    await updateSchedule({ ...schedule, id: 7, is_active: false });
    const [insert, update] = bridge.statements().filter((s) => /^(INSERT INTO|UPDATE) schedules/.test(s));
    expect(valuesOf(insert)).toEqual(["n", "a,b", "weekly", "02:00", 0, null, null, 1]);
    expect(update).not.toContain("last_run");
    expect(bridge.calls.filter((c) => c.args.query === update)[0].args.values).toEqual([
      "n", "a,b", "weekly", "02:00", 0, null, null, 0, 7,
    ]);
  });

  it("counts every spelling of an active schedule", async () => {
    await getDb();
    const values = [1, "1", true, "TRUE", "True", 0, "0", false, null, 2, "yes"];
    bridge.on("plugin:sql|select", () => values.map((is_active) => ({ is_active })));
    expect(await getActiveSchedulesCount()).toBe(5);
    bridge.on("plugin:sql|select", () => ({ not: "a list" }));
    expect(await getActiveSchedulesCount()).toBe(0);
  });

  it("answers 0 and says why on the console when the count fails", async () => {
    await getDb();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.on("plugin:sql|select", () => {
      throw "no such table: schedules";
    });
    expect(await getActiveSchedulesCount()).toBe(0);
    expect(log).toHaveBeenCalledWith("Error getting active schedules count:", "no such table: schedules");
  });
});

describe("a store that cannot be written or was deleted", () => {
  beforeEach(() => useStoreHealth.setState({ failures: {} }));
  const trouble = () => storeTrouble(useStoreHealth.getState().failures);

  it("reads the history of a read-only store, leaves its layout alone and says that changes cannot be stored", async () => {
    bridge.on("plugin:sql|select", (args) =>
      args.query === "PRAGMA query_only" ? [{ query_only: 1 }] : [{ id: 3, database_name: "shop", is_verified: 1 }],
    );
    const rows = await getBackups();
    expect(rows).toEqual([{ id: 3, database_name: "shop", is_verified: true }]);
    expect(bridge.calls.filter((c) => c.cmd === "plugin:sql|execute")).toEqual([]);
    expect(trouble()).toBe(`The backup store (backups.db) can be read, but changes to it cannot be stored: ${READ_ONLY_REASON}`);
  });

  const gone = "/data/backups.db was deleted or replaced while the program was running";
  it.each([
    ["a read", "plugin:sql|select", () => getBackups()],
    ["a write", "plugin:sql|execute", () => addBackup({ database_name: "shop", timestamp: "t", file_size: 1, status: "Success", file_path: "/b" })],
  ])("tells the layout, as for a store that cannot be opened, when %s finds the store deleted", async (_case, cmd, use) => {
    await getDb();
    expect(trouble()).toBeNull();
    bridge.on(cmd, () => {
      throw gone;
    });
    await expect(use()).rejects.toBe(gone);
    expect(trouble()).toBe(`The backup store (backups.db) could not be opened: ${gone}`);
  });

  it("tells the layout when the sidebar's count finds the store deleted", async () => {
    await getDb();
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.on("plugin:sql|select", () => {
      throw gone;
    });
    expect(await getActiveSchedulesCount()).toBe(0);
    expect(trouble()).toBe(`The backup store (backups.db) could not be opened: ${gone}`);
  });
});
