import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, rmSync, statSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { launchBrowser, withHost } from "./harness.mjs";
import { dropDatabases } from "./mariadb.mjs";
import { createDatabase, freshFolder, newestRow, openBackupDialog, openDatabases, toast, unique } from "./databases.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

describe("the compressed manual backup of two databases", () => {
  it("compresses a backup of two databases: gzip -t passes and the .sql is gone", async () => {
    const [a, b] = [unique("pair_b"), unique("pair_a")];
    createDatabase(a);
    createDatabase(b);
    const folder = freshFolder();
    try {
      await withHost({ browser }, async (host, context) => {
        const { page } = await openDatabases(host, context, { backup_path: folder, compress_backups: "true" });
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
      });
    } finally {
      dropDatabases(a);
      dropDatabases(b);
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
