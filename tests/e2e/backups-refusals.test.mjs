import assert from "node:assert/strict";
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { recordCalls } from "./harness.mjs";
import { addRow, openBackups, row, toast, withBrowserHost } from "./history.mjs";
import { dropDatabases, mysql, uniqueName } from "./mariadb.mjs";

const withHost = withBrowserHost();

const NOT_FOUND = "لم يتم العثور على ملف النسخة الاحتياطية. قد يكون قد تم حذفه أو نقله.";
const BAD_FORMAT = "تنسيق ملف النسخة الاحتياطية غير صالح.";

describe("the Backups page: refused restores from the history", () => {
  it("refuses a history restore of a file without a dump marker and of a missing file", async () => {
    const target = uniqueName("refused");
    try {
      await withHost({}, async (host, context) => {
        const plain = join(host.folder, "notes.sql");
        writeFileSync(plain, "CREATE TABLE t (id INT);\n");
        const { page, cases } = await openBackups(host, context, () => ({
          cases: [
            { id: addRow(host, { database_name: target, file_path: plain }), text: `خطأ: ${BAD_FORMAT}` },
            { id: addRow(host, { database_name: target, file_path: join(host.folder, "gone.sql") }), text: `خطأ: ${NOT_FOUND}` },
          ],
        }));
        const calls = recordCalls(page);
        for (const { id, text } of cases) {
          await row(page, id).getByTitle("Restore").click();
          await page.getByRole("button", { name: "Restore Now" }).click();
          const shown = toast(page, text);
          await shown.waitFor();
          assert.equal(await shown.getAttribute("data-type"), "error");
          await page.getByRole("alertdialog").waitFor({ state: "detached" });
        }
        assert.deepEqual(calls.map((c) => c.cmd).filter((cmd) => cmd === "run_restore"), []);
        assert.equal(mysql(`SHOW DATABASES LIKE '${target}'`).length, 0);
      });
    } finally {
      dropDatabases(target);
    }
  });

  it("refuses a history restore of a dump that holds a client command", { todo: "until restores refuse client commands" }, async () => {
    const target = uniqueName("command");
    const marker = join(tmpdir(), uniqueName("ran"));
    try {
      await withHost({}, async (host, context) => {
        const command = join(host.folder, "command.sql");
        writeFileSync(command, `-- MariaDB dump 10.19\nCREATE TABLE t (id INT);\n\\! touch ${marker}\n`);
        const { page, id } = await openBackups(host, context, () => ({ id: addRow(host, { database_name: target, file_path: command }) }));
        await row(page, id).getByTitle("Restore").click();
        await page.getByRole("button", { name: "Restore Now" }).click();
        await page.getByRole("alertdialog").waitFor({ state: "detached" });
        assert.equal(existsSync(marker), false, "the client command ran");
        await toast(page, "خطأ: The backup holds the client command \\! and was not loaded").waitFor();
      });
    } finally {
      dropDatabases(target);
      rmSync(marker, { force: true });
    }
  });
});
