import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { recordCalls } from "./harness.mjs";
import { addRow, dumpOf, makeDatabase, openBackups, row, toast, withBrowserHost } from "./history.mjs";
import { dropDatabases, mysql, tableFigures, uniqueName } from "./mariadb.mjs";

const withHost = withBrowserHost();

describe("the Backups page: restore from the history", () => {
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
        await restore(twoRow, `Restore of ${first}, ${second} completed successfully.`);
        assert.deepEqual(tableFigures(first), figures[first]);
        assert.deepEqual(tableFigures(second), figures[second]);
        assert.equal(mysql("SHOW DATABASES LIKE '2 Databases'").length, 0);
        // A raw copy is never put under a database the server holds.
        await restore(rawRow, `خطأ: The server holds ${one} open; stop it before a raw restore`);
        assert.equal(existsSync(join(dataPath, one)), false);
        dropDatabases(one);
        await restore(rawRow, `Raw restore of ${one} completed successfully.`);
        assert.equal(readFileSync(join(dataPath, one, "sub", "t.frm"), "utf8"), "raw bytes");

        const sent = calls.filter((c) => ["validate_backup_file", "list_backup_databases", "run_restore"].includes(c.cmd));
        assert.deepEqual(
          sent.map((c) => [c.cmd, c.args.filePath, c.args.dbName]),
          [
            ["validate_backup_file", join(host.folder, `${one}.sql`), undefined],
            ["run_restore", join(host.folder, `${one}.sql`), one],
            ["validate_backup_file", join(host.folder, "batch_2_dbs.sql"), undefined],
            ["list_backup_databases", join(host.folder, "batch_2_dbs.sql"), undefined],
            ["run_restore", join(host.folder, "batch_2_dbs.sql"), ""],
            ["run_restore", rawFolder, one],
            ["run_restore", rawFolder, one],
          ],
        );
        assert.deepEqual(Object.keys(sent[1].args), ["host", "port", "user", "password", "dbName", "filePath", "mysqlDataPath"]);
        assert.equal(sent[5].args.mysqlDataPath, dataPath);
        // A restore writes no history row.
        assert.equal(host.sql("SELECT COUNT(*) AS n FROM backups")[0].n, 3);
      });
    } finally {
      dropDatabases(one, first, second);
      rmSync(dataPath, { recursive: true, force: true });
    }
  });
});
