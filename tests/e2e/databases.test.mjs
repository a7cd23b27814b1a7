import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, recordCalls, startHost, until, waitForPreparedStore } from "./harness.mjs";
import { dropDatabases, mysql, quoteName, server, uniqueName } from "./mariadb.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const unique = (tag) => uniqueName(`dbp_${tag}_`);

function createDatabase(name, { tables = 1, engine = "InnoDB" } = {}) {
  mysql(`CREATE DATABASE ${quoteName(name)}`);
  for (let i = 1; i <= tables; i++) {
    mysql(
      `CREATE TABLE t${i} (id INT PRIMARY KEY, label VARCHAR(40)) ENGINE=${engine}; ` +
        `INSERT INTO t${i} VALUES (1, 'one'), (2, 'two ${name}')`,
      name,
    );
  }
}

const FIXED = "2026-12-14T15:07:09.123Z";
const FIXED_TEXT = "2026-12-14T15-07-09-123Z";

/**
 * A test host whose store holds the server's connection and the given settings, and a Databases
 * page opened on it (under a fixed clock when `fixedTime` is given).
 */
async function openDatabases(context, settings, { fixedTime } = {}) {
  const host = await startHost();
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
  return { host, page, calls };
}

const row = (page, name) => page.locator(`[data-testid="database-row"][data-name="${name}"]`);

/** Lists the databases and opens the backup dialog for these names, ticked in this order. */
async function openBackupDialog(page, names) {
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

const historyRows = (host) => host.sql("SELECT * FROM backups ORDER BY id");
const newestRow = (host, label) =>
  until(() => host.sql(`SELECT * FROM backups WHERE database_name = '${label}' ORDER BY id DESC`)[0], `a row for ${label}`);
const toast = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text }).first().waitFor();

function freshFolder() {
  return mkdtempSync(join(process.env.TARNWICK_RUN_DIR ?? tmpdir(), "dbp-backups-"));
}

