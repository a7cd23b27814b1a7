// The packed front end's sizes, and the time from a page load to the dashboard drawn with its
// history, in Debian's Chromium against tarnwick-testhost serve.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { launchBrowser, openPage, startHost, waitForPreparedStore } from "../tests/e2e/harness.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const assets = join(process.env.TARNWICK_BUILD ?? join(root, "build", "bench"), "front-end", "assets");
const RUNS = Number(process.env.RUNS ?? 20);

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
console.log("| file | unpacked | packed (Brotli 11) |\n|---|---:|---:|");
for (const name of readdirSync(assets).sort()) {
  const bytes = readFileSync(join(assets, name));
  const packed = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  console.log(`| ${name.replace(/-[\w-]{8}\./, "-HASH.")} | ${kb(statSync(join(assets, name)).size)} | ${kb(packed)} |`);
}

const host = await startHost();
const browser = await launchBrowser();
try {
  const context = await browser.newContext();
  const first = await openPage(context, host.url("/"));
  await waitForPreparedStore(first);
  for (let i = 1; i <= 200; i++) {
    host.sql(`INSERT INTO backups (database_name, backup_type, timestamp, file_size, status, file_path, trigger_type, is_verified)
              VALUES ('db${i}', 'sql', '2026-01-01T00:00:00.000Z', ${i}, '${i % 7 ? "Success" : "Failed: x"}', '/b', 'manual', 0)`);
  }
  await first.close();

  const times = [];
  for (let run = 0; run < RUNS; run++) {
    const page = await context.newPage();
    await page.goto(host.url("/"), { waitUntil: "commit" });
    // Milliseconds since the navigation started, taken in the first frame that shows the rows.
    const drawn = await page.waitForFunction(
      () => document.querySelectorAll('[data-testid="recent-row"]').length === 5 && performance.now(),
      null,
      { polling: "raf" },
    );
    times.push(await drawn.jsonValue());
    await page.close();
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(0);
  console.log(`\npage load to dashboard drawn (200 history rows, ${RUNS} loads): median ${at(0.5)} ms, p90 ${at(0.9)} ms, min ${at(0)} ms`);
} finally {
  await browser.close();
  await host.stop();
}
