import assert from "node:assert/strict";
import { readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { holdStoreLock, launchBrowser, until, withHost } from "./harness.mjs";
import { dropDatabases } from "./mariadb.mjs";
import { FIXED, FIXED_TEXT, createDatabase, freshFolder, historyRows, openBackupDialog, openDatabases, unique } from "./databases.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

describe("a manual backup whose record cannot be stored", () => {
  it("another program holds the store's write lock through every try: the toast names the written file, which stays", async () => {
    const db = unique("unrec");
    createDatabase(db);
    const folder = freshFolder();
    let holder;
    try {
      await withHost({ browser }, async (host, context) => {
        const { page } = await openDatabases(host, context, { backup_path: folder }, { fixedTime: FIXED });
        await openBackupDialog(page, [db]);
        holder = await holdStoreLock(host.storePath);
        await page.getByRole("dialog").getByRole("button", { name: "Start Backup" }).click();

        const file = join(folder, `${db}_${FIXED_TEXT}.sql`);
        const shown = page.locator("[data-sonner-toast]").filter({ hasText: "was written, but its record could not be stored" }).first();
        // Each of the six tries of the insert waits out the store's 5 s for the lock first.
        await shown.waitFor({ timeout: 60_000 });
        assert.match((await shown.textContent()).trim(), new RegExp(
          `^The backup ${file.replaceAll(/[.*+?^${}()|[\]\\]/g, "\\$&")} was written, but its record could not be stored: .*database is locked`));
        assert.equal(await page.locator("[data-sonner-toast]").filter({ hasText: "Backup failed" }).count(), 0);
        assert.equal(page.consoleLines.filter((line) => line.startsWith("The history row met another program's lock")).length, 5);
        assert.match(readFileSync(file, "utf8"), /-- Dump completed/);
        assert.deepEqual(readdirSync(folder), [`${db}_${FIXED_TEXT}.sql`]);
        await holder.release();
        holder = undefined;
        // No row claims anything about the file: neither a good one nor a failed one.
        assert.equal(historyRows(host).length, 0);
      });
    } finally {
      await holder?.release();
      dropDatabases(db);
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it("a lock that ends after the row's first try: the row is stored all the same", async () => {
    const db = unique("unrec");
    createDatabase(db);
    const folder = freshFolder();
    let holder;
    try {
      await withHost({ browser }, async (host, context) => {
        const { page } = await openDatabases(host, context, { backup_path: folder }, { fixedTime: FIXED });
        await openBackupDialog(page, [db]);
        holder = await holdStoreLock(host.storePath);
        await page.getByRole("dialog").getByRole("button", { name: "Start Backup" }).click();
        await until(
          () => page.consoleLines.some((line) => line.startsWith("The history row met another program's lock (try 1 of 6)")),
          "the row's first try to meet the lock",
        );
        await holder.release();
        holder = undefined;
        const file = join(folder, `${db}_${FIXED_TEXT}.sql`);
        const [row] = await until(() => (historyRows(host).length > 0 ? historyRows(host) : undefined), "the row", 30_000);
        assert.equal(row.status, "Success");
        assert.equal(row.file_path, file);
        assert.equal(await page.locator("[data-sonner-toast]").filter({ hasText: "could not be stored" }).count(), 0);
      });
    } finally {
      await holder?.release();
      dropDatabases(db);
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
