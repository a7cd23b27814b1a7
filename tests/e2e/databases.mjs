// What the Databases page's browser tests share: databases of their own on the test server, a
// test host whose store holds the server's connection, and the steps to a backup dialog.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage, recordCalls, until, waitForPreparedStore, withHost } from "./harness.mjs";
import { dropDatabases, mysql, quoteName, server, uniqueName } from "./mariadb.mjs";
export const unique = (tag) => uniqueName(`dbp_${tag}_`);

export function createDatabase(name, { tables = 1, engine = "InnoDB" } = {}) {
  mysql(`CREATE DATABASE ${quoteName(name)}`);
  for (let i = 1; i <= tables; i++) {
    mysql(
      `CREATE TABLE t${i} (id INT PRIMARY KEY, label VARCHAR(40)) ENGINE=${engine}; ` +
        `INSERT INTO t${i} VALUES (1, 'one'), (2, 'two ${name}')`,
      name,
    );
  }
}

export const FIXED = "2026-12-14T15:07:09.123Z";
export const FIXED_TEXT = "2026-12-14T15-07-09-123Z";

/**
 * Gives the host's store the server's connection and the given settings, and opens a Databases
 * page on it (under a fixed clock when `fixedTime` is given).
 */
export async function openDatabases(host, context, settings, { fixedTime } = {}) {
  const first = await openPage(context, host.url("/"));
  await waitForPreparedStore(first);
  await first.close();
  const { ok: password } = await host.invoke("protect_password", { plain: server.password });
  const rows = { host: server.host, port: String(server.port), user: server.user, password, ...settings };
  for (const [key, value] of Object.entries(rows)) {
    host.sql(`UPDATE settings SET value = '${value.replaceAll("'", "''")}' WHERE key = '${key}'`);
  }
  let calls;
  const page = await openPage(context, host.url("/databases"), {
    beforeLoad: async (p) => {
      calls = recordCalls(p);
      if (fixedTime) await p.clock.setFixedTime(new Date(fixedTime));
    },
  });
  await page.locator(`#db-port[value='${rows.port}']`).waitFor();
  return { page, calls };
}

export const row = (page, name) => page.locator(`[data-testid="database-row"][data-name="${name}"]`);

/** Lists the databases and opens the backup dialog for these names, ticked in this order. */
export async function openBackupDialog(page, names) {
  await page.getByRole("button", { name: "Check Databases" }).click();
  for (const name of names) await row(page, name).waitFor();
  if (names.length === 1) {
    await row(page, names[0]).getByRole("button", { name: "Backup", exact: true }).click();
  } else {
    for (const name of names) await row(page, name).getByRole("checkbox").click();
    await page.getByRole("button", { name: `Backup Selected (${names.length})` }).click();
  }
  await page.getByRole("dialog").waitFor();
}

export const historyRows = (host) => host.sql("SELECT * FROM backups ORDER BY id");
export const newestRow = (host, label) =>
  until(() => host.sql(`SELECT * FROM backups WHERE database_name = '${label}' ORDER BY id DESC`)[0], `a row for ${label}`);
export const toast = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text }).first().waitFor();

export function freshFolder() {
  return mkdtempSync(join(process.env.TARNWICK_RUN_DIR ?? tmpdir(), "dbp-backups-"));
}

/** Every entry under a folder: relative path, kind, and the bytes of files. */
export function tree(folder, prefix = "") {
  const entries = [];
  for (const name of readdirSync(join(folder, prefix)).sort()) {
    const relative = join(prefix, name);
    const full = join(folder, relative);
    if (statSync(full).isDirectory()) {
      entries.push([relative, "folder"], ...tree(folder, relative));
    } else {
      entries.push([relative, readFileSync(full).toString("base64")]);
    }
  }
  return entries;
}

/** Backups that fail; each leaves the error toast, a failed row and the dialog. */
export const FAILURES = [
  {
    name: "a database dropped between the listing and the backup",
    settings: () => ({}),
    beforeStart: (db) => dropDatabases(db),
    reason: /^mysqldump: Got error: 1049: .*Unknown database/,
  },
  {
    name: "a backup folder that does not exist",
    settings: (folder) => ({ backup_path: join(folder, "missing") }),
    // The program creates the dump's file itself, so the answer is its own, not the tool's.
    reason: /^Could not create the backup file .*missing\/.*\.sql: No such file or directory \(os error 2\)$/,
  },
];

/**
 * Compressions that fail after a whole dump: the dump stays and is recorded as a good backup, as
 * the scheduler records it, and the error toast says why the compression failed.
 */
