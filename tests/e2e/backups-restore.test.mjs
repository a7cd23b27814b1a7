import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, recordCalls } from "./harness.mjs";
import { addRow, dumpOf, makeDatabase, openBackups, row, toast, withHost as withHostIn } from "./history.mjs";
import { dropDatabases, mysql, tableFigures, uniqueName } from "./mariadb.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());
const withHost = (options, body) => withHostIn(browser, options, body);

const NOT_FOUND = "لم يتم العثور على ملف النسخة الاحتياطية. قد يكون قد تم حذفه أو نقله.";
const BAD_FORMAT = "تنسيق ملف النسخة الاحتياطية غير صالح.";

describe("the Backups page: restores from the history", () => {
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
});
