import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { holdStoreLock, launchBrowser, openPage, settingsRows, startHost, until, waitForPreparedStore, withHost } from "./harness.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const PASSWORD = `p@ss w'o"rd#1 ünï`;

async function openSettings(context, host) {
  const page = await openPage(context, host.url("/settings"));
  await waitForPreparedStore(page);
  await page.locator("[data-initialized=true]").waitFor();
  return page;
}

const rowsAsMap = (host) => Object.fromEntries(settingsRows(host));

describe("the Settings page", () => {
  it("writes every field to its row, the password in protected form", async () => {
    await withHost({ browser }, async (host, context) => {
      const page = await openSettings(context, host);
      await page.locator("#host").fill("127.0.0.1");
      await page.locator("#port").fill("3307");
      await page.locator("#user").fill("backup_user");
      await page.locator("#password").fill(PASSWORD);

      await host.queueDialogAnswers(["/srv/backups"]);
      await page.getByRole("button", { name: "Choose backup folder" }).click();
      await page.locator("#backup-path[value='/srv/backups']").waitFor();
      await host.queueDialogAnswers(["/var/lib/mysql"]);
      await page.getByRole("button", { name: "Select Folder" }).click();
      await page.locator("#mysql-data-path[value='/var/lib/mysql']").waitFor();

      await page.locator("#compress").click();
      await page.locator("#auto-verify").click();
      await page.locator("#run-on-startup").click();
      await page.locator("#start-minimized:not([disabled])").click();
      await page.locator("#minimize-to-tray").click();
      await page.getByTestId("window-size-maximized").click();

      const expected = {
        host: "127.0.0.1", port: "3307", user: "backup_user", backup_path: "/srv/backups",
        mysql_data_path: "/var/lib/mysql", compress_backups: "true", run_on_startup: "true",
        minimize_to_tray: "false", start_minimized: "true", auto_verify: "true", window_size_mode: "maximized",
      };
      const rows = await until(() => {
        const map = rowsAsMap(host);
        return Object.entries(expected).every(([k, v]) => map[k] === v) && map.password !== "" && map;
      }, "the settings rows");
      assert.notEqual(rows.password, PASSWORD);
      assert.ok(!rows.password.includes("ünï"));
      assert.deepEqual(await host.invoke("unprotect_password", { stored: rows.password }), { ok: PASSWORD });
      assert.equal(Object.keys(rows).length, 12);

      // The autostart entry was written with the launch argument the program expects.
      const entry = join(host.home, ".config", "autostart", "com.tarnwick.app.desktop");
      assert.ok(existsSync(entry));
      assert.match(readFileSync(entry, "utf8"), /--minimized/);

      // Nothing of the password is kept by the browser or written to the console.
      const storage = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
      assert.ok(!storage.includes("p@ss"), storage);
      assert.ok(!page.consoleLines.join("\n").includes("p@ss"));

      // A new page loads what was stored, the password turned back into the typed text.
      const again = await openSettings(context, host);
      assert.equal(await again.locator("#password").inputValue(), PASSWORD);
      assert.equal(await again.locator("#port").inputValue(), "3307");
      assert.equal(await again.locator("#start-minimized").getAttribute("data-state"), "checked");

      // Clearing the start-up box clears start-minimised too and removes the entry.
      await again.locator("#run-on-startup").click();
      await until(() => rowsAsMap(host).start_minimized === "false" && rowsAsMap(host).run_on_startup === "false", "both rows cleared");
      await until(() => !existsSync(entry), "the autostart entry removed");
      assert.ok(!again.consoleLines.join("\n").includes("p@ss"));
    });
  });

  it("keeps the colour in the browser, says when Auto-Detect finds nothing and ignores a cancelled chooser", async () => {
    // No drive letters at all: nothing to find.
    await withHost({ browser, env: { TARNWICK_DRIVES: "" } }, async (host, context) => {
      const page = await openSettings(context, host);
      await page.getByTestId("swatch-Rose").click();
      const primary = () => page.evaluate(() => document.documentElement.style.getPropertyValue("--primary"));
      assert.equal(await primary(), "346.8 77.2% 49.8%");
      assert.equal(
        await page.evaluate(() => localStorage.getItem("quorvale-settings")),
        '{"state":{"primaryColor":"346.8 77.2% 49.8%"},"version":0}',
      );

      const dataPath = await page.locator("#mysql-data-path").inputValue();
      await page.getByRole("button", { name: "Auto-Detect Environment" }).click();
      await page.getByText("Local environment (XAMPP/Laragon/WAMP) not found in common locations.").waitFor();
      assert.equal(await page.locator("#mysql-data-path").inputValue(), dataPath);

      const before = rowsAsMap(host);
      await host.queueDialogAnswers([null]);
      const answered = page.waitForResponse(
        (r) => r.url().includes("/invoke?") && r.request().postDataJSON()?.cmd === "plugin:dialog|open",
      );
      await page.getByRole("button", { name: "Choose backup folder" }).click();
      assert.deepEqual(await (await answered).json(), { ok: null });
      assert.equal(await page.locator("#backup-path").inputValue(), "");
      assert.deepEqual(rowsAsMap(host), before);

      await page.reload();
      await page.locator("[data-initialized=true]").waitFor();
      assert.equal(await primary(), "346.8 77.2% 49.8%");
      assert.equal(await page.getByTestId("swatch-Rose").getAttribute("aria-pressed"), "true");
      // The colour never reaches the store.
      assert.equal(rowsAsMap(host).primary_color, undefined);
    });
  });

  it("fills the data folder that Auto-Detect finds on the drives", async () => {
    const drives = mkdtempSync(join(process.env.TARNWICK_RUN_DIR ?? tmpdir(), "drives-"));
    const dataPath = join(drives, "c", "xampp", "mysql", "data");
    mkdirSync(join(dataPath, "mysql"), { recursive: true });
    try {
      await withHost({ browser, env: { TARNWICK_DRIVES: `C=${join(drives, "c")};D=${join(drives, "d")}` } }, async (host, context) => {
        const page = await openSettings(context, host);
        await page.getByRole("button", { name: "Auto-Detect Environment" }).click();
        await page.getByText(`Data path detected: ${dataPath}`, { exact: true }).waitFor();
        assert.equal(await page.locator("#mysql-data-path").inputValue(), dataPath);
        await until(() => rowsAsMap(host).mysql_data_path === dataPath, "the data path row");
      });
    } finally {
      rmSync(drives, { recursive: true, force: true });
    }
  });

  it("writes nothing over the stored settings while they cannot be read, and loads them on \"Try Again\"", async () => {
    let lock;
    try {
      await withHost({ browser }, async (host, context) => {
        // A store that holds the user's own settings.
        await (await openSettings(context, host)).close();
        const { ok: protectedPassword } = await host.invoke("protect_password", { plain: PASSWORD });
        const own = {
          host: "db.internal", port: "3310", user: "backup_user", password: protectedPassword,
          backup_path: "/srv/backups", mysql_data_path: "/var/lib/mysql",
        };
        for (const [key, value] of Object.entries(own)) host.sql(`UPDATE settings SET value = '${value}' WHERE key = '${key}'`);
        const stored = rowsAsMap(host);

        // Another program holds the store's write lock past the bridge's wait while the page loads.
        lock = await holdStoreLock(host.storePath);
        const page = await openPage(context, host.url("/settings"));
        const error = page.getByTestId("settings-load-error");
        await error.waitFor({ timeout: 30_000 });
        assert.match(await error.textContent(), /database is locked/);
        await lock.release();
        lock = undefined;

        // Every field and switch is shown and takes no edit.
        for (const id of ["host", "port", "user", "password", "backup-path", "mysql-data-path", "compress", "auto-verify",
          "run-on-startup", "minimize-to-tray", "start-minimized"]) {
          assert.equal(await page.locator(`#${id}`).isVisible(), true, id);
          assert.equal(await page.locator(`#${id}`).isDisabled(), true, id);
        }
        await page.locator("#compress").click({ force: true });
        assert.equal(await page.locator("#compress").getAttribute("data-state"), "unchecked");

        // "Try Again" reads what is stored; from then on an edit changes its own row alone.
        await page.getByRole("button", { name: "Try Again" }).click();
        await page.locator("[data-initialized=true]").waitFor();
        assert.equal(await page.getByTestId("settings-load-error").count(), 0);
        assert.equal(await page.locator("#host").inputValue(), "db.internal");
        assert.equal(await page.locator("#port").inputValue(), "3310");
        assert.equal(await page.locator("#password").inputValue(), PASSWORD);
        assert.equal(await page.locator("#backup-path").inputValue(), "/srv/backups");
        assert.deepEqual(rowsAsMap(host), stored);
        await page.locator("#compress").click();
        const rows = await until(() => rowsAsMap(host).compress_backups === "true" && rowsAsMap(host), "the compression row");
        const { password, ...rest } = rows;
        const { password: storedPassword, ...storedRest } = stored;
        assert.deepEqual(rest, { ...storedRest, compress_backups: "true" });
        assert.deepEqual(await host.invoke("unprotect_password", { stored: password }), { ok: PASSWORD });
      });
    } finally {
      await lock?.release();
    }
  });

  it("keeps what is typed right after the page opened: the load never writes its values over it", async () => {
    let lock;
    try {
      await withHost({ browser }, async (host, context) => {
        await (await openSettings(context, host)).close();
        // The store is slow to answer while the page opens (held, but within the bridge's wait).
        lock = await holdStoreLock(host.storePath);
        const page = await openPage(context, host.url("/settings"));
        await page.locator("#host").waitFor();
        const typing = (async () => {
          await page.locator("#host").fill("127.0.0.1");
          await page.locator("#port").fill("3307");
        })();
        // The fields wait for the load (or, as they once did, take the text at once).
        await Promise.race([typing, page.locator("#host:disabled").waitFor()]);
        await lock.release();
        lock = undefined;
        await typing;
        await page.locator("#password").fill(PASSWORD);

        const rows = await until(() => rowsAsMap(host).password !== "" && rowsAsMap(host), "the password row");
        assert.deepEqual([rows.host, rows.port], ["127.0.0.1", "3307"]);
        assert.deepEqual(await host.invoke("unprotect_password", { stored: rows.password }), { ok: PASSWORD });
        assert.equal(await page.locator("#host").inputValue(), "127.0.0.1");
        assert.equal(await page.locator("#port").inputValue(), "3307");
      });
    } finally {
      await lock?.release();
    }
  });
});