export const COMPRESSION_FAILURES = [
  {
    name: "a folder where the .gz file should go",
    beforeStart: (db, folder) => mkdirSync(join(folder, `${db}_${FIXED_TEXT}.sql.gz`)),
    reason: /^Failed to create destination file: /,
  },
  {
    // A real full disk: about 830 KB of SQL fits in a 1 MiB tmpfs, its 450 KB of gzip does not.
    name: "a backup folder that fills up during the compression (a 1 MiB tmpfs)",
    mount: true,
    beforeStart: (db, folder) => {
      mysql("CREATE TABLE h (id INT PRIMARY KEY, v VARCHAR(64)); INSERT INTO h SELECT seq, SHA2(seq, 256) FROM seq_1_to_11000", db);
      execFileSync("mount", ["-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", folder]);
    },
    reason: /No space left on device/,
  },
];

/** Whether this machine lets a test mount a tmpfs (as root). */
export function canMount() {
  const probe = mkdtempSync(join(process.env.TARNWICK_RUN_DIR ?? tmpdir(), "dbp-mount-"));
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=64k", "tmpfs", probe], { stdio: "ignore" });
    execFileSync("umount", [probe]);
    return true;
  } catch {
    return false;
  } finally {
    rmSync(probe, { recursive: true, force: true });
  }
}

/** One backup of `COMPRESSION_FAILURES`, from the listing to its row of the kept dump. */
export async function keptBackup(browser, c) {
  const db = unique("kept");
  createDatabase(db);
  const folder = freshFolder();
  let mounted = false;
  try {
    await withHost({ browser }, async (host, context) => {
      const { page } = await openDatabases(host, context, { backup_path: folder, compress_backups: "true" }, { fixedTime: FIXED });
      await openBackupDialog(page, [db]);
      c.beforeStart(db, folder);
      mounted = Boolean(c.mount);
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("button", { name: "Start Backup" }).click();

      const record = await newestRow(host, db);
      const path = join(folder, `${db}_${FIXED_TEXT}.sql`);
      assert.deepEqual(
        [record.status, record.file_path, record.file_size, record.backup_type, record.databases, record.timestamp],
        ["Success", path, statSync(path).size, "sql", JSON.stringify([db]), FIXED],
      );
      const shown = page.locator("[data-sonner-toast]").filter({ hasText: "Compression failed: " }).first();
      await shown.waitFor();
      const told = (await shown.textContent()).trim();
      const kept = /^Compression failed: (.*)\. The uncompressed backup (.*) was kept\.$/.exec(told);
      assert.ok(kept, told);
      assert.equal(kept[2], path);
      assert.match(kept[1], c.reason);
      assert.doesNotMatch(kept[1], /^Compression failed/);
      // The whole dump, and no partial file of the compression.
      assert.match(readFileSync(path, "utf8"), /-- Dump completed/);
      assert.deepEqual(readdirSync(folder).filter((n) => n.endsWith(".part")), []);
      // The backup counts as made: the dialog closed.
      await dialog.waitFor({ state: "detached" });
      assert.equal(historyRows(host).length, 1);
    });
  } finally {
    if (mounted) execFileSync("umount", [folder]);
    dropDatabases(db);
    rmSync(folder, { recursive: true, force: true });
  }
}

/** One failing backup of `FAILURES`, from the listing to its failed row. */
export async function failedBackup(browser, c) {
  const db = unique("fail");
  createDatabase(db);
  const folder = freshFolder();
  try {
    await withHost({ browser }, async (host, context) => {
      const { page } = await openDatabases(host, context, { backup_path: folder, ...c.settings(folder) }, { fixedTime: FIXED });
      await openBackupDialog(page, [db]);
      c.beforeStart?.(db, folder);
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("button", { name: "Start Backup" }).click();

      const record = await newestRow(host, db);
      assert.ok(record.status.startsWith("Failed: "), record.status);
      const told = record.status.slice("Failed: ".length);
      assert.match(told, c.reason);
      assert.deepEqual([record.file_path, record.file_size, record.backup_type, record.databases, record.timestamp],
        ["N/A", 0, "sql", JSON.stringify([db]), FIXED]);
      const shown = page.locator("[data-sonner-toast]").filter({ hasText: "Backup failed: " }).first();
      await shown.waitFor();
      assert.equal((await shown.textContent()).trim(), `Backup failed: ${told}`.trim());
      // Nothing cut short stays under any name: no partial file, no dump of a failed one.
      assert.deepEqual(readdirSync(folder).filter((n) => n.endsWith(".part") || n.endsWith(".sql")), []);
      // The dialog stays for another try, its button ready again.
      await dialog.getByRole("button", { name: "Start Backup", disabled: false }).waitFor();
      assert.equal(historyRows(host).length, 1);
    });
  } finally {
    dropDatabases(db);
    rmSync(folder, { recursive: true, force: true });
  }
}
