import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, recordCalls, until, waitForPreparedStore } from "./harness.mjs";
import { addRow, startWithServer } from "./history.mjs";
import { dropDatabases, mysql, quoteName, server, tableFigures, uniqueName } from "./mariadb.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const NOT_FOUND = "لم يتم العثور على ملف النسخة الاحتياطية. قد يكون قد تم حذفه أو نقله.";
const BAD_FORMAT = "تنسيق ملف النسخة الاحتياطية غير صالح.";

/** Makes a database with two tables whose contents the checksums can tell apart. */
function makeDatabase(name) {
  mysql(
    `CREATE DATABASE ${quoteName(name)} CHARACTER SET utf8mb4; USE ${quoteName(name)};
     CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(40), price DECIMAL(8,2));
     INSERT INTO items SELECT seq, MD5(seq), seq / 3 FROM seq_1_to_700;
     CREATE TABLE notes (id INT AUTO_INCREMENT PRIMARY KEY, body TEXT);
     INSERT INTO notes (body) VALUES ('it''s "quoted" \\\\ back'), ('ünïcødé ✓'), (NULL);`,
  );
}

/** A dump made by the program's own command, as a manual backup makes it. */
async function dumpOf(host, databases, file) {
  const answer = await host.invoke("run_backup", { ...server, databases, destPath: file });
  assert.ok(answer.ok, JSON.stringify(answer));
  return file;
}

const toast = (page, text) => page.locator("[data-sonner-toast]", { hasText: text });
const row = (page, id) => page.locator(`[data-testid="history-row"][data-id="${id}"]`);

/** Opens the page; `rows` makes history rows once the page has made the table, then refreshes. */
async function openBackups(host, context, rows = () => {}) {
  const page = await openPage(context, host.url("/backups"));
  await page.getByRole("heading", { name: "Backup History" }).waitFor();
  await waitForPreparedStore(page);
  const made = await rows();
  await page.getByRole("button", { name: "Refresh" }).click();
  await until(async () => (await page.getByTestId("history-row").count()) === host.sql("SELECT id FROM backups").length, "the rows");
  return { page, ...made };
}

async function withHost(options, body) {
  const host = await startWithServer(options);
  const context = await browser.newContext({ locale: "en-GB", timezoneId: "Europe/Berlin" });
  try {
    await body(host, context);
  } finally {
    await context.close();
    await host.stop();
  }
}

