import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { execFileSync } from "node:child_process";
import { openSync, writeSync, closeSync, rmSync, existsSync } from "node:fs";
import { launchBrowser, openPage, sqlite, waitForPreparedStore, withHost } from "./harness.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

// Twelve attempts; ids decide the order, whatever the timestamps say.
const HISTORY = [
  ["shop", "2026-03-01T08:00:00.000Z", "Success"],
  ["crm", "2026-03-02T08:00:00.000Z", "Failed: old failure"],
  ["shop", "2026-03-03T08:00:00.000Z", "Success"],
  ["blog", "2026-03-04T08:00:00.000Z", "Success"],
  ["crm", "2026-03-05T08:00:00.000Z", "Success"],
  ["shop", "2026-03-06T08:00:00.000Z", "Failed: another old one"],
  ["blog", "2026-03-07T08:00:00.000Z", "Success"],
  ["2 Databases", "2026-03-08T08:00:00.000Z", "Success"],
  ["multiple_dbs", "2026-03-09T09:30:00+02:00", "Failed: mysqldump: Got error: 1045: Access denied"],
  ["crm", "2026-01-01T00:00:00.000Z", "Success"],
  ["shop", "not a date", "Failed:"],
  ["blog", "2026-03-10T23:59:59.000Z", "Success"],
];

describe("the Dashboard", () => {
  it("counts every attempt and lists the five newest, a failed one expanding to its reason", async () => {
    await withHost({ browser, context: { locale: "en-GB", timezoneId: "Europe/Berlin" } }, async (host, context) => {
      const page = await openPage(context, host.url("/"));
      await waitForPreparedStore(page);
      for (const [name, timestamp, status] of HISTORY) {
        host.sql(`INSERT INTO backups (database_name, databases, backup_type, timestamp, file_size, status, file_path, trigger_type, is_verified)
                  VALUES ('${name}', NULL, 'sql', '${timestamp}', ${status === "Success" ? 2048 : 0}, '${status}', '/b/x.sql', 'manual', 0)`);
      }
      await page.reload();
      await page.getByText("Recent Activity").waitFor();
      await page.locator('[data-testid="recent-row"]').first().waitFor();

      const stat = (title) => page.getByTestId(`stat-${title}`).innerText();
      assert.deepEqual([await stat("Total Backups"), await stat("Successful"), await stat("Failed")], ["12", "8", "4"]);

      const rows = page.getByTestId("recent-row");
      assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.dataset.id)), ["12", "11", "10", "9", "8"]);
      assert.deepEqual(await page.getByTestId("status-badge").allInnerTexts(), ["Success", "Failed", "Success", "Failed", "Success"]);

      // Both kinds of timestamp show in the page's local time; a bad one shows the browser's text.
      const shown = await rows.evaluateAll((els) => els.map((e) => e.querySelector(".text-xs")?.textContent));
      const expected = await page.evaluate(
        (stamps) => stamps.map((s) => new Date(s).toLocaleString()),
        [HISTORY[11][1], HISTORY[10][1], HISTORY[9][1], HISTORY[8][1], HISTORY[7][1]],
      );
      assert.deepEqual(shown, expected);
      assert.equal(shown[1], "Invalid Date");
      assert.equal(shown[3], "09/03/2026, 08:30:00");

      await rows.nth(3).getByText("multiple_dbs").click();
      assert.deepEqual(await page.getByTestId("failure-reason").allInnerTexts(), ["mysqldump: Got error: 1045: Access denied"]);
      await rows.nth(1).getByText("shop").click();
      assert.deepEqual(await page.getByTestId("failure-reason").allInnerTexts(), ["No specific error reason recorded."]);
      await rows.nth(1).getByText("shop").click();
      assert.equal(await page.getByTestId("failure-reason").count(), 0);
      // A successful row does not open.
      await rows.nth(0).getByText("blog").click();
      assert.equal(await page.getByTestId("failure-reason").count(), 0);
    });
  });

  it("shows zeros and the empty line for an empty history", async () => {
    await withHost({ browser }, async (host, context) => {
      const page = await openPage(context, null);
      // The empty look is also the page's look before it has read anything: the history read
      // itself must have come back, empty.
      const historyRead = page.waitForResponse(
        (response) =>
          response.url().includes("/invoke?") &&
          (response.request().postData() ?? "").includes("SELECT * FROM backups ORDER BY id DESC"),
      );
      await page.goto(host.url("/"));
      assert.deepEqual(await (await historyRead).json(), { ok: [] });
      await page.getByText("No recent backup activity.").waitFor();
      await waitForPreparedStore(page);
      for (const title of ["Total Backups", "Successful", "Failed"]) {
        assert.equal(await page.getByTestId(`stat-${title}`).innerText(), "0");
      }
    });
  });

  // A store whose history exists but whose header was damaged on disk: the page says the store
  // could not be opened, with its error, and shows no totals at all rather than zeros.
  it("says so in the layout when the store is damaged, and shows no totals", async () => {
    await withHost({
      browser,
      prepare: (path) => {
        sqlite(path, "CREATE TABLE backups (id INTEGER PRIMARY KEY, status TEXT); INSERT INTO backups (status) VALUES ('Success'), ('Success');");
        const file = openSync(path, "r+");
        writeSync(file, Buffer.from("damaged header!!"), 0, 16, 0);
        closeSync(file);
      },
    }, async (host, context) => {
      const page = await openPage(context, host.url("/"));
      const alert = page.getByTestId("store-trouble");
      await alert.waitFor();
      assert.equal(await alert.innerText(), "The backup store (backups.db) could not be opened: file is not a database (SQLite error 26)");
      assert.equal(await alert.getAttribute("role"), "alert");
      await page.getByTestId("history-unread").waitFor();
      assert.equal(await page.getByText("No recent backup activity.").count(), 0);
      for (const title of ["Total Backups", "Successful", "Failed"]) {
        assert.equal(await page.getByTestId(`stat-${title}`).innerText(), "–");
      }
      // The scheduler's pass meets the same store: the sidebar's widget says so.
      assert.deepEqual(await host.schedulerPass(), {
        error: "The backup store cannot be read: file is not a database (SQLite error 26)",
      });
      const widget = page.locator('[data-testid="scheduler-status"][data-state="failed"]');
      await widget.waitFor();
      assert.equal(await widget.innerText(), "Scheduler Problem\nThe backup store cannot be read: file is not a database (SQLite error 26)");
      // Every page of the layout carries it.
      await page.getByRole("link", { name: "Backups" }).click();
      await page.getByText("The backup history could not be read.").waitFor();
      assert.equal(await alert.count(), 1);
    });
  });
});

