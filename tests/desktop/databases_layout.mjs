// Where a user clicks for a manual backup from the Databases page, measured in Chromium on the
// same pages and store at the main window's size, so the desktop suite can click the real
// program with xdotool without coordinates of its own to keep up to date.
//   node databases_layout.mjs STORE WIDTH HEIGHT
// Prints "NAV_X NAV_Y CHECK_X CHECK_Y BACKUP_X BACKUP_Y START_X START_Y" (window pixels).
import { copyFileSync } from "node:fs";
import { launchBrowser, openPage, sqlite, startHost } from "../e2e/harness.mjs";

const [store, width, height] = process.argv.slice(2);
const host = await startHost({ prepare: (path) => copyFileSync(store, path) });
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: Number(width), height: Number(height) } });
  const page = await openPage(context, host.url("/"));
  const centre = async (locator) => {
    const box = await locator.boundingBox();
    return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
  };
  const nav = await centre(page.getByRole("link", { name: "Databases" }));
  await page.getByRole("link", { name: "Databases" }).click();
  // The stored settings are loaded, and the services strip has settled: its height decides where
  // the rest stands.
  const [{ value: port }] = sqlite(store, "SELECT value FROM settings WHERE key = 'port'");
  await page.locator(`#db-port[value='${port}']`).waitFor();
  await page.getByRole("button", { name: "Refresh Services" }).waitFor();
  const checkButton = page.getByRole("button", { name: "Check Databases" });
  const check = await centre(checkButton);
  await checkButton.click();
  const backupButton = page.locator('[data-testid="database-row"]').first().getByRole("button", { name: "Backup", exact: true });
  await backupButton.waitFor();
  const backup = await centre(backupButton);
  await backupButton.click();
  const start = await centre(page.getByRole("button", { name: "Start Backup" }));
  console.log([...nav, ...check, ...backup, ...start].join(" "));
} finally {
  await browser.close();
  await host.stop();
}
