import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { addRow, dumpOf, makeDatabase, openBackups, row, toast, withBrowserHost } from "./history.mjs";
import { clientToolsOnlyPath, dropDatabases, uniqueName } from "./mariadb.mjs";

const withHost = withBrowserHost();
// A verification starts a server of its own: a loaded machine with the sanitizer build needs
// longer than the usual wait.
const VERIFICATION_WAIT = { timeout: 90_000 };

describe("the Backups page: verification", () => {
  it("verifies from the history: a good dump, a missing file, and a refused login", { timeout: 300_000 }, async () => {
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
        await toast(page, "Verification successful. Restored 2 tables.").waitFor(VERIFICATION_WAIT);
        assert.equal(await toast(page, "Verification successful.").getAttribute("data-type"), "success");
        const stored = (id) => host.sql(`SELECT is_verified, verification_message FROM backups WHERE id = ${id}`)[0];
        assert.deepEqual(stored(good), { is_verified: 1, verification_message: "Verification successful. Restored 2 tables." });
        await row(page, good).click();
        await page.getByTestId("health").filter({ hasText: "Verified Healthy" }).waitFor();

        // A file that cannot be loaded is a result, stored and shown, not a rejection.
        await row(page, missing).getByTitle("Verify Integrity").click();
        const failed = toast(page, "Verification failed during restore: Failed to open backup file:");
        await failed.waitFor(VERIFICATION_WAIT);
        assert.equal(await failed.getAttribute("data-type"), "error");
        assert.equal(stored(missing).is_verified, 0);
        assert.match(stored(missing).verification_message, /^Verification failed during restore: Failed to open backup file: .*os error 2/);
        await row(page, missing).click();
        await page.getByTestId("health").filter({ hasText: "Verification Failed" }).waitFor();
      });

      // Without a server program of its own the verification uses the live server, where a
      // refused login rejects the command: its text behind the page's prefix, nothing stored.
      await withHost({ password: "not the password", env: { PATH: clientToolsOnlyPath() } }, async (host, context) => {
        const file = await dumpOf(host, [db], join(host.folder, "a.sql"));
        const { page, id } = await openBackups(host, context, () => ({ id: addRow(host, { database_name: db, file_path: file }) }));
        await row(page, id).getByTitle("Verify Integrity").click();
        await toast(page, "Verification failed: Failed to create sandbox database:").waitFor(VERIFICATION_WAIT);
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
});
