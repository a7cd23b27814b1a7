import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { recordCalls, until } from "./harness.mjs";
import { addRow, dumpOf, makeDatabase, openBackups, row, toast, withBrowserHost } from "./history.mjs";
import { dropDatabases, mysql, quoteName, tableFigures, uniqueName } from "./mariadb.mjs";

const withHost = withBrowserHost();

describe("the Backups page: external restores", () => {
  it("restores an external file and tries a raw folder through the choosers, keeping the values of a failed one", async () => {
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
        // The server holds the database just restored, so the copy waits for it to let go; then the
        // copied file is no table the server can open, and the answer says so.
        await dialog.getByRole("button", { name: "Perform Restore" }).click();
        await toast(page, `Restore failed: The server holds ${name} open; stop it before a raw restore`).waitFor();
        assert.equal(existsSync(join(dataPath, name)), false);
        dropDatabases(name);
        await dialog.getByRole("button", { name: "Perform Restore" }).click();
        await toast(
          page,
          `Restore failed: Raw restore of ${name} copied the files, but the server cannot open t. Raw copies serve MyISAM and Aria tables; InnoDB tables need a dump.`,
        ).waitFor();
        // A failed raw restore takes its files back: nothing of it is left in the data folder.
        assert.equal(existsSync(join(dataPath, name)), false);
        assert.deepEqual([await targetField.inputValue(), await sourceField.inputValue()], [name, folder]);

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

  it("warns, before anything is written, of a database the file writes by name and of its account change, restores it as external, and refuses it from the history", async () => {
    const [target, prod, account] = [uniqueName("shop"), uniqueName("prod"), uniqueName("acct")];
    mysql(`CREATE DATABASE ${quoteName(prod)}; CREATE TABLE ${quoteName(prod)}.t (id INT PRIMARY KEY);`);
    const accounts = () => mysql(`SELECT COUNT(*) FROM mysql.user WHERE User = '${account}'`)[0][0];
    const written = () => [mysql(`SHOW DATABASES LIKE '${target}'`).length, mysql(`SELECT COUNT(*) FROM ${quoteName(prod)}.t`)[0][0], accounts()];
    try {
      await withHost({}, async (host, context) => {
        const file = join(host.folder, `${target}_2026-12-14T15-07-09-123Z.sql`);
        writeFileSync(
          file,
          [
            "-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB",
            "CREATE TABLE orders (id INT PRIMARY KEY);",
            "INSERT INTO orders VALUES (1);",
            `INSERT INTO ${quoteName(prod)}.t VALUES (2);`,
            `GRANT SELECT ON ${quoteName(prod)}.* TO '${account}'@'localhost' IDENTIFIED BY 'pw';`,
            "-- Dump completed on 2026-12-14 15:07:09",
            "",
          ].join("\n"),
        );
        const { page, id } = await openBackups(host, context, () => ({
          id: addRow(host, { database_name: target, databases: JSON.stringify([target]), file_path: file }),
        }));
        const calls = recordCalls(page);

        // From the history it is no backup of the program's: refused, as any failure is shown.
        await row(page, id).getByTitle("Restore").click();
        await page.getByRole("alertdialog").getByRole("button", { name: "Restore Now" }).click();
        await toast(page, `خطأ: The backup writes to the database ${prod}, which is not its own, and was not restored`).waitFor();
        await page.getByRole("alertdialog").waitFor({ state: "detached" });
        assert.deepEqual(written(), [0, "0", "0"]);

        const dialog = page.getByRole("dialog");
        await page.getByRole("button", { name: "Restore External File" }).click();
        await host.queueDialogAnswers([file]);
        await dialog.getByRole("button", { name: "Select SQL File" }).click();
        const items = dialog.getByTestId("restore-warning-item");
        await until(async () => (await items.count()) === 2, "the warning's lines");
        assert.equal(await dialog.getByPlaceholder("e.g. my_project_db").inputValue(), target);
        const [writes, grants] = await items.allTextContents();
        assert.equal(writes, `The file also writes into ${prod}, named in its statements.`);
        assert.equal(grants, "The file changes accounts: GRANT …");
        assert.equal(await dialog.getByTestId("restore-warning").locator("strong", { hasText: prod }).count(), 1);
        // Shown before anything is written.
        assert.deepEqual(written(), [0, "0", "0"]);
        assert.equal(calls.filter((c) => c.cmd === "run_restore").length, 1);

        await dialog.getByRole("button", { name: "Perform Restore" }).click();
        await toast(page, `Restore of ${target} completed successfully.`).waitFor();
        assert.deepEqual(written(), [1, "1", "1"]);
        const restores = calls.filter((c) => c.cmd === "run_restore").map((c) => [c.args.dbName, c.args.filePath, c.args.external]);
        assert.deepEqual(restores, [
          [target, file, undefined],
          [target, file, true],
        ]);
      });
    } finally {
      dropDatabases(target, prod);
      mysql(`DROP USER IF EXISTS '${account}'@'localhost'`);
    }
  });
});
