import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, withHost } from "./harness.mjs";
import { dropDatabases, mysql, server, uniqueName } from "./mariadb.mjs";
import { createDatabase, openDatabases, row, unique } from "./databases.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const literal = (text) => `'${text.replaceAll("\\", "\\\\").replaceAll("'", "\\'")}'`;

describe("the selection after a new listing", () => {
  it("keeps ticked only the names the server still lists", async () => {
    const [blog, shop, gone] = ["blog", "shop", "gone"].map(unique);
    for (const db of [blog, shop, gone]) createDatabase(db);
    // An account of its own sees these three alone, whatever else the server holds.
    const account = uniqueName("dbsel_");
    mysql(
      `CREATE USER '${account}'@'127.0.0.1' IDENTIFIED BY ${literal(server.password)}; ` +
        [blog, shop, gone].map((db) => `GRANT ALL ON \`${db}\`.* TO '${account}'@'127.0.0.1';`).join(" "),
    );
    try {
      await withHost({ browser }, async (host, context) => {
        const { page } = await openDatabases(host, context, { user: account });
        await page.getByRole("button", { name: "Check Databases" }).click();
        await row(page, gone).waitFor();
        assert.equal(await page.getByTestId("database-row").count(), 3);
        await row(page, shop).getByRole("checkbox").click();
        await row(page, gone).getByRole("checkbox").click();
        await page.getByRole("button", { name: "Backup Selected (2)" }).waitFor();

        dropDatabases(gone);
        await page.getByRole("button", { name: "Check Databases" }).click();
        await row(page, gone).waitFor({ state: "detached" });
        await row(page, shop).waitFor();
        assert.equal(await page.getByTestId("database-row").count(), 2);
        await page.getByRole("button", { name: "Backup Selected (1)" }).waitFor();
        assert.equal(await page.getByRole("button", { name: "Select All" }).count(), 1);
        assert.equal(await page.getByRole("button", { name: "Deselect All" }).count(), 0);
        assert.equal(await row(page, shop).getByText("Selected", { exact: true }).count(), 1);

        await page.getByRole("button", { name: "Backup Selected (1)" }).click();
        await page.getByRole("dialog").getByText(`Backing up ${shop}`, { exact: true }).waitFor();
        await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();

        // Ticking the one left unticked makes the listed names the whole selection.
        await row(page, blog).getByRole("checkbox").click();
        await page.getByRole("button", { name: "Deselect All" }).waitFor();
        await page.getByRole("button", { name: "Backup Selected (2)" }).waitFor();
      });
    } finally {
      dropDatabases(blog, shop, gone);
      mysql(`DROP USER IF EXISTS '${account}'@'127.0.0.1'`);
    }
  });
});
