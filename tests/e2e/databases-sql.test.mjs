import assert from "node:assert/strict";
import { readFileSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";
import { after, before, describe, it } from "node:test";
import { launchBrowser, until, withHost } from "./harness.mjs";
import { dropDatabases, server } from "./mariadb.mjs";
import { FIXED, FIXED_TEXT, createDatabase, freshFolder, newestRow, openBackupDialog, openDatabases, toast, unique } from "./databases.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

describe("the manual backup of one database", () => {
  it("backs up one database under the time text of the page's clock, typed connection, chosen folder", async () => {
    const db = unique("one");
    createDatabase(db, { tables: 2 });
    const folder = freshFolder();
    try {
      await withHost({ browser }, async (host, context) => {
        const { page } = await openDatabases(host, context, { host: "localhost", port: "1", user: "nobody", password: "" }, { fixedTime: FIXED });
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

        // The settings are stored as they change, a little after the page took them.
        const stored = () => {
          const settings = Object.fromEntries(host.sql("SELECT key, value FROM settings").map((r) => [r.key, r.value]));
          return [settings.host, settings.port, settings.user, settings.backup_path];
        };
        const wanted = [server.host, String(server.port), "root", folder];
        await until(() => isDeepStrictEqual(stored(), wanted), "the typed connection and the chosen folder stored").catch(() => {});
        assert.deepEqual(stored(), wanted);
      });
    } finally {
      dropDatabases(db);
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
