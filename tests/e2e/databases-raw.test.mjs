import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, withHost } from "./harness.mjs";
import { dropDatabases, mysql } from "./mariadb.mjs";
import { createDatabase, freshFolder, newestRow, openBackupDialog, openDatabases, toast, tree, unique } from "./databases.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

describe("the raw manual backup", () => {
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
    try {
      await withHost({ browser }, async (host, context) => {
        const { page, calls } = await openDatabases(host, context, {
          backup_path: folder,
          mysql_data_path: dataDir,
          compress_backups: "true",
          auto_verify: "true",
        });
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
        // The bytes of the copy, not the folder entry's.
        const bytes = tree(record.file_path).reduce((sum, [name]) => {
          const info = statSync(join(record.file_path, name));
          return info.isFile() ? sum + info.size : sum;
        }, 0);
        assert.ok(bytes > 70_000);
        assert.equal(record.file_size, bytes);
        await toast(page, `Raw backup of ${dataDir}/${db} completed successfully.`);
        await dialog.waitFor({ state: "detached" });
        assert.deepEqual(readdirSync(folder), [record.file_path.slice(folder.length + 1)]);
        const commands = calls.map((c) => c.cmd);
        assert.ok(commands.includes("run_raw_backup"));
        assert.ok(!commands.includes("verify_backup") && !commands.includes("compress_file"));
        assert.equal(await page.getByText("Starting automatic integrity verification...").count(), 0);
      });
    } finally {
      rmSync(join(source, "extra"), { recursive: true, force: true });
      dropDatabases(db);
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
