import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, until, withHost } from "./harness.mjs";
import { dropDatabases } from "./mariadb.mjs";
import { execFileSync } from "node:child_process";
import { createDatabase, freshFolder, historyRows, openBackupDialog, openDatabases, toast, unique } from "./databases.mjs";

// A verification initialises, starts and stops a server of its own: on a loaded machine with the
// sanitizer build that takes far longer than the usual wait.
const VERIFICATION_WAIT = 90_000;

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

describe("the automatic verification of a manual backup", () => {
  it("tells a verification whose private server cannot start in the toast and on the row", { timeout: 2 * VERIFICATION_WAIT }, async () => {
    const db = unique("verify_fail");
    createDatabase(db);
    const folder = freshFolder();
    // The client found first on PATH stands beside a server program that ends at once, and that
    // server is the one a verification starts.
    const tools = mkdtempSync(join(process.env.TARNWICK_RUN_DIR ?? tmpdir(), "dbp-tools-"));
    mkdirSync(join(tools, "bin"));
    symlinkSync(execFileSync("sh", ["-c", "command -v mysql"], { encoding: "utf8" }).trim(), join(tools, "bin", "mysql"));
    writeFileSync(join(tools, "bin", "mariadbd"), "#!/bin/sh\necho 'this server does not start' >&2\nexit 1\n", { mode: 0o755 });
    try {
      await withHost({ browser, env: { PATH: `${join(tools, "bin")}:${process.env.PATH}` } }, async (host, context) => {
        const { page } = await openDatabases(host, context, { backup_path: folder, auto_verify: "true" });
        await openBackupDialog(page, [db]);
        await page.getByRole("dialog").getByRole("button", { name: "Start Backup" }).click();
        const told = await until(() => {
          const r = host.sql(`SELECT * FROM backups WHERE database_name = '${db}'`)[0];
          return r?.verification_message && r;
        }, "the failed verification stored", VERIFICATION_WAIT);
        assert.equal(told.status, "Success");
        assert.equal(told.is_verified, 0);
        assert.match(told.verification_message, /^Verification failed: The private server could not be /);
        const shown = page.locator("[data-sonner-toast]").filter({ hasText: "Verification failed: " }).first();
        await shown.waitFor();
        assert.equal((await shown.textContent()).trim(), told.verification_message.trim());
      });
    } finally {
      dropDatabases(db);
      rmSync(folder, { recursive: true, force: true });
      rmSync(tools, { recursive: true, force: true });
    }
  });

  it("verifies each new SQL backup on its own row: one database, and two counted together", { timeout: 4 * VERIFICATION_WAIT }, async () => {
    const db = unique("verify");
    const [a, b] = [unique("verify_a"), unique("verify_b")];
    createDatabase(db, { tables: 3 });
    createDatabase(a);
    createDatabase(b);
    const folder = freshFolder();
    try {
      await withHost({ browser }, async (host, context) => {
        const { page } = await openDatabases(host, context, { backup_path: folder, auto_verify: "true", compress_backups: "true" });
        await openBackupDialog(page, [db]);
        await page.getByRole("dialog").getByRole("button", { name: "Start Backup" }).click();
        await toast(page, "Starting automatic integrity verification...");
        const verified = await until(() => {
          const r = host.sql(`SELECT * FROM backups WHERE database_name = '${db}'`)[0];
          return r?.verification_message && r;
        }, "the verification stored", VERIFICATION_WAIT);
        assert.equal(verified.is_verified, 1);
        assert.equal(verified.verification_message, "Verification successful. Restored 3 tables.");
        assert.match(verified.file_path, /\.sql\.gz$/);
        await toast(page, "Auto-Verify: Verification successful. Restored 3 tables.");
        await page.getByRole("dialog").waitFor({ state: "detached" });

        await openBackupDialog(page, [a, b]);
        await page.getByRole("dialog").getByRole("button", { name: "Start Backup" }).click();
        const both = await until(() => {
          const r = host.sql("SELECT * FROM backups WHERE database_name = '2 Databases'")[0];
          return r?.verification_message && r;
        }, "the second verification stored", VERIFICATION_WAIT);
        assert.equal(both.status, "Success");
        assert.equal(both.is_verified, 1);
        assert.equal(both.verification_message, "Verification successful. Restored 2 tables.");
        await toast(page, "Auto-Verify: Verification successful. Restored 2 tables.");
        // The first row kept its own result.
        const first = host.sql(`SELECT is_verified, verification_message FROM backups WHERE id = ${verified.id}`)[0];
        assert.deepEqual(first, { is_verified: 1, verification_message: "Verification successful. Restored 3 tables." });
        assert.equal(historyRows(host).length, 2);
      });
    } finally {
      dropDatabases(db, a, b);
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
