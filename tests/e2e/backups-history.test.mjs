import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser } from "./harness.mjs";
import { addRow, dumpOf, makeDatabase, openBackups, row, toast, withHost as withHostIn } from "./history.mjs";
import { dropDatabases, uniqueName } from "./mariadb.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());
const withHost = (options, body) => withHostIn(browser, options, body);

describe("the Backups page: verification and deletion", () => {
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
});