describe("a store that cannot be written, or is deleted while the program runs", () => {
  // Immutable refuses writes even to root, as the tests run, where permission bits do not.
  it("shows the history of an immutable store and says that changes cannot be stored", async () => {
    let locked;
    const unlock = () => {
      if (locked) execFileSync("chattr", ["-i", locked]);
      locked = undefined;
    };
    try {
      await withHost({
        browser,
        prepare: (path) => {
          sqlite(path, "CREATE TABLE backups (id INTEGER PRIMARY KEY, database_name TEXT, status TEXT, timestamp TEXT); " +
            "INSERT INTO backups (database_name, status, timestamp) VALUES ('shop', 'Success', '2026-03-01T08:00:00.000Z'), ('crm', 'Failed: x', '2026-03-02T08:00:00.000Z');");
          execFileSync("chattr", ["+i", path]);
          locked = path;
        },
      }, async (host, context) => {
        try {
          const page = await openPage(context, host.url("/"));
          const alert = page.getByTestId("store-trouble");
          await alert.waitFor();
          assert.equal(await alert.innerText(),
            "The backup store (backups.db) can be read, but changes to it cannot be stored: the file or its folder is read-only");
          await page.getByText("shop").first().waitFor();
          assert.equal(await page.getByTestId("stat-Total Backups").innerText(), "2");
        } finally {
          // Before the host's folder is removed.
          unlock();
        }
      });
    } finally {
      unlock();
    }
  });

  it("says so as for a store that cannot be opened when the store is deleted while a page uses it", async () => {
    await withHost({ browser }, async (host, context) => {
      const page = await openPage(context, host.url("/"));
      await waitForPreparedStore(page);
      await page.getByText("No recent backup activity.").waitFor();
      rmSync(host.storePath);
      // The sidebar's count, asked every 10 s, is the first to meet the removed file.
      const alert = page.getByTestId("store-trouble");
      await alert.waitFor({ timeout: 20_000 });
      assert.equal(await alert.innerText(),
        `The backup store (backups.db) could not be opened: ${host.storePath} was deleted or replaced while the program was running`);
      assert.equal(existsSync(host.storePath), false);
    });
  });
});
