// Where a user clicks for a manual backup from the Databases page, measured in Chromium on the
// same pages and store at the main window's size, so the desktop suite can click the real
// program with xdotool without coordinates of its own to keep up to date.
//   node databases_layout.mjs STORE WIDTH HEIGHT
// Prints "NAV_X NAV_Y CHECK_X CHECK_Y BACKUP_X BACKUP_Y START_X START_Y" (window pixels).
import { sqlite } from "../e2e/harness.mjs";
import { measure } from "./layout.mjs";

const [store, width, height] = process.argv.slice(2);
await measure(store, width, height, async (page, centre) => {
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
});
