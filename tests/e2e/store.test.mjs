import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { DEFAULT_ROWS, launchBrowser, openPage, settingsRows, sqlite, until, waitForPreparedStore, withHost } from "./harness.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const tables = (host) =>
  host.sql("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name").map((r) => r.name);
// Failures of the store's preparation, reads or writes as the pages report them.
const storeErrors = (page) =>
  page.consoleLines.filter((l) => /settings store|sync settings|schedules count|pageerror/.test(l));
const columns = (host, table) => host.sql(`PRAGMA table_info(${table})`).map((c) => c.name);

const BACKUP_COLUMNS = [
  "id", "database_name", "databases", "backup_type", "timestamp", "file_size", "status", "file_path",
  "trigger_type", "checksum", "is_verified", "verification_message",
];
const SCHEDULE_COLUMNS = [
  "id", "name", "databases", "frequency", "time", "day_of_week", "day_of_month", "backup_type", "is_active", "last_run",
];

describe("the local store", () => {
  it("is created on first start with the three tables and exactly the twelve default rows", async () => {
    await withHost({ browser }, async (host, context) => {
      const page = await openPage(context, host.url("/"));
      await waitForPreparedStore(page);
      assert.deepEqual(tables(host), ["backups", "schedules", "settings"]);
      assert.deepEqual(columns(host, "backups"), BACKUP_COLUMNS);
      assert.deepEqual(columns(host, "schedules"), SCHEDULE_COLUMNS);
      assert.deepEqual(settingsRows(host), DEFAULT_ROWS);
      assert.deepEqual(host.sql("SELECT count(*) AS n FROM backups")[0].n + host.sql("SELECT count(*) AS n FROM schedules")[0].n, 0);
      assert.deepEqual(storeErrors(page), []);
    });
  });

  it("upgrades an older store: later columns appended, missing keys added, nothing else re-added", async () => {
    await withHost({
      browser,
      prepare(path) {
        sqlite(path, `
          CREATE TABLE backups (id INTEGER PRIMARY KEY AUTOINCREMENT, database_name TEXT NOT NULL,
            timestamp TEXT NOT NULL, file_size INTEGER NOT NULL, status TEXT NOT NULL, file_path TEXT NOT NULL);
          INSERT INTO backups (database_name, timestamp, file_size, status, file_path)
            VALUES ('shop', '2024-05-01T10:00:00.000Z', 1234, 'Success', '/b/shop.sql');
          CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);
          INSERT INTO settings (key, value) VALUES ('host', '127.0.0.1'), ('port', '3307'), ('password', ''),
            ('backup_path', '/b'), ('compress_backups', 'true');
          CREATE TABLE schedules (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, databases TEXT NOT NULL,
            frequency TEXT NOT NULL, time TEXT NOT NULL, day_of_week INTEGER, day_of_month INTEGER,
            is_active INTEGER DEFAULT 1, last_run TEXT);
          INSERT INTO schedules (name, databases, frequency, time) VALUES ('nightly', 'shop', 'daily', '02:00');`);
      },
    }, async (host, context) => {
      const page = await openPage(context, host.url("/"));
      await waitForPreparedStore(page);
      assert.deepEqual(columns(host, "backups"), [
        "id", "database_name", "timestamp", "file_size", "status", "file_path",
        "databases", "backup_type", "trigger_type", "checksum", "is_verified", "verification_message",
      ]);
      assert.deepEqual(host.sql("SELECT databases, backup_type, trigger_type, checksum, is_verified, verification_message FROM backups"), [
        { databases: null, backup_type: null, trigger_type: "manual", checksum: null, is_verified: 0, verification_message: null },
      ]);
      assert.deepEqual(columns(host, "schedules").at(-1), "backup_type");
      assert.deepEqual(host.sql("SELECT backup_type FROM schedules"), [{ backup_type: "sql" }]);
      // `user` was missing and stays missing; the four checked groups come in, in order.
      assert.deepEqual(settingsRows(host), [
        ["host", "127.0.0.1"], ["port", "3307"], ["password", ""], ["backup_path", "/b"], ["compress_backups", "true"],
        ["mysql_data_path", "C:\\ProgramData\\MySQL\\MySQL Server 8.0\\Data"],
        ["run_on_startup", "false"], ["minimize_to_tray", "true"], ["start_minimized", "false"],
        ["auto_verify", "false"], ["window_size_mode", "suitable"],
      ]);
      assert.deepEqual(storeErrors(page), []);

      // A second start finds a current store and changes nothing.
      const before = JSON.stringify([settingsRows(host), columns(host, "backups"), columns(host, "schedules")]);
      await page.reload();
      await waitForPreparedStore(page);
      assert.equal(JSON.stringify([settingsRows(host), columns(host, "backups"), columns(host, "schedules")]), before);
    });
  });

  it("is prepared by several pages at once without an error and with one row per key", async () => {
    await withHost({ browser }, async (host, context) => {
      const pages = await Promise.all([
        openPage(context, host.url("/")),
        openPage(context, host.url("/")),
        openPage(context, host.url("/splash", "splash")),
      ]);
      await Promise.all(pages.slice(0, 2).map(waitForPreparedStore));
      // The splash page has prepared the store once its sequence has begun. Each step shows for
      // less than a second, which a loaded machine can miss, so any step's text will do.
      const step = /^(Connecting to database services|Verifying security protocols|Loading backup configurations|Optimizing dashboard)\.\.\.$|^Ready$/;
      await pages[2].getByText(step).waitFor();
      assert.deepEqual(settingsRows(host), DEFAULT_ROWS);
      for (const page of pages) assert.deepEqual(storeErrors(page), []);
    });
  });

  it("fails the start, and says so, when a migration meets something other than a duplicate column", async () => {
    // A view named like a table: ALTER TABLE on it fails with another error than a duplicate column.
    await withHost({
      browser,
      prepare(path) {
        sqlite(path, `CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);
          CREATE TABLE real_backups (id INTEGER PRIMARY KEY, database_name TEXT NOT NULL, timestamp TEXT NOT NULL,
            file_size INTEGER NOT NULL, status TEXT NOT NULL, file_path TEXT NOT NULL);
          CREATE VIEW backups AS SELECT * FROM real_backups;`);
      },
    }, async (host, context) => {
      const page = await openPage(context, host.url("/"));
      const line = await until(
        () => page.consoleLines.find((l) => l.startsWith("Failed to initialize settings store:")),
        "the failed start on the console",
      );
      assert.match(line, /Cannot add a column to a view|cannot/i);
    });
  });
});
