import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:net";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, until, waitForPreparedStore, withHost } from "./harness.mjs";
import { startWithServer, toast as toastText } from "./history.mjs";
import { dropDatabases, mysql, quoteName, uniqueName } from "./mariadb.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

async function openSchedules(context, host) {
  const page = await openPage(context, host.url("/schedules"));
  await waitForPreparedStore(page);
  await page.locator("[data-initialized=true]").waitFor();
  return page;
}

// Every column with its storage class, as the scheduler will decode it.
const COLUMNS = ["id", "name", "databases", "frequency", "time", "day_of_week", "day_of_month", "backup_type", "is_active", "last_run"];
const storedRows = (host) =>
  host
    .sql(`SELECT ${COLUMNS.map((c) => `${c}, typeof(${c}) AS ${c}_class`).join(", ")} FROM schedules ORDER BY id`)
    .map((row) => Object.fromEntries(COLUMNS.map((c) => [c, [row[c], row[`${c}_class`]]])));

const editor = (page) => page.getByTestId("schedule-editor");

async function closedPort() {
  const listener = createServer();
  await new Promise((resolve) => listener.listen(0, "127.0.0.1", resolve));
  const { port } = listener.address();
  await new Promise((resolve) => listener.close(resolve));
  return port;
}

describe("the Schedules page", () => {
  it("adds, edits, switches and deletes a schedule, storing integers in the day and flag columns", async () => {
    const first = uniqueName("sched_a");
    const second = uniqueName("sched_b");
    // The listing names the databases that hold a table.
    for (const name of [first, second]) mysql(`CREATE DATABASE ${quoteName(name)}; CREATE TABLE ${quoteName(name)}.t (id INT);`);
    try {
      await withHost({ browser, start: startWithServer }, async (host, context) => {
        const page = await openSchedules(context, host);
        await page.getByText("No Backup Schedules").waitFor();

        await page.getByRole("button", { name: "Add Schedule" }).click();
        await editor(page).getByRole("heading", { name: "Add Schedule" }).waitFor();
        await editor(page).getByRole("checkbox", { name: second, exact: true }).click();
        await editor(page).getByRole("checkbox", { name: first, exact: true }).click();
        await page.getByLabel("Name").fill("Nightly");
        await page.getByLabel("Frequency").selectOption({ label: "Weekly" });
        await page.getByLabel("Day of Week").selectOption({ label: "Sunday" });
        await page.getByLabel("Time").fill("23:45");
        await editor(page).getByRole("button", { name: "Save" }).click();
        await toastText(page, "Schedule added successfully!").waitFor();
        await editor(page).waitFor({ state: "detached" });

        const [added] = storedRows(host);
        assert.deepEqual(added, {
          id: [added.id[0], "integer"],
          name: ["Nightly", "text"],
          databases: [`${second},${first}`, "text"],
          frequency: ["weekly", "text"],
          time: ["23:45", "text"],
          day_of_week: [0, "integer"],
          day_of_month: [null, "null"],
          backup_type: ["sql", "text"],
          is_active: [1, "integer"],
          last_run: [null, "null"],
        });
        const row = page.getByTestId("schedule-row");
        // The page reads the rows again after its toast.
        await until(async () => (await row.locator("td").nth(3).textContent()) === "Weekly", "the added row");
        assert.equal(await row.locator("td").nth(2).textContent(), "2 database(s)");
        await row.getByText("Nightly").click();
        assert.deepEqual(await page.getByTestId("database-chip").allTextContents(), [second, first]);

        // The scheduler has run it once; the page must leave that alone.
        const lastRun = "2026-12-13T23:45:00+01:00";
        host.sql(`UPDATE schedules SET last_run = '${lastRun}'`);

        // Weekly to monthly to daily: both days stay, the names not ticked off stay.
        await row.getByRole("button", { name: "Edit" }).click();
        await editor(page).getByRole("heading", { name: "Edit Schedule" }).waitFor();
        assert.equal(await page.getByLabel("Day of Week").inputValue(), "0");
        await editor(page).getByRole("checkbox", { name: second, exact: true, checked: true }).click();
        await page.getByLabel("Frequency").selectOption({ label: "Monthly" });
        await page.getByLabel("Day of Month").fill("15");
        await page.getByLabel("Frequency").selectOption({ label: "Daily" });
        await editor(page).getByRole("button", { name: "Save" }).click();
        await toastText(page, "Schedule updated successfully!").waitFor();
        const [edited] = storedRows(host);
        assert.deepEqual(edited, {
          ...added,
          databases: [first, "text"],
          frequency: ["daily", "text"],
          day_of_week: [0, "integer"],
          day_of_month: [15, "integer"],
          last_run: [lastRun, "text"],
        });
        await until(async () => (await row.locator("td").nth(3).textContent()) === "Daily", "the edited row");

        // The switch writes at once, without a toast: the earlier toasts gone first, none may come.
        const toasts = page.locator("[data-sonner-toast]");
        await until(async () => (await toasts.count()) === 0, "the earlier toasts gone", 30_000);
        await row.getByRole("switch").click();
        await until(() => storedRows(host)[0].is_active[0] === 0, "the schedule paused");
        assert.deepEqual(storedRows(host)[0], { ...edited, is_active: [0, "integer"] });
        await row.locator('[role=switch][aria-checked="false"]').waitFor();
        await row.getByRole("switch").click();
        await until(() => storedRows(host)[0].is_active[0] === 1, "the schedule active again");
        await row.locator('[role=switch][aria-checked="true"]').waitFor();
        assert.equal(await toasts.count(), 0);

        await row.getByRole("button", { name: "Delete" }).click();
        const confirmation = page.getByTestId("delete-confirmation");
        await confirmation.getByText("This will permanently delete the backup schedule. This action cannot be undone.").waitFor();
        await confirmation.getByRole("button", { name: "Delete" }).click();
        await toastText(page, "Schedule deleted successfully!").waitFor();
        await page.getByText("No Backup Schedules").waitFor();
        assert.deepEqual(storedRows(host), []);
        assert.deepEqual(page.consoleLines.filter((line) => line.startsWith("pageerror")), []);
      });
    } finally {
      dropDatabases(first, second);
    }
  });

  it("keeps an edited schedule's names when the server port is closed, and refuses a day that is not whole", async () => {
    await withHost({ browser, start: startWithServer }, async (host, context) => {
      host.sql(`UPDATE settings SET value = '${await closedPort()}' WHERE key = 'port'`);
      const page = await openSchedules(context, host);
      host.sql(
        "INSERT INTO schedules (name, databases, frequency, time, day_of_week, day_of_month, backup_type, is_active) " +
          "VALUES ('Kept', 'one,two', 'monthly', '01:00', NULL, 3, 'raw', 1)",
      );
      await page.reload();
      await page.locator("[data-initialized=true]").waitFor();
      const before = storedRows(host);

      await page.getByTestId("schedule-row").getByRole("button", { name: "Edit" }).click();
      await toastText(page, "Failed to connect to MySQL server. Check settings.").waitFor();
      await editor(page).getByText("No databases found.").waitFor();
      await editor(page).getByText("Check your connection settings.").waitFor();

      // Typed text that is no number, and a fraction: refused, the row left as it was.
      for (const typed of ["1e", "2.5"]) {
        await page.getByLabel("Day of Month").fill("");
        await page.getByLabel("Day of Month").pressSequentially(typed);
        await editor(page).getByRole("button", { name: "Save" }).click();
        await toastText(page, "Day of Month must be a whole number.").first().waitFor();
        assert.deepEqual(storedRows(host), before);
        await editor(page).waitFor();
      }

      await page.getByLabel("Day of Month").fill("");
      await editor(page).getByRole("button", { name: "Save" }).click();
      await toastText(page, "Schedule updated successfully!").waitFor();
      assert.deepEqual(storedRows(host), [{ ...before[0], day_of_month: [0, "integer"] }]);
    });
  });

  it("has a schedule saved on the page run by a real scheduler pass: its backup file and history row", async () => {
    const name = uniqueName("sched_run");
    mysql(`CREATE DATABASE ${quoteName(name)}; CREATE TABLE ${quoteName(name)}.orders (id INT); INSERT INTO ${quoteName(name)}.orders VALUES (7);`);
    try {
      await withHost({ browser, start: startWithServer }, async (host, context) => {
      host.sql(`UPDATE settings SET value = '${host.folder}' WHERE key = 'backup_path'`);
        const page = await openSchedules(context, host);
        await page.getByRole("button", { name: "Add Schedule" }).click();
        await editor(page).getByRole("checkbox", { name, exact: true }).click();
        await page.getByLabel("Name").fill("Now");
        // The pass must see the minute typed: the program's own zone (not TZ), with the seconds
        // left for the save and the pass.
        const clock = () => execFileSync("env", ["-u", "TZ", "date", "+%H:%M %S"], { encoding: "utf8" }).trim().split(" ");
        const [time] = await until(() => {
          const now = clock();
          return Number(now[1]) <= 45 && now;
        }, "a minute with time left", 30_000);
        await page.getByLabel("Time").fill(time);
        await editor(page).getByRole("button", { name: "Save" }).click();
        await toastText(page, "Schedule added successfully!").waitFor();

        assert.deepEqual(await host.schedulerPass(), { ok: null });
        const rows = host.sql("SELECT database_name, databases, backup_type, status, file_path, trigger_type FROM backups");
        assert.equal(rows.length, 1, JSON.stringify(rows));
        const [row] = rows;
        assert.deepEqual({ ...row, file_path: undefined }, {
          database_name: name, databases: name, backup_type: "sql", status: "Success", file_path: undefined, trigger_type: "scheduled",
        });
        assert.ok(row.file_path.startsWith(`${host.folder}/${name}_`) && row.file_path.endsWith(".sql"), row.file_path);
        assert.match(readFileSync(row.file_path, "utf8"), /INSERT INTO `orders` VALUES\s*\(7\)/);
        const [{ last_run: lastRun }] = host.sql("SELECT last_run FROM schedules");
        assert.match(lastRun, new RegExp(`T${time}:\\d\\d`));
      });
    } finally {
      dropDatabases(name);
    }
  });
});
