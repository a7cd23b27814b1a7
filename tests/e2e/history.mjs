// A test host whose settings point at the run's test server, and history rows written into its
// store as the pages and the scheduler write them.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { DEFAULT_ROWS, startHost } from "./harness.mjs";
import { server } from "./mariadb.mjs";

const sqlText = (value) => (value === null || value === undefined ? "NULL" : `'${String(value).replaceAll("'", "''")}'`);

/**
 * A host whose settings point at the test server before the page first loads, so the settings
 * store starts with them; the password row holds the protected form, as the page writes it.
 */
export async function startWithServer({ password = server.password, dataPath = "" } = {}) {
  const host = await startHost();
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
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT); " +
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
