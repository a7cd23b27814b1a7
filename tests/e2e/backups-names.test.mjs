import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { recordCalls, until } from "./harness.mjs";
import { addRow, dumpOf, makeDatabase, openBackups, row, toast, withBrowserHost } from "./history.mjs";
import { dropDatabases, mysql, tableFigures, uniqueName } from "./mariadb.mjs";

const withHost = withBrowserHost();
/** Which of these databases the server holds; other tests share it, so only named ones are looked at. */
const held = (...names) => {
  const all = new Set(mysql("SHOW DATABASES").map(([name]) => name));
  return names.filter((name) => all.has(name));
};

describe("the Backups page: a restore names every database it writes", () => {
  it("restores an external file of two databases into those, named in place of the target", async () => {
    const [world, dbt3] = [uniqueName("world"), uniqueName("dbt3")];
    for (const name of [world, dbt3]) makeDatabase(name);
    try {
      await withHost({}, async (host, context) => {
        const figures = { [world]: tableFigures(world), [dbt3]: tableFigures(dbt3) };
        const plain = await dumpOf(host, [world, dbt3], join(host.folder, "batch_2_dbs_2026-12-14T15-07-09-123Z.sql"));
        const compressed = `${plain}.gz`;
        assert.ok((await host.invoke("compress_file", { sourcePath: plain, destPath: compressed })).ok === null);
        const single = await dumpOf(host, [world], join(host.folder, `${world}_2026-12-14T15-07-09-123Z.sql`));
        const { page } = await openBackups(host, context);
        const calls = recordCalls(page);
        const dialog = page.getByRole("dialog");

        for (const file of [plain, compressed]) {
          dropDatabases(world, dbt3);
          await page.getByRole("button", { name: "Restore External File" }).click();
          await host.queueDialogAnswers([file]);
          await dialog.getByRole("button", { name: "Select SQL File" }).click();
          await until(async () => (await dialog.getByTestId("own-database").count()) === 2, "the file's databases");
          assert.deepEqual(await dialog.getByTestId("own-database").allTextContents(), [world, dbt3]);
          assert.equal(await dialog.getByPlaceholder("e.g. my_project_db").count(), 0);
          assert.equal(
            await dialog.getByTestId("restore-warning").textContent(),
            `Warning: Restoring will overwrite any existing data in ${world}, ${dbt3}.`,
          );
          await dialog.getByRole("button", { name: "Perform Restore" }).click();
          await toast(page, `Restore of ${world}, ${dbt3} completed successfully.`).waitFor();
          await dialog.waitFor({ state: "detached" });
          assert.deepEqual(tableFigures(world), figures[world]);
          assert.deepEqual(tableFigures(dbt3), figures[dbt3]);
          // The file's name would have made "batch" the target: no such database.
          assert.deepEqual(held(world, dbt3, "batch"), [world, dbt3]);
        }

        // A dump of one database asks for its target again, filled from its name.
        await page.getByRole("button", { name: "Restore External File" }).click();
        await host.queueDialogAnswers([single]);
        await dialog.getByRole("button", { name: "Select SQL File" }).click();
        await until(async () => (await dialog.getByPlaceholder("e.g. my_project_db").inputValue()) === world, "the target");
        assert.equal(await dialog.getByTestId("own-database").count(), 0);

        const sent = calls.filter((c) => c.cmd === "list_backup_databases" || c.cmd === "run_restore");
        assert.deepEqual(
          sent.map((c) => [c.cmd, c.args.filePath, c.args.dbName]),
          [
            ["list_backup_databases", plain, undefined],
            ["run_restore", plain, ""],
            ["list_backup_databases", compressed, undefined],
            ["run_restore", compressed, ""],
            ["list_backup_databases", single, undefined],
          ],
        );
      });
    } finally {
      dropDatabases(world, dbt3);
    }
  });

  it("restores a row of two databases into exactly those, and refuses a file that holds others now", async () => {
    const [first, second, other] = [uniqueName("first"), uniqueName("second"), uniqueName("other")];
    for (const name of [first, second, other]) makeDatabase(name);
    try {
      await withHost({}, async (host, context) => {
        const figures = { [first]: tableFigures(first), [second]: tableFigures(second) };
        const file = await dumpOf(host, [first, second], join(host.folder, "batch_2_dbs.sql"));
        const swapped = join(host.folder, "swapped.sql");
        await dumpOf(host, [first, other], swapped);
        const { page, good, changed } = await openBackups(host, context, () => ({
          good: addRow(host, { database_name: "2 Databases", databases: JSON.stringify([first, second]), file_path: file }),
          changed: addRow(host, { database_name: "multiple_dbs", databases: `${first},${second}`, trigger_type: "scheduled", file_path: swapped }),
        }));
        dropDatabases(first, second, other);
        const confirmation = page.getByRole("alertdialog");
        const when = await page.evaluate(() => new Date("2026-12-14T15:07:09.123Z").toLocaleString());

        await row(page, good).getByTitle("Restore").click();
        assert.equal(
          await confirmation.getByText("This will overwrite the current data in").textContent(),
          `This will overwrite the current data in ${first}, ${second} with the contents of the backup from ${when}.`,
        );
        await confirmation.getByRole("button", { name: "Restore Now" }).click();
        await toast(page, `Restore of ${first}, ${second} completed successfully.`).waitFor();
        await confirmation.waitFor({ state: "detached" });
        assert.deepEqual(tableFigures(first), figures[first]);
        assert.deepEqual(tableFigures(second), figures[second]);
        assert.deepEqual(held(first, second, other, "2 Databases", "batch"), [first, second]);

        dropDatabases(first, second);
        await row(page, changed).getByTitle("Restore").click();
        await confirmation.getByRole("button", { name: "Restore Now" }).click();
        await toast(page, `خطأ: The backup file now holds ${first}, ${other}, not ${first}, ${second}; nothing was restored`).waitFor();
        assert.deepEqual(held(first, second, other, "multiple_dbs", "swapped"), []);
      });
    } finally {
      dropDatabases(first, second, other);
    }
  });

  it("names the backup it deletes, and keeps and names a raw copy's folder", async () => {
    await withHost({}, async (host, context) => {
      const dump = join(host.folder, "shop_2026.sql");
      writeFileSync(dump, "-- MariaDB dump\n");
      const folder = join(host.folder, "RAW_shop_2026");
      mkdirSync(folder);
      writeFileSync(join(folder, "t.MYD"), "rows");
      const gone = join(host.folder, "RAW_gone");
      const { page, sqlRow, rawRow, goneRow } = await openBackups(host, context, () => ({
        sqlRow: addRow(host, { database_name: "shop", databases: '["shop"]', file_path: dump }),
        rawRow: addRow(host, { database_name: "shop", backup_type: "raw", timestamp: "2026-11-02T08:00:00.000Z", file_path: folder }),
        goneRow: addRow(host, { database_name: "blog", backup_type: "raw", file_path: gone }),
      }));
      const confirmation = page.getByRole("alertdialog");
      const description = confirmation.getByTestId("delete-names").locator("..");
      const local = (timestamp) => page.evaluate((t) => new Date(t).toLocaleString(), timestamp);

      await row(page, sqlRow).getByTitle("Delete").click();
      assert.equal(
        await description.textContent(),
        `The backup of shop from ${await local("2026-12-14T15:07:09.123Z")}.` +
          "This will permanently delete the backup file and its record. This action cannot be undone.",
      );
      await confirmation.getByRole("button", { name: "Delete" }).click();
      await toast(page, "Backup record for shop deleted.").waitFor();
      assert.equal(existsSync(dump), false);

      await row(page, rawRow).getByTitle("Delete").click();
      assert.equal(
        await description.textContent(),
        `The backup of shop from ${await local("2026-11-02T08:00:00.000Z")}.` +
          `This will permanently delete its record. The raw copy's folder ${folder} is kept on disk; ` +
          "delete it yourself when you no longer need it. This action cannot be undone.",
      );
      await confirmation.getByRole("button", { name: "Delete" }).click();
      await toast(page, `Backup record for shop deleted. Its folder ${folder} was kept.`).waitFor();
      assert.equal(existsSync(join(folder, "t.MYD")), true);

      await row(page, goneRow).getByTitle("Delete").click();
      await confirmation.getByRole("button", { name: "Delete" }).click();
      await toast(page, `Backup record for blog deleted. Its folder ${gone} was already gone.`).waitFor();
      assert.equal(host.sql("SELECT COUNT(*) AS n FROM backups")[0].n, 0);
    });
  });
});
