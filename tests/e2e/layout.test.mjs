import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, until, waitForPreparedStore, withHost } from "./harness.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

describe("the layout", () => {
  it("shows a page only for its exact route, with its sidebar link marked", async () => {
    await withHost({ browser }, async (host, context) => {
      const page = await openPage(context, null);
      // Another case or a trailing slash is an unknown route: no page and no link marked.
      const cases = [
        { route: "/settings", heading: "Settings", marked: "Settings" },
        { route: "/SETTINGS", heading: null, marked: null },
        { route: "/settings/", heading: null, marked: null },
        { route: "/Schedules", heading: null, marked: null },
        { route: "/splash/", heading: null, marked: null },
        { route: "/", heading: "Dashboard", marked: "Dashboard" },
      ];
      for (const { route, heading, marked } of cases) {
        // A fresh load each time: the layout and its content appear in one render.
        await page.goto("about:blank");
        await page.goto(host.url(route));
        await page.locator("nav a").first().waitFor();
        if (heading) await page.locator("main h1", { hasText: heading }).waitFor();
        else assert.equal(await page.locator("main").innerText(), "", route);
        const current = await page.locator("nav a[aria-current=page]").allInnerTexts();
        assert.deepEqual(current, marked ? [marked] : [], route);
      }
    });
  });

  it("shows the icon of the theme in effect, following a switch of the system under \"system\"", async () => {
    await withHost({ browser, context: { colorScheme: "light" } }, async (host, context) => {
      const page = await openPage(context, host.url("/"));
      await waitForPreparedStore(page);
      const icon = () => page.locator("button:has-text('Toggle theme') svg").getAttribute("data-icon");
      assert.equal(await icon(), "sun");
      for (const scheme of ["dark", "light", "dark"]) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.waitForFunction((name) => document.documentElement.className === name, scheme);
        await until(async () => (await icon()) === (scheme === "dark" ? "moon" : "sun"), `the ${scheme} icon`);
      }
      // A chosen theme no longer follows the system.
      await page.getByRole("button", { name: "Toggle theme" }).click();
      await page.emulateMedia({ colorScheme: "dark" });
      assert.equal(await page.evaluate(() => document.documentElement.className), "light");
      assert.equal(await icon(), "sun");
    });
  });
});
