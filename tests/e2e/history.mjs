// A test host whose settings point at the run's test server, and history rows written into its
// store as the pages and the scheduler write them, and what the Backups page tests share.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before } from "node:test";
import { DEFAULT_ROWS, launchBrowser, openPage, startHost, storeTable, until, waitForPreparedStore, withHost } from "./harness.mjs";
import { mysql, quoteName, server } from "./mariadb.mjs";

const sqlText = (value) => (value === null || value === undefined ? "NULL" : `'${String(value).replaceAll("'", "''")}'`);

/**
 * A host whose settings point at the test server before the page first loads, so the settings
 * store starts with them; the password row holds the protected form, as the page writes it.
 */
export async function startWithServer({ password = server.password, dataPath = "", env = {} } = {}) {
  const host = await startHost({ env });
  const protectedPassword = (await host.invoke("protect_password", { plain: password })).ok;
  const values = {
    ...Object.fromEntries(DEFAULT_ROWS),
    host: server.host,
    port: String(server.port),
    user: server.user,
    password: protectedPassword,
    mysql_data_path: dataPath,
  };
  host.sql(
    `${storeTable("settings")} ` +
      Object.entries(values)
        .map(([key, value]) => `INSERT INTO settings (key, value) VALUES (${sqlText(key)}, ${sqlText(value)});`)
        .join(" "),
  );
  host.folder = join(host.dataDir, "..", "files");
  mkdirSync(host.folder, { recursive: true });
  return host;
}

/** Writes one history row as a backup of the page or the scheduler would; answers its id. */
export function addRow(host, row) {
  const values = {
    databases: null,
    backup_type: "sql",
    timestamp: "2026-12-14T15:07:09.123Z",
    file_size: 2048,
    status: "Success",
    trigger_type: "manual",
    is_verified: 0,
    verification_message: null,
    ...row,
  };
  const columns = Object.keys(values);
  const [{ id }] = host.sql(
    `INSERT INTO backups (${columns.join(", ")}) VALUES (${columns.map((c) => sqlText(values[c])).join(", ")}) RETURNING id`,
  );
  return id;
}

/** Makes a database with two tables whose contents the checksums can tell apart. */
export function makeDatabase(name) {
  mysql(
    `CREATE DATABASE ${quoteName(name)} CHARACTER SET utf8mb4; USE ${quoteName(name)};
     CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(40), price DECIMAL(8,2));
     INSERT INTO items SELECT seq, MD5(seq), seq / 3 FROM seq_1_to_700;
     CREATE TABLE notes (id INT AUTO_INCREMENT PRIMARY KEY, body TEXT);
     INSERT INTO notes (body) VALUES ('it''s "quoted" \\\\ back'), ('ünïcødé ✓'), (NULL);`,
  );
}

/** A dump made by the program's own command, as a manual backup makes it. */
export async function dumpOf(host, databases, file) {
  const answer = await host.invoke("run_backup", { ...server, databases, destPath: file });
  assert.ok(answer.ok, JSON.stringify(answer));
  return file;
}

export const toast = (page, text) => page.locator("[data-sonner-toast]", { hasText: text });
export const row = (page, id) => page.locator(`[data-testid="history-row"][data-id="${id}"]`);

/** Opens the page; `rows` makes history rows once the page has made the table, then refreshes. */
export async function openBackups(host, context, rows = () => {}) {
  const page = await openPage(context, host.url("/backups"));
  await page.getByRole("heading", { name: "Backup History" }).waitFor();
  await waitForPreparedStore(page);
  const made = await rows();
  await page.getByRole("button", { name: "Refresh" }).click();
  await until(async () => (await page.getByTestId("history-row").count()) === host.sql("SELECT id FROM backups").length, "the rows");
  return { page, ...made };
}

/**
 * One browser for the test file; the answer runs a test's body with a host of its own and a
 * context in a fixed locale and zone, and cleans both up.
 */
export function withBrowserHost() {
  let browser;
  before(async () => (browser = await launchBrowser()));
  after(() => browser?.close());
  const context = { locale: "en-GB", timezoneId: "Europe/Berlin" };
  return (options, body) => withHost({ ...options, browser, context, start: startWithServer }, body);
}
