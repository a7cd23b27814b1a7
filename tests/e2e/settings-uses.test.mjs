// Every use of the settings reads the stored ones: a page opened while another program held the
// store's lock, so that the load failed, uses them once the lock is gone, never the defaults.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { holdStoreLock, launchBrowser, openPage, until, withHost } from "./harness.mjs";
import { startWithServer } from "./history.mjs";
import { dropDatabases, mysql, quoteName, server, uniqueName } from "./mariadb.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

/** Opens a route while the store is locked past the bridge's wait; answers once the load failed. */
async function openWhileLocked(context, host, route) {
  const lock = await holdStoreLock(host.storePath);
  try {
    const page = await openPage(context, host.url(route));
    await until(() => page.consoleLines.some((line) => line.startsWith("Failed to initialize settings store:")),
      "the failed settings load", 30_000);
    return page;
  } finally {
    await lock.release();
  }
}

describe("a use of the settings after a failed load", () => {
  const cases = [
    {
      name: "the Databases listing",
      route: "/databases",
      use: async (page, db) => {
        await page.getByRole("button", { name: "Check Databases" }).click();
        await page.locator(`[data-testid="database-row"][data-name="${db}"]`).waitFor();
        assert.equal(await page.locator("#db-port").inputValue(), String(server.port));
        assert.equal(await page.locator("#db-host").isDisabled(), false);
      },
    },
    {
      name: "the names the Schedules editor offers",
      route: "/schedules",
      use: async (page, db) => {
        await page.getByRole("button", { name: "Add Schedule" }).click();
        await page.getByTestId("schedule-editor").getByRole("checkbox", { name: db, exact: true }).waitFor();
      },
    },
  ];
  for (const c of cases) {
    it(`${c.name} loads the stored connection again and uses it`, async () => {
      const db = uniqueName("uses_");
      mysql(`CREATE DATABASE ${quoteName(db)}; CREATE TABLE ${quoteName(db)}.t (id INT);`);
      try {
        await withHost({ browser, start: startWithServer }, async (host, context) => {
          const page = await openWhileLocked(context, host, c.route);
          await c.use(page, db);
        });
      } finally {
        dropDatabases(db);
      }
    });
  }
});
