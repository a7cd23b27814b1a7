// The compressed manual backup from the Databases page against mysqldump followed by gzip -6, on
// the database "bench_manual" of the test server; see bench/manual_backup.sh.
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { launchBrowser, openPage, startHost, until, waitForPreparedStore } from "../tests/e2e/harness.mjs";
import { server } from "../tests/e2e/mariadb.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const DB = "bench_manual";
const work = process.env.TARNWICK_RUN_DIR;
const backups = join(work, "backups");
mkdirSync(backups, { recursive: true });

// The bare tools get the password as the program hands it over: in an option file.
const optionFile = join(work, "client.cnf");
writeFileSync(optionFile, `[client]\npassword="${server.password.replaceAll("\\", "\\\\").replaceAll('"', '\\"')}"\n`, { mode: 0o600 });

const host = await startHost();
const browser = await launchBrowser();
const times = { page: [], reference: [] };
let sizes = {};
try {
  const context = await browser.newContext();
  const first = await openPage(context, host.url("/"));
  await waitForPreparedStore(first);
  await first.close();
  const { ok: password } = await host.invoke("protect_password", { plain: server.password });
  const rows = { host: server.host, port: String(server.port), user: "root", password, backup_path: backups, compress_backups: "true" };
  for (const [key, value] of Object.entries(rows)) {
    host.sql(`UPDATE settings SET value = '${value.replaceAll("'", "''")}' WHERE key = '${key}'`);
  }
  const page = await openPage(context, host.url("/databases"));
  await page.locator(`#db-port[value='${server.port}']`).waitFor();
  await page.getByRole("button", { name: "Check Databases" }).click();
  const row = page.locator(`[data-testid="database-row"][data-name="${DB}"]`);
  await row.waitFor();

  const viaPage = async (run) => {
    await row.getByRole("button", { name: "Backup", exact: true }).click();
    const start = page.getByRole("dialog").getByRole("button", { name: "Start Backup" });
    await start.waitFor();
    const before = performance.now();
    await start.click();
    const record = await until(
      () => host.sql(`SELECT * FROM backups WHERE id = ${run + 1} AND status = 'Success'`)[0],
      "the good row",
      30 * 60_000,
    );
    const took = performance.now() - before;
    await page.getByRole("dialog").waitFor({ state: "detached" });
    sizes.page = statSync(record.file_path).size;
    rmSync(record.file_path);
    return took;
  };
  const reference = () => {
    const file = join(work, "reference.sql");
    const before = performance.now();
    execFileSync("sh", [
      "-c",
      `mysqldump --defaults-extra-file="$1" -h 127.0.0.1 -P "$2" -u root --result-file "$3" "$4" && gzip -6 "$3"`,
      "sh", optionFile, String(server.port), file, DB,
    ]);
    const took = performance.now() - before;
    sizes.reference = statSync(`${file}.gz`).size;
    rmSync(`${file}.gz`);
    return took;
  };

  // In turns (A B B A ...), so a busy spell of the shared machine falls on both sides alike.
  for (let run = 0; run < RUNS; run++) {
    if (run % 2 === 0) {
      times.page.push(await viaPage(run));
      times.reference.push(reference());
    } else {
      times.reference.push(reference());
      times.page.push(await viaPage(run));
    }
    console.log(`run ${run + 1}: page ${(times.page.at(-1) / 1000).toFixed(2)} s, reference ${(times.reference.at(-1) / 1000).toFixed(2)} s`);
  }
} finally {
  await browser.close();
  await host.stop();
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const s = (ms) => `${(ms / 1000).toFixed(2)} s`;
console.log(`machine: ${execFileSync("nproc", { encoding: "utf8" }).trim()} cores, load ${execFileSync("cut", ["-d", " ", "-f1-3", "/proc/loadavg"], { encoding: "utf8" }).trim()}`);
console.log(`page (click to good row): median ${s(median(times.page))}`);
console.log(`mysqldump && gzip -6:     median ${s(median(times.reference))}`);
console.log(`ratio ${(median(times.page) / median(times.reference)).toFixed(3)}; sizes ${sizes.page} B against ${sizes.reference} B`);
