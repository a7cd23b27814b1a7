import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, until } from "./harness.mjs";
import {
  downloadFolderGone,
  leaveAndReturn,
  litChips,
  overlayTiles,
  readUserRegistry,
  shownPercent,
  toast,
  withInstall,
} from "./installer.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const statusLine = (page) => page.getByTestId("install-status");
const banner = (page) => page.getByText("Installation completed successfully! You can now start using Laragon.");

describe("an install from the Environment page", () => {
  it("shows its status, progress and component, keeps them across leaving the page, and ends with the banner", async () => {
    await withInstall(browser, {}, async ({ host, setup, laragon, page }) => {
      assert.deepEqual(page.detected, { ok: { laragon: false, xampp: false, wamp: false } });
      const held = setup.hold("php.zip");
      await page.getByRole("button", { name: "Start Full Setup" }).click();
      await page.getByRole("button", { name: "Installation in Progress...", disabled: true }).waitFor();
      await held.reached;
      await until(async () => (await statusLine(page).textContent()) === "Downloading PHP Engine...", "the PHP download's status");
      await until(async () => (await shownPercent(page)) > 0, "the PHP download's progress");
      const percent = await shownPercent(page);
      assert.ok(percent < 100, `${percent}`);
      assert.equal(await page.getByRole("progressbar").getAttribute("aria-valuenow"), String(percent));
      assert.deepEqual(await litChips(page), ["PHP 8.3"]);
      await page.getByText("Installing Components...").waitFor();

      // Laragon is installed by now, but no overlay comes while the install runs.
      assert.deepEqual(await leaveAndReturn(page), { ok: { laragon: true, xampp: false, wamp: false } });
      assert.equal(await statusLine(page).textContent(), "Downloading PHP Engine...");
      assert.equal(await shownPercent(page), percent);
      assert.deepEqual(await litChips(page), ["PHP 8.3"]);
      assert.equal(await page.getByTestId("environments-overlay").count(), 0);

      held.release();
      await toast(page, "Environment setup completed successfully!").waitFor({ timeout: 60_000 });
      await page.getByTestId("install-progress").waitFor({ state: "detached" });
      // The page was opened again during the install, so the stack found shows once it has ended.
      assert.deepEqual(await overlayTiles(page), [["Laragon", "true"], ["XAMPP", "false"], ["WAMP", "false"]]);
      await page.getByRole("button", { name: /Setup Laragon/ }).click();
      await banner(page).waitFor();
      await page.getByRole("button", { name: "Start Full Setup", disabled: false }).waitFor();

      assert.match(readFileSync(join(laragon, "bin/php/php-8.3/php.exe"), "utf8"), /^php binary /);
      assert.equal(readFileSync(join(laragon, "etc/apps/phpMyAdmin/index.php"), "utf8"), "<?php echo 'pma';");
      assert.match(readFileSync(join(laragon, "usr/laragon.ini"), "utf8"), /php_version=php-8\.3/);
      const path = readUserRegistry(host).Environment.Path;
      assert.equal(path.type, "REG_EXPAND_SZ");
      assert.ok(path.data.includes(`${laragon}\\bin/php/php-8.3`) || path.data.includes(`${laragon}/bin/php/php-8.3`), path.data);
      await downloadFolderGone(host);
      assert.deepEqual(page.consoleLines.filter((line) => line.startsWith("pageerror")), []);
    });
  });

  it("cancels while a download is held: Cancelling..., the toast, no banner and no downloads left", async () => {
    await withInstall(browser, {}, async ({ host, setup, laragon, page }) => {
      const held = setup.hold("laragon.exe");
      await page.getByRole("button", { name: "Start Full Setup" }).click();
      await held.reached;
      await until(async () => (await statusLine(page).textContent()) === "Downloading Laragon...", "the Laragon download's status");
      await until(async () => (await litChips(page)).join() === "Laragon", "the Laragon chip lit");
      // Every text the status line shows from here on.
      await statusLine(page).evaluate((line) => {
        window.shownStatuses = [];
        new MutationObserver(() => window.shownStatuses.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
      });
      await page.getByRole("button", { name: "Cancel Installation" }).click();
      await toast(page, "Installation cancelled.").waitFor({ timeout: 30_000 });
      // The line reads "Cancelling..." until the install has answered (the card may go at once).
      const shown = await page.evaluate(() => window.shownStatuses);
      assert.equal(shown[0], "Cancelling...", JSON.stringify(shown));
      assert.ok(shown.every((text) => ["Cancelling...", "Cancelled"].includes(text)), JSON.stringify(shown));
      await page.getByTestId("install-progress").waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Start Full Setup", disabled: false }).waitFor();
      assert.equal(await banner(page).count(), 0);
      assert.equal(await toast(page, "Environment setup completed successfully!").count(), 0);
      await downloadFolderGone(host);
      assert.equal(existsSync(laragon), false);
    });
  });
});