/** Every entry under a folder: relative path, kind, and the bytes of files. */
function tree(folder, prefix = "") {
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

describe("the manual backup from the Databases page", () => {
  it("backs up one database under the time text of the page's clock, typed connection, chosen folder", async () => {
    const db = unique("one");
    createDatabase(db, { tables: 2 });
    const folder = freshFolder();
    const context = await browser.newContext();
    const { host, page } = await openDatabases(context, { host: "localhost", port: "1", user: "nobody", password: "" }, { fixedTime: FIXED });
    try {
      // The connection values go in as a user types them; each is stored at once.
      await page.locator("#db-host").fill(server.host);
      await page.locator("#db-port").fill(String(server.port));
      await page.locator("#db-user").fill(server.user);
      await page.locator("#db-password").fill(server.password);
      await openBackupDialog(page, [db]);
      await toast(page, `Connected to ${server.host}`);

      const dialog = page.getByRole("dialog");
      assert.equal(await dialog.getByText(`Backing up ${db}`).count(), 1);
      await dialog.getByText("Destination folder is required").waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Start Backup" }).isDisabled(), true);
      await host.queueDialogAnswers([folder]);
      await dialog.getByRole("button", { name: "Choose destination folder" }).click();
      await dialog.locator(`#backup-destination[value='${folder}']`).waitFor();
      assert.equal(await dialog.getByText("Destination folder is required").count(), 0);
      await dialog.getByRole("button", { name: "Start Backup" }).click();

      const record = await newestRow(host, db);
      const file = join(folder, `${db}_${FIXED_TEXT}.sql`);
      assert.deepEqual(record, {
        id: record.id,
        database_name: db,
        databases: JSON.stringify([db]),
        backup_type: "sql",
        timestamp: FIXED,
        file_size: statSync(file).size,
        status: "Success",
        file_path: file,
        trigger_type: "manual",
        checksum: null,
        is_verified: 0,
        verification_message: null,
      });
      assert.match(readFileSync(file, "utf8"), /-- MariaDB dump/);
      await toast(page, `Backup of ${db} completed successfully.`);
      await dialog.waitFor({ state: "detached" });

      const settings = Object.fromEntries(host.sql("SELECT key, value FROM settings").map((r) => [r.key, r.value]));
      assert.deepEqual([settings.host, settings.port, settings.user, settings.backup_path], [server.host, String(server.port), "root", folder]);
    } finally {
      await context.close();
      await host.stop();
      dropDatabases(db);
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it("compresses a backup of two databases: gzip -t passes and the .sql is gone", async () => {
    const [a, b] = [unique("pair_b"), unique("pair_a")];
    createDatabase(a);
    createDatabase(b);
    const folder = freshFolder();
    const context = await browser.newContext();
    const { host, page } = await openDatabases(context, { backup_path: folder, compress_backups: "true" });
    try {
      await openBackupDialog(page, [a, b]);
      const dialog = page.getByRole("dialog");
      assert.equal(await dialog.getByText("Backing up 2 databases").count(), 1);
      assert.equal(await dialog.getByRole("button", { name: "Raw Copy" }).isDisabled(), true);
      assert.equal(await dialog.getByRole("checkbox").getAttribute("data-state"), "checked");
      await dialog.getByRole("button", { name: "Start Backup" }).click();

      const record = await newestRow(host, "2 Databases");
      assert.equal(record.status, "Success");
      assert.equal(record.databases, JSON.stringify([a, b]));
      assert.match(record.file_path, new RegExp(`^${folder}/batch_2_dbs_\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d-\\d{3}Z\\.sql\\.gz$`));
      assert.equal(record.file_size, statSync(record.file_path).size);
      execFileSync("gzip", ["-t", record.file_path]);
      assert.equal(existsSync(record.file_path.slice(0, -3)), false);
      const dump = execFileSync("gzip", ["-dc", record.file_path], { encoding: "utf8" });
      for (const name of [a, b]) assert.match(dump, new RegExp(`CREATE DATABASE .*\`${name}\``));
      await toast(page, "Backup of 2 databases completed successfully.");
      // A good backup clears the selection.
      assert.equal(await page.getByText(/^Backup Selected/).count(), 0);
    } finally {
      await context.close();
      await host.stop();
      dropDatabases(a);
      dropDatabases(b);
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it("copies a database's folder raw, byte for byte, without compression or verification", async () => {
    const db = unique("raw");
    createDatabase(db, { tables: 2, engine: "MyISAM" });
    mysql("FLUSH TABLES");
    const [[dataDir]] = mysql("SELECT @@datadir");
    const source = join(dataDir, db);
    // Subfolders, an empty one too, come along.
    mkdirSync(join(source, "extra", "empty"), { recursive: true });
    writeFileSync(join(source, "extra", "notes.bin"), randomBytes(70_000));
    const folder = freshFolder();
    const context = await browser.newContext();
    const { host, page, calls } = await openDatabases(context, {
      backup_path: folder,
      mysql_data_path: dataDir,
      compress_backups: "true",
      auto_verify: "true",
    });
    try {
      await openBackupDialog(page, [db]);
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("button", { name: "Raw Copy" }).click();
      await dialog.getByText("Raw mode performs a fast directory copy. Ensure the database is not in active use for best consistency.").waitFor();
      assert.equal(await dialog.getByText("Compress with Gzip (.gz)").count(), 0);
      await dialog.getByRole("button", { name: "Start Backup" }).click();

      const record = await newestRow(host, db);
      assert.equal(record.status, "Success");
      assert.equal(record.backup_type, "raw");
      assert.match(record.file_path, new RegExp(`^${folder}/RAW_${db}_[\\dTZ-]+$`));
      assert.deepEqual(tree(record.file_path), tree(source));
      assert.ok(tree(source).some(([name]) => name.endsWith(".MYD")));
      assert.equal(record.file_size, statSync(record.file_path).size);
      await toast(page, `Raw backup of ${dataDir}/${db} completed successfully.`);
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(readdirSync(folder), [record.file_path.slice(folder.length + 1)]);
      const commands = calls.map((c) => c.cmd);
      assert.ok(commands.includes("run_raw_backup"));
      assert.ok(!commands.includes("verify_backup") && !commands.includes("compress_file"));
      assert.equal(await page.getByText("Starting automatic integrity verification...").count(), 0);
    } finally {
      await context.close();
      await host.stop();
      rmSync(join(source, "extra"), { recursive: true, force: true });
      dropDatabases(db);
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it("verifies each new SQL backup on its own row: one database passes, two are refused", async () => {
    const db = unique("verify");
    const [a, b] = [unique("verify_a"), unique("verify_b")];
    createDatabase(db, { tables: 3 });
    createDatabase(a);
    createDatabase(b);
    const folder = freshFolder();
    const context = await browser.newContext();
    const { host, page } = await openDatabases(context, { backup_path: folder, auto_verify: "true", compress_backups: "true" });
    try {
      await openBackupDialog(page, [db]);
      await page.getByRole("dialog").getByRole("button", { name: "Start Backup" }).click();
      await toast(page, "Starting automatic integrity verification...");
      const verified = await until(() => {
        const r = host.sql(`SELECT * FROM backups WHERE database_name = '${db}'`)[0];
        return r?.verification_message && r;
      }, "the verification stored");
      assert.equal(verified.is_verified, 1);
      assert.equal(verified.verification_message, "Verification successful. Restored 3 tables.");
      assert.match(verified.file_path, /\.sql\.gz$/);
      await toast(page, "Auto-Verify: Verification successful. Restored 3 tables.");
      await page.getByRole("dialog").waitFor({ state: "detached" });

      await openBackupDialog(page, [a, b]);
      await page.getByRole("dialog").getByRole("button", { name: "Start Backup" }).click();
      const refused = await until(() => {
        const r = host.sql("SELECT * FROM backups WHERE database_name = '2 Databases'")[0];
        return r?.verification_message && r;
      }, "the refusal stored");
      assert.equal(refused.status, "Success");
      assert.equal(refused.is_verified, 0);
      assert.match(refused.verification_message, /^Verification failed during restore: the backup selects or creates databases of its own/);
      await toast(page, `Auto-Verify: ${refused.verification_message}`);
      // The first row kept its own result.
      const first = host.sql(`SELECT is_verified, verification_message FROM backups WHERE id = ${verified.id}`)[0];
      assert.deepEqual(first, { is_verified: 1, verification_message: "Verification successful. Restored 3 tables." });
      assert.equal(historyRows(host).length, 2);
    } finally {
      await context.close();
      await host.stop();
      dropDatabases(db, a, b);
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe("a manual backup that fails", () => {
  const CASES = [
    {
      name: "a database dropped between the listing and the backup",
      settings: () => ({}),
      beforeStart: (db) => dropDatabases(db),
      reason: /^mysqldump: Got error: 1049: .*Unknown database/,
    },
    {
      name: "a backup folder that does not exist",
      settings: (folder) => ({ backup_path: join(folder, "missing") }),
      reason: /mysqldump: Can't create\/write to file .*Errcode: 2/,
    },
    {
      name: "a folder where the .gz file should go",
      settings: () => ({ compress_backups: "true" }),
      beforeStart: (db, folder) => mkdirSync(join(folder, `${db}_${FIXED_TEXT}.sql.gz`)),
      reason: /^Failed to create destination file: /,
      keeps: (db) => `${db}_${FIXED_TEXT}.sql`,
    },
  ];

  for (const c of CASES) {
    it(`${c.name}: the error toast, a failed row, the dialog stays`, async () => {
      const db = unique("fail");
      createDatabase(db);
      const folder = freshFolder();
      const context = await browser.newContext();
      const { host, page } = await openDatabases(context, { backup_path: folder, ...c.settings(folder) }, { fixedTime: FIXED });
      try {
        await openBackupDialog(page, [db]);
        c.beforeStart?.(db, folder);
        const dialog = page.getByRole("dialog");
        await dialog.getByRole("button", { name: "Start Backup" }).click();

        const record = await newestRow(host, db);
        const reason = record.status.slice("Failed: ".length);
        assert.ok(record.status.startsWith("Failed: "), record.status);
        assert.match(reason, c.reason);
        assert.deepEqual([record.file_path, record.file_size, record.backup_type, record.databases, record.timestamp],
          ["N/A", 0, "sql", JSON.stringify([db]), FIXED]);
        const shown = page.locator("[data-sonner-toast]").filter({ hasText: "Backup failed: " }).first();
        await shown.waitFor();
        assert.equal((await shown.textContent()).trim(), `Backup failed: ${reason}`.trim());
        // The dialog stays for another try, its button ready again.
        await dialog.getByRole("button", { name: "Start Backup", disabled: false }).waitFor();
        if (c.keeps) assert.match(readFileSync(join(folder, c.keeps(db)), "utf8"), /-- MariaDB dump/);
        assert.equal(historyRows(host).length, 1);
      } finally {
        await context.close();
        await host.stop();
        dropDatabases(db);
        rmSync(folder, { recursive: true, force: true });
      }
    });
  }
});
