import assert from "node:assert/strict";
import { chmodSync, existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, UNPRIVILEGED, withHost } from "./harness.mjs";
import { leaveAndReturn, makeMachine, openEnvironment, overlayTiles, put, toast, withInstall, writeUserRegistry } from "./installer.mjs";

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const overlay = (page) => page.getByTestId("environments-overlay");
const banner = (page) => page.getByText("Installation completed successfully! You can now start using Laragon.");

describe("the Environment page", () => {
  it("shows the stacks found on the drives and in the registry, read anew at every opening", async () => {
    const machine = makeMachine();
    try {
      await withHost({ browser, env: { TARNWICK_DRIVES: machine.drives("C", "D") } }, async (host, context) => {
        const page = await openEnvironment(context, host);
        assert.deepEqual(page.detected, { ok: { laragon: false, xampp: false, wamp: false } });
        assert.equal(await overlay(page).count(), 0);

        put(join(machine.drive("C"), "xampp", "xampp-control.exe"));
        assert.deepEqual(await leaveAndReturn(page), { ok: { laragon: false, xampp: true, wamp: false } });
        await overlay(page).getByText("We've scanned your system and found existing development environments. Tarnwick can work with any of these.").waitFor();
        assert.deepEqual(await overlayTiles(page), [["Laragon", "false"], ["XAMPP", "true"], ["WAMP", "false"]]);
        await overlay(page).getByRole("button", { name: /Setup Laragon/ }).click();
        await overlay(page).waitFor({ state: "detached" });
        await page.getByRole("button", { name: "Start Full Setup" }).waitFor();

        // A Laragon folder named in the registry counts even when it is gone.
        put(join(machine.drive("D"), "wamp", "wampmanager.exe"));
        writeUserRegistry(host, { Software: {}, "Software\\Laragon": { "": { type: "REG_SZ", data: "C:\\gone\\laragon" } } });
        assert.deepEqual(await leaveAndReturn(page), { ok: { laragon: true, xampp: true, wamp: true } });
        await overlay(page).waitFor();
        assert.deepEqual(await overlayTiles(page), [["Laragon", "true"], ["XAMPP", "true"], ["WAMP", "true"]]);
        await overlay(page).getByText("System Healthy").waitFor();
        await overlay(page).getByRole("button", { name: /Go to Dashboard/ }).click();
        await page.getByRole("heading", { name: "Dashboard" }).waitFor();
        assert.equal(new URL(page.url()).hash, "#/");
        assert.deepEqual(page.consoleLines.filter((line) => line.startsWith("pageerror")), []);
      });
    } finally {
      machine.stop();
    }
  });

  it("reports a setup configuration that answers 404 and stays usable", async () => {
    const prepare = ({ setup }) => (setup.configStatus = 404);
    await withInstall(browser, { installer: "exit 0", prepare }, async ({ setup, page }) => {
      await page.getByRole("button", { name: "Start Full Setup" }).click();
      await toast(page, "Installation failed: error decoding response body").waitFor();
      await page.getByRole("button", { name: "Start Full Setup", disabled: false }).waitFor();
      assert.equal(await page.getByTestId("install-progress").count(), 0);
      assert.equal(await banner(page).count(), 0);
      assert.deepEqual(setup.requests, ["/downloads/setup-config.json"]);
    });
  });

  it("tells a user who may not write the Laragon folder to run as Administrator", async () => {
    // Laragon is there, in a folder of the runner's; a runner that is not root takes its own
    // right away.
    const prepare = ({ laragon }) => {
      put(join(laragon, "laragon.exe"));
      put(join(laragon, "usr", "laragon.ini"), "[php]\nphp_version=php-7.4\n");
      if (!UNPRIVILEGED) chmodSync(laragon, 0o555);
    };
    await withInstall(browser, { installer: "exit 0", prepare, unprivileged: true }, async ({ setup, laragon, page }) => {
      try {
        await overlay(page).getByRole("button", { name: /Setup Laragon/ }).click();
        await page.getByRole("button", { name: "Start Full Setup" }).click();
        await toast(page, "Permission Denied: Please run this application as Administrator!").waitFor({ timeout: 60_000 });
        await page.getByRole("button", { name: "Start Full Setup", disabled: false }).waitFor();
        assert.equal(await banner(page).count(), 0);
        const failures = page.consoleLines.filter((line) => line.startsWith("Installation failed:"));
        assert.ok(failures.length === 1 && failures[0].includes("(os error 13)"), JSON.stringify(failures));
        // It got as far as unpacking PHP into the folder.
        assert.ok(setup.requests.includes("/files/php.zip"), JSON.stringify(setup.requests));
        assert.equal(existsSync(join(laragon, "bin")), false);
      } finally {
        chmodSync(laragon, 0o755);
      }
    });
  });
});
