import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { until } from "./harness.mjs";
import { addRow, openBackups, row, toast, withBrowserHost } from "./history.mjs";

const withHost = withBrowserHost();

describe("the Backups page: deletion and the scheduler's event", () => {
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

  it("reloads when the scheduler announces a finished backup", async () => {
    await withHost({}, async (host, context) => {
      const { page } = await openBackups(host, context);
      await page.getByText("No backup history found.").waitFor();
      const manual = addRow(host, { database_name: "shop", databases: '["shop"]', file_path: "/b/shop.sql" });
      // The scheduler's own row: its columns only, local time with an offset, comma-joined names.
      host.sql(`INSERT INTO backups (database_name, databases, backup_type, timestamp, file_size, status, file_path, trigger_type)
                VALUES ('multiple_dbs', 'shop,blog', 'sql', '2026-03-01T02:00:03.5123456+01:00', 1048575, 'Success', '/b/multiple_dbs_20260301_020000.sql', 'scheduled')`);
      // The page's event stream may still be connecting: announce until the rows are in.
      const rows = page.getByTestId("history-row");
      await until(async () => {
        await host.emit("backup-finished", null);
        return (await rows.count()) === 2;
      }, "the reload after backup-finished");

      assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.dataset.id)), [String(manual + 1), String(manual)]);
      const top = rows.first();
      assert.equal(await top.getByTestId("source-badge").innerText(), "Scheduled");
      assert.equal(await top.getByTestId("row-date").innerText(), "01/03/2026");
      assert.equal(await top.getByTestId("row-size").innerText(), "1024 KB");
      await top.click();
      await page.getByText("Target Database:").waitFor();
      assert.deepEqual(await page.getByTestId("database-chip").allInnerTexts(), ["multiple_dbs"]);
    });
  });
});