describe("the Backups page", () => {
  it("verifies from the history: a good dump, a missing file, and a refused login", async () => {
    const db = uniqueName("verify");
    makeDatabase(db);
    try {
      await withHost({}, async (host, context) => {
        const file = await dumpOf(host, [db], join(host.folder, `${db}.sql`));
        const { page, good, missing } = await openBackups(host, context, () => ({
          good: addRow(host, { database_name: db, databases: JSON.stringify([db]), file_path: file }),
          missing: addRow(host, { database_name: db, databases: JSON.stringify([db]), file_path: join(host.folder, "gone.sql") }),
        }));

        await row(page, good).getByTitle("Verify Integrity").click();
        await toast(page, "Verification successful. Restored 2 tables.").waitFor();
        assert.equal(await toast(page, "Verification successful.").getAttribute("data-type"), "success");
        const stored = (id) => host.sql(`SELECT is_verified, verification_message FROM backups WHERE id = ${id}`)[0];
        assert.deepEqual(stored(good), { is_verified: 1, verification_message: "Verification successful. Restored 2 tables." });
        await row(page, good).click();
        await page.getByTestId("health").filter({ hasText: "Verified Healthy" }).waitFor();

        // A file that cannot be loaded is a result, stored and shown, not a rejection.
        await row(page, missing).getByTitle("Verify Integrity").click();
        const failed = toast(page, "Verification failed during restore: Failed to open backup file:");
        await failed.waitFor();
        assert.equal(await failed.getAttribute("data-type"), "error");
        assert.equal(stored(missing).is_verified, 0);
        assert.match(stored(missing).verification_message, /^Verification failed during restore: Failed to open backup file: .*os error 2/);
        await row(page, missing).click();
        await page.getByTestId("health").filter({ hasText: "Verification Failed" }).waitFor();
      });

      // A refused login rejects the command: its text behind the page's prefix, nothing stored.
      await withHost({ password: "not the password" }, async (host, context) => {
        const file = await dumpOf(host, [db], join(host.folder, "a.sql"));
        const { page, id } = await openBackups(host, context, () => ({ id: addRow(host, { database_name: db, file_path: file }) }));
        await row(page, id).getByTitle("Verify Integrity").click();
        await toast(page, "Verification failed: Failed to create sandbox database:").waitFor();
        assert.deepEqual(host.sql(`SELECT is_verified, verification_message FROM backups WHERE id = ${id}`)[0], {
          is_verified: 0,
          verification_message: null,
        });
        assert.equal(await row(page, id).getByTitle("Verify Integrity").isEnabled(), true);
      });
    } finally {
      dropDatabases(db);
    }
  });

  it("deletes a backup's file and row, and leaves a raw folder on disk", async () => {
    await withHost({}, async (host, context) => {
      const file = join(host.folder, "shop_2026-12-14T15-07-09-123Z.sql");
      writeFileSync(file, "-- MariaDB dump\n");
      const folder = join(host.folder, "RAW_shop_2026-12-14T15-07-09-123Z");
      mkdirSync(folder);
      writeFileSync(join(folder, "db.opt"), "default-character-set=utf8mb4\n");
      const { page, sqlRow, rawRow, kept } = await openBackups(host, context, () => ({
        sqlRow: addRow(host, { database_name: "shop", file_path: file }),
        rawRow: addRow(host, { database_name: "shop_raw", backup_type: "raw", file_path: folder }),
        kept: addRow(host, { database_name: "blog", file_path: join(host.folder, "blog.sql") }),
      }));

      // Cancelling drops the pending row and deletes nothing.
      await row(page, sqlRow).getByTitle("Delete").click();
      await page.getByRole("alertdialog").getByText("This will permanently delete the backup file and its record.").waitFor();
      await page.getByRole("button", { name: "Cancel" }).click();
      await page.getByRole("alertdialog").waitFor({ state: "detached" });
      assert.ok(existsSync(file));

      for (const [id, name] of [[sqlRow, "shop"], [rawRow, "shop_raw"]]) {
        await row(page, id).getByTitle("Delete").click();
        await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
        await toast(page, `Backup record for ${name} deleted.`).waitFor();
        await row(page, id).waitFor({ state: "detached" });
      }
      assert.equal(existsSync(file), false);
      assert.deepEqual(readdirSync(folder), ["db.opt"]);
      assert.deepEqual(host.sql("SELECT id FROM backups").map((r) => r.id), [kept]);
      assert.ok(page.consoleLines.some((line) => line.startsWith("Physical file could not be deleted or was already missing:")));
    });
  });

  it("restores from the history: one database, a row of two, and a raw copy without the file check", async () => {
    const [one, first, second] = [uniqueName("one"), uniqueName("first"), uniqueName("second")];
    for (const name of [one, first, second]) makeDatabase(name);
    mysql(`DELETE FROM items WHERE id > 650`, second);
    const dataPath = join(tmpdir(), uniqueName("datapath"));
    mkdirSync(dataPath);
    try {
      await withHost({ dataPath }, async (host, context) => {
        const figures = Object.fromEntries([one, first, second].map((name) => [name, tableFigures(name)]));
        const oneFile = await dumpOf(host, [one], join(host.folder, `${one}.sql`));
        const twoFile = await dumpOf(host, [first, second], join(host.folder, "batch_2_dbs.sql"));
        const rawFolder = join(host.folder, `RAW_${one}`);
        mkdirSync(join(rawFolder, "sub"), { recursive: true });
        writeFileSync(join(rawFolder, "sub", "t.frm"), "raw bytes");
        dropDatabases(one, first, second);
        const { page, oneRow, twoRow, rawRow } = await openBackups(host, context, () => ({
          oneRow: addRow(host, { database_name: one, databases: JSON.stringify([one]), file_path: oneFile }),
          twoRow: addRow(host, { database_name: "2 Databases", databases: JSON.stringify([first, second]), file_path: twoFile }),
          rawRow: addRow(host, { database_name: one, backup_type: "raw", file_path: rawFolder }),
        }));
        const calls = recordCalls(page);
        const restore = async (id, answer) => {
          await row(page, id).getByTitle("Restore").click();
          const confirmation = page.getByRole("alertdialog");
          await confirmation.getByText("This will overwrite the current data in").waitFor();
          await confirmation.getByRole("button", { name: "Restore Now" }).click();
          await toast(page, answer).waitFor();
          await confirmation.waitFor({ state: "detached" });
        };

        await restore(oneRow, `Restore of ${one} completed successfully.`);
        assert.deepEqual(tableFigures(one), figures[one]);
        await restore(twoRow, `Restore of ${first} completed successfully.`);
        assert.deepEqual(tableFigures(first), figures[first]);
        assert.deepEqual(tableFigures(second), figures[second]);
        assert.equal(mysql("SHOW DATABASES LIKE '2 Databases'").length, 0);
        await restore(rawRow, `Raw restore of ${one} completed successfully.`);
        assert.equal(readFileSync(join(dataPath, one, "sub", "t.frm"), "utf8"), "raw bytes");

        const sent = calls.filter((c) => c.cmd === "validate_backup_file" || c.cmd === "run_restore");
        assert.deepEqual(
          sent.map((c) => [c.cmd, c.args.filePath, c.args.dbName]),
          [
            ["validate_backup_file", join(host.folder, `${one}.sql`), undefined],
            ["run_restore", join(host.folder, `${one}.sql`), one],
            ["validate_backup_file", join(host.folder, "batch_2_dbs.sql"), undefined],
            ["run_restore", join(host.folder, "batch_2_dbs.sql"), first],
            ["run_restore", rawFolder, one],
          ],
        );
        assert.deepEqual(Object.keys(sent[1].args), ["host", "port", "user", "password", "dbName", "filePath", "mysqlDataPath"]);
        assert.equal(sent[4].args.mysqlDataPath, dataPath);
        // A restore writes no history row.
        assert.equal(host.sql("SELECT COUNT(*) AS n FROM backups")[0].n, 3);
      });
    } finally {
      dropDatabases(one, first, second);
      rmSync(dataPath, { recursive: true, force: true });
    }
  });

  it("refuses a history restore of a file without a dump marker and of a missing file", async () => {
    const target = uniqueName("refused");
    try {
      await withHost({}, async (host, context) => {
        const plain = join(host.folder, "notes.sql");
        writeFileSync(plain, "CREATE TABLE t (id INT);\n");
        const { page, cases } = await openBackups(host, context, () => ({
          cases: [
            { id: addRow(host, { database_name: target, file_path: plain }), text: `خطأ: ${BAD_FORMAT}` },
            { id: addRow(host, { database_name: target, file_path: join(host.folder, "gone.sql") }), text: `خطأ: ${NOT_FOUND}` },
          ],
        }));
        const calls = recordCalls(page);
        for (const { id, text } of cases) {
          await row(page, id).getByTitle("Restore").click();
          await page.getByRole("button", { name: "Restore Now" }).click();
          const shown = toast(page, text);
          await shown.waitFor();
          assert.equal(await shown.getAttribute("data-type"), "error");
          await page.getByRole("alertdialog").waitFor({ state: "detached" });
        }
        assert.deepEqual(calls.map((c) => c.cmd).filter((cmd) => cmd === "run_restore"), []);
        assert.equal(mysql(`SHOW DATABASES LIKE '${target}'`).length, 0);
      });
    } finally {
      dropDatabases(target);
    }
  });

  it("refuses a history restore of a dump that holds a client command", { todo: "until restores refuse client commands" }, async () => {
    const target = uniqueName("command");
    const marker = join(tmpdir(), uniqueName("ran"));
    try {
      await withHost({}, async (host, context) => {
        const command = join(host.folder, "command.sql");
        writeFileSync(command, `-- MariaDB dump 10.19\nCREATE TABLE t (id INT);\n\\! touch ${marker}\n`);
        const { page, id } = await openBackups(host, context, () => ({ id: addRow(host, { database_name: target, file_path: command }) }));
        await row(page, id).getByTitle("Restore").click();
        await page.getByRole("button", { name: "Restore Now" }).click();
        await page.getByRole("alertdialog").waitFor({ state: "detached" });
        assert.equal(existsSync(marker), false, "the client command ran");
        await toast(page, "خطأ: The backup holds the client command \\! and was not loaded").waitFor();
      });
    } finally {
      dropDatabases(target);
      rmSync(marker, { force: true });
    }
  });

  it("restores an external file and a raw folder through the choosers, keeping the values of a failed one", async () => {
    const name = uniqueName("ext");
    makeDatabase(name);
    const typed = uniqueName("typed");
    const dataPath = join(tmpdir(), uniqueName("datapath"));
    mkdirSync(dataPath);
    try {
      await withHost({ dataPath }, async (host, context) => {
        const figures = tableFigures(name);
        const file = await dumpOf(host, [name], join(host.folder, `${name}_2026-12-14T15-07-09-123Z.sql`));
        dropDatabases(name);
        const broken = join(host.folder, "broken.sql");
        writeFileSync(broken, "THIS IS NOT SQL;\n");
        const folder = join(host.folder, `RAW_${name}`);
        mkdirSync(folder);
        writeFileSync(join(folder, "t.ibd"), "pages");

        const { page } = await openBackups(host, context);
        const calls = recordCalls(page);
        const dialog = page.getByRole("dialog");
        const targetField = dialog.getByPlaceholder("e.g. my_project_db");
        const sourceField = dialog.getByPlaceholder("No file/folder selected");
        await page.getByRole("button", { name: "Restore External File" }).click();
        assert.equal(await dialog.getByRole("button", { name: "Perform Restore" }).isDisabled(), true);

        // A typed target is kept; a failed restore keeps both values and the dialog.
        await targetField.fill(typed);
        await host.queueDialogAnswers([broken]);
        await dialog.getByRole("button", { name: "Select SQL File" }).click();
        await until(async () => (await sourceField.inputValue()) === broken, "the chosen file");
        await dialog.getByRole("button", { name: "Perform Restore" }).click();
        await toast(page, "Restore failed: ").waitFor();
        assert.deepEqual([await targetField.inputValue(), await sourceField.inputValue()], [typed, broken]);

        await targetField.fill("");
        await host.queueDialogAnswers([file]);
        await dialog.getByRole("button", { name: "Select SQL File" }).click();
        await until(async () => (await targetField.inputValue()) === name, "the target from the file name");
        await dialog.getByRole("button", { name: "Perform Restore" }).click();
        await toast(page, `Restore of ${name} completed successfully.`).waitFor();
        await dialog.waitFor({ state: "detached" });
        assert.deepEqual(tableFigures(name), figures);

        // Cleared after a good restore; the folder chooser fills the target without "RAW_".
        await page.getByRole("button", { name: "Restore External File" }).click();
        assert.deepEqual([await targetField.inputValue(), await sourceField.inputValue()], ["", ""]);
        await host.queueDialogAnswers([folder]);
        await dialog.getByRole("button", { name: "Select Raw Folder" }).click();
        await until(async () => (await targetField.inputValue()) === name, "the target from the folder name");
        await dialog.getByRole("button", { name: "Perform Restore" }).click();
        await toast(page, `Raw restore of ${name} completed successfully.`).waitFor();
        assert.equal(readFileSync(join(dataPath, name, "t.ibd"), "utf8"), "pages");

        const chooserOptions = calls.filter((c) => c.cmd === "plugin:dialog|open").map((c) => c.args.options);
        assert.deepEqual(chooserOptions, [
          { multiple: false, directory: false, filters: [{ name: "Database Backups", extensions: ["sql", "gz", "zip"] }] },
          { multiple: false, directory: false, filters: [{ name: "Database Backups", extensions: ["sql", "gz", "zip"] }] },
          { multiple: false, directory: true },
        ]);
        assert.equal(calls.filter((c) => c.cmd === "validate_backup_file").length, 0);
      });
    } finally {
      dropDatabases(name, typed);
      rmSync(dataPath, { recursive: true, force: true });
    }
  });

  it("reloads when the scheduler announces a finished backup", async () => {
    await withHost({}, async (host, context) => {
      const { page } = await openBackups(host, context);
      await page.getByText("No backup history found.").waitFor();
      const manual = addRow(host, { database_name: "shop", databases: '["shop"]', file_path: "/b/shop.sql" });
      // The scheduler's own row: its columns only, local time with an offset, comma-joined names.
      host.sql(`INSERT INTO backups (database_name, databases, backup_type, timestamp, file_size, status, file_path, trigger_type)
                VALUES ('multiple_dbs', 'shop,blog', 'sql', '2026-03-01T02:00:03.5123456+01:00', 1048575, 'Success', '/b/multiple_dbs_20260301_020000.sql', 'scheduled')`);
      // The page's event stream may still be connecting: announce until the rows are in.
      const rows = page.getByTestId("history-row");
      await until(async () => {
        await host.emit("backup-finished", null);
        return (await rows.count()) === 2;
      }, "the reload after backup-finished");

      assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.dataset.id)), [String(manual + 1), String(manual)]);
      const top = rows.first();
      assert.equal(await top.getByTestId("source-badge").innerText(), "Scheduled");
      assert.equal(await top.getByTestId("row-date").innerText(), "01/03/2026");
      assert.equal(await top.getByTestId("row-size").innerText(), "1024 KB");
      await top.click();
      await page.getByText("Target Database:").waitFor();
      assert.deepEqual(await page.getByTestId("database-chip").allInnerTexts(), ["multiple_dbs"]);
    });
  });
});
