// The run's test MariaDB server, as the browser tests reach it: its connection values for the
// settings rows, and the client tool for setting up and inspecting databases.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

function serverEnv() {
  const port = Number(process.env.TARNWICK_TEST_MYSQL_PORT);
  const passwordFile = process.env.TARNWICK_TEST_MYSQL_PASSWORD_FILE;
  if (!port || !passwordFile) throw new Error("no test server: start one with scripts/test-mariadb and source its env");
  return { host: "127.0.0.1", port, user: "root", password: readFileSync(passwordFile, "utf8") };
}

export const server = serverEnv();

let counter = 0;
/** A database name of this test process alone: parallel tests share the server. */
export function uniqueName(prefix) {
  counter += 1;
  return `${prefix}${process.pid}x${counter}x${Math.random().toString(36).slice(2, 8)}`;
}

/** Runs statements with the client tool; rows come back as arrays of texts. */
export function mysql(sql, database) {
  const args = ["--no-defaults", "--default-character-set=utf8mb4", "-h", server.host, "-P", String(server.port), "-u", server.user, "-N", "-B", "-e", sql];
  if (database) args.push(database);
  const out = execFileSync("mariadb", args, { encoding: "utf8", env: { ...process.env, MYSQL_PWD: server.password } });
  return out
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => line.split("\t"));
}

export const quoteName = (name) => `\`${name.replaceAll("`", "``")}\``;

/** Row count and CHECKSUM TABLE of every table of a database, by table name. */
export function tableFigures(database) {
  const tables = mysql(`SELECT table_name FROM information_schema.tables WHERE table_schema = '${database}' ORDER BY table_name`).map(
    ([name]) => name,
  );
  return Object.fromEntries(
    tables.map((table) => {
      const [[rows]] = mysql(`SELECT COUNT(*) FROM ${quoteName(table)}`, database);
      const [[, checksum]] = mysql(`CHECKSUM TABLE ${quoteName(table)}`, database);
      return [table, { rows: Number(rows), checksum }];
    }),
  );
}

export function dropDatabases(...names) {
  mysql(names.map((name) => `DROP DATABASE IF EXISTS ${quoteName(name)};`).join(" "));
}

/**
 * A PATH of links to the client tools alone, as an installation without a server program has it:
 * verification then uses a sandbox database on the live server.
 */
export function clientToolsOnlyPath() {
  const folder = mkdtempSync(join(process.env.TARNWICK_RUN_DIR ?? tmpdir(), "client-tools-"));
  for (const name of ["mysql", "mysqldump"]) {
    const found = (process.env.PATH ?? "")
      .split(":")
      .filter((dir) => dir.startsWith("/"))
      .map((dir) => join(dir, name))
      .find((path) => existsSync(path));
    if (found) symlinkSync(found, join(folder, name));
  }
  return folder;
}
