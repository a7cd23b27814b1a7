// What the Diagnostics page does to the machine: ending the process that holds a port, and moving
// a server to another port in its configuration file, in a network of this file's own.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { checkPort, confirmation, mysqlCard, openDiagnostics, report, reranInOwnNetwork, startListener, toast } from "./diagnostics.mjs";
import { launchBrowser, withHost } from "./harness.mjs";

const processAlive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** A drive C: whose XAMPP holds `my.ini` with `content`; answers the drive table and the file. */
function xamppDrive(content) {
  const root = mkdtempSync(join(process.env.TARNWICK_RUN_DIR ?? tmpdir(), "drives-"));
  const folder = join(root, "c", "xampp", "mysql", "bin");
  mkdirSync(folder, { recursive: true });
  const file = join(folder, "my.ini");
  writeFileSync(file, content);
  return { drives: `C=${join(root, "c")}`, folder, file, remove: () => rmSync(root, { recursive: true, force: true }) };
}

const MY_INI = "[mysqld]\r\nport=3306\r\nmysqlx_port=33060\r\n[client]\r\nport=3306\r\n";

if (!(await reranInOwnNetwork(import.meta.filename))) {
  let browser;
  before(async () => (browser = await launchBrowser()));
  after(() => browser?.close());

  /** A host, a page on it and a "mysqld" on 3306 for one test. */
  async function withPage(hostOptions, body) {
    const mysqld = await startListener("mysqld", ["tcp4:0.0.0.0:3306"]);
    try {
      await withHost({ browser, ...hostOptions }, async (host, context) => {
        const page = await openDiagnostics(context, host);
        await mysqlCard(page).getByText("Active / In Use").waitFor();
        await body(page, mysqld);
        assert.deepEqual(page.consoleLines.filter((l) => l.startsWith("pageerror")), []);
      });
    } finally {
      await mysqld.stop();
    }
  }

  describe("the Diagnostics page's actions", () => {
    it("ends the process from the report: it is gone, the report closes and the cards are checked again", async () => {
      await withPage({}, async (page, mysqld) => {
        await checkPort(page, 3306);
        await report(page).getByRole("button", { name: `EXEC KILL --FORCE ${mysqld.pid}` }).click();
        await confirmation(page).getByRole("heading", { name: "Are you absolutely sure?" }).waitFor();
        await confirmation(page)
          .getByText(`This will forcefully terminate the process "mysqld" with PID ${mysqld.pid}. Unsaved data in that application may be lost.`)
          .waitFor();
        await confirmation(page).getByRole("button", { name: "Kill Process" }).click();
        await toast(page, `Process mysqld (${mysqld.pid}) terminated.`).waitFor();
        await mysqld.exited;
        assert.equal(processAlive(mysqld.pid), false);
        await confirmation(page).waitFor({ state: "detached" });
        await report(page).waitFor({ state: "detached" });
        await mysqlCard(page).getByText("Inactive / Available").waitFor();
      });
    });

    it("keeps the confirmation open when the process has ended before the kill", async () => {
      await withPage({}, async (page, mysqld) => {
        await mysqlCard(page).getByRole("button", { name: "Kill Process" }).click();
        await confirmation(page).getByText(`"mysqld" with PID ${mysqld.pid}`, { exact: false }).waitFor();
        await mysqld.stop();
        await confirmation(page).getByRole("button", { name: "Kill Process" }).click();
        await toast(page, `Failed to kill process: ERROR: The process "${mysqld.pid}" not found.`).waitFor();
        await confirmation(page).getByRole("button", { name: "Kill Process" }).waitFor();
      });
    });

    it("moves MySQL to the new port in every place of the my.ini that XAMPP's drive holds", async () => {
      const drive = xamppDrive(MY_INI);
      try {
        await withPage({ env: { TARNWICK_DRIVES: drive.drives } }, async (page) => {
          await mysqlCard(page).getByRole("button", { name: "Change Port" }).click();
          const dialog = page.getByTestId("change-port-dialog");
          assert.equal(await dialog.getByLabel("New Port Number").inputValue(), "3307");
          await dialog.getByRole("button", { name: "Update Configuration" }).click();
          await toast(page, `Successfully updated mysql port to 3307 in ${drive.file}`).waitFor();
          await dialog.waitFor({ state: "detached" });
          // Both settings of the port change; the longer number that begins with its digits does not.
          assert.equal(readFileSync(drive.file, "utf8"), "[mysqld]\r\nport=3307\r\nmysqlx_port=33060\r\n[client]\r\nport=3307\r\n");
        });
      } finally {
        drive.remove();
      }
    });

    it("keeps the dialog and the file when the host may not write the file, and refuses port 0", async () => {
      const drive = xamppDrive(MY_INI);
      chmodSync(drive.file, 0o444);
      chmodSync(drive.folder, 0o555);
      // Without any capability the host is held to the files' modes, even as this namespace's root.
      const launcher = ["setpriv", "--bounding-set=-all", "--inh-caps=-all", "--"];
      try {
        await withPage({ env: { TARNWICK_DRIVES: drive.drives }, launcher }, async (page) => {
          await mysqlCard(page).getByRole("button", { name: "Change Port" }).click();
          const dialog = page.getByTestId("change-port-dialog");
          const field = dialog.getByLabel("New Port Number");
          const update = dialog.getByRole("button", { name: "Update Configuration" });

          await field.fill("");
          await update.click();
          await toast(page, "Please enter a valid port number (1-65535)").waitFor();

          await field.fill("3310");
          await update.click();
          await toast(page, "Auto-fix failed: Failed to write updated config: Permission denied (os error 13)").waitFor();
          await dialog.getByRole("heading", { name: "Change Service Port" }).waitFor();
          assert.equal(readFileSync(drive.file, "utf8"), MY_INI);
        });
      } finally {
        chmodSync(drive.folder, 0o755);
        drive.remove();
      }
    });
  });
}
