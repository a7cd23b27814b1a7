import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, recordCalls, waitForPreparedStore, withHost } from "./harness.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const themeClass = (page) => page.evaluate(() => document.documentElement.className);

describe("the application shell", () => {
  it("switches the theme and a second page follows at once", async () => {
    await withHost({ browser, context: { colorScheme: "dark" } }, async (host, context) => {
      const first = await openPage(context, host.url("/"));
      const second = await openPage(context, host.url("/settings"));
      await waitForPreparedStore(first);
      await waitForPreparedStore(second);
      // "system" follows the system's dark preference.
      assert.equal(await themeClass(first), "dark");
      assert.ok(await first.locator("svg[data-icon=moon]").isVisible());

      const toggle = first.getByRole("button", { name: "Toggle theme" });
      await toggle.click(); // from "system" always to light
      assert.equal(await themeClass(first), "light");
      assert.equal(await first.evaluate(() => localStorage.getItem("theme")), "light");
      await second.waitForFunction(() => document.documentElement.classList.contains("light"));

      await toggle.click();
      assert.equal(await themeClass(first), "dark");
      await second.waitForFunction(() => document.documentElement.className === "dark");
      assert.equal(await second.evaluate(() => getComputedStyle(document.documentElement).colorScheme), "dark");

      // A page opened later starts in the chosen theme.
      const third = await openPage(context, host.url("/"));
      await third.waitForFunction(() => document.documentElement.className === "dark");
    });
  });

  it("shows the scheduler widget's three states, polling every 10 s", async () => {
    await withHost({ browser }, async (host, context) => {
      const page = await openPage(context, null);
      await page.clock.install({ time: Date.parse("2026-06-01T08:00:00Z") });
      await page.clock.pauseAt(Date.parse("2026-06-01T08:00:01Z"));
      const calls = recordCalls(page);
      const polls = () => calls.filter((c) => c?.args?.query === "SELECT is_active FROM schedules").length;
      // Hold the first count's answer so the placeholder can be seen; it is released unchanged.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      let holding = true;
      await page.route("**/invoke?*", async (route) => {
        const body = route.request().postDataJSON();
        if (holding && body?.args?.query === "SELECT is_active FROM schedules") {
          holding = false;
          await held;
        }
        await route.continue();
      });
      await page.goto(host.url("/"));
      const widget = page.getByTestId("scheduler-status");
      await page.locator('[data-testid="scheduler-status"][data-state="loading"]').waitFor();
      release();
      await page.locator('[data-testid="scheduler-status"][data-state="idle"]').waitFor();
      assert.equal(await widget.innerText(), "Scheduler Idle\nNo active tasks");

      const add = (name, active) =>
        host.sql(`INSERT INTO schedules (name, databases, frequency, time, backup_type, is_active)
                  VALUES ('${name}', 'shop', 'daily', '02:00', 'sql', ${active})`);
      add("nightly", 1);
      add("paused", 0);
      await page.clock.runFor(9_999);
      assert.equal(polls(), 1);
      assert.equal(await widget.getAttribute("data-state"), "idle");
      await page.clock.runFor(1);
      await page.locator('[data-testid="scheduler-status"][data-state="active"]').waitFor();
      assert.equal(await widget.innerText(), "Scheduler Active\n1 active task");

      add("hourly", 1);
      add("weekly", 1);
      await page.clock.runFor(10_000);
      await page.getByText("3 active tasks").waitFor();
    });
  });

  it("shows the sidebar with every link, and an empty content area for an unknown route", async () => {
    await withHost({ browser }, async (host, context) => {
      const page = await openPage(context, host.url("/no-such-page"));
      await waitForPreparedStore(page);
      const links = await page.locator("nav a").allInnerTexts();
      assert.deepEqual(links, ["Dashboard", "Databases", "Environment", "Backups", "Diagnostics", "Schedules", "Settings"]);
      assert.equal(await page.locator("main").innerText(), "");
      assert.equal(await page.getByAltText("Tarnwick Logo").getAttribute("src"), "/logo.png");

      await page.getByRole("link", { name: "Schedules" }).click();
      assert.equal(await page.locator("main h1").innerText(), "Schedules");
      assert.equal(await page.locator("nav a.bg-secondary").innerText(), "Schedules");
    });
  });
});
