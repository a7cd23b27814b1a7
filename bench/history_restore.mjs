// A restore from the Backups page's history (click on "Restore Now" to the success toast) against
// `mysql DB < FILE` on the same dump and server, the sides in turns (A B B A ...), medians
// compared. Needs TARNWICK_BUILD (a Release test host) and a sourced test-mariadb env.
import { spawnSync } from "node:child_process";
import { openSync, closeSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { launchBrowser, openPage, waitForPreparedStore } from "../tests/e2e/harness.mjs";
import { addRow, startWithServer } from "../tests/e2e/history.mjs";
import { mysql, server } from "../tests/e2e/mariadb.mjs";

const [dumpFile, runsText = "6"] = process.argv.slice(2);
const runs = Number(runsText);
const database = "bench_history";

const reset = () => mysql(`DROP DATABASE IF EXISTS ${database}; CREATE DATABASE ${database}`);

// The bare client gets the password the same way the program's runs do: an option file.
const optionFile = join(process.env.TARNWICK_RUN_DIR ?? "/tmp", `bench-client-${process.pid}.cnf`);
writeFileSync(optionFile, `[client]\npassword="${server.password.replaceAll("\\", "\\\\").replaceAll('"', '\\"')}"\n`, {
  mode: 0o600,
});

function bareRestore() {
  const input = openSync(dumpFile, "r");
  const started = performance.now();
  const run = spawnSync(
    "mysql",
    [`--defaults-extra-file=${optionFile}`, "-h", server.host, "-P", String(server.port), "-u", server.user, database],
    { stdio: [input, "ignore", "inherit"] },
  );
  const elapsed = performance.now() - started;
  closeSync(input);
  if (run.status !== 0) throw new Error(`mysql ended with ${run.status}`);
  return elapsed;
}

const host = await startWithServer();
const browser = await launchBrowser();
try {
  const context = await browser.newContext();
  const page = await openPage(context, host.url("/backups"));
  await waitForPreparedStore(page);
  const id = addRow(host, { database_name: database, databases: JSON.stringify([database]), file_path: dumpFile });
  await page.getByRole("button", { name: "Refresh" }).click();
  const row = page.locator(`[data-testid="history-row"][data-id="${id}"]`);
  const done = page.locator("[data-sonner-toast]", { hasText: `Restore of ${database} completed successfully.` });

  async function pageRestore() {
    await row.getByTitle("Restore").click();
    const confirm = page.getByRole("alertdialog").getByRole("button", { name: "Restore Now" });
    await confirm.waitFor();
    const started = performance.now();
    await confirm.click();
    await done.first().waitFor({ timeout: 600_000 });
    const elapsed = performance.now() - started;
    await page.getByRole("alertdialog").waitFor({ state: "detached" });
    // The toast must be gone before the next run waits for its own.
    await done.first().waitFor({ state: "detached", timeout: 60_000 });
    return elapsed;
  }

  const times = { page: [], mysql: [] };
  const order = ["page", "mysql", "mysql", "page"];
  for (let i = 0; i < runs * 2; i++) {
    const side = order[i % 4];
    reset();
    times[side].push(side === "page" ? await pageRestore() : bareRestore());
    console.log(`${side}: ${(times[side].at(-1) / 1000).toFixed(2)} s`);
  }
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  };
  const [a, b] = [median(times.page), median(times.mysql)];
  console.log(`| restore from history | ${(a / 1000).toFixed(2)} s | ${(b / 1000).toFixed(2)} s | ${(a / b).toFixed(3)} |`);
  await context.close();
} finally {
  await browser.close();
  await host.stop();
  mysql(`DROP DATABASE IF EXISTS ${database}`);
  spawnSync("rm", ["-f", optionFile]);
}
